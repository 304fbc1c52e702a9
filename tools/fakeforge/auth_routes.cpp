/*
 * Adds HTTP routes for a test forge: a scripted OAuth device flow, password and token logins, and
 * Git traffic handed to a child process. Setup first seeds a token for each password login, then
 * copies the password and token maps into the handlers, so later changes to the options do not
 * reach them. The device flow handlers share one DeviceFlow under its mutex: the script route
 * writes it, the code route reads it and each accepted poll takes one outcome from its queue. Git
 * requests pass a login check and then run through gitBackend, which turns the child's CGI output
 * into a Reply.
 */
#include "auth_routes.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

extern char** environ;

namespace zil::fakeforge::auth {

namespace {


// The user and password of a Basic Authorization header; false for any other scheme.
bool basicAuth(const Call& call, std::string& user, std::string& password) {
    std::string auth = call.header("authorization");
    // The scheme and its space take six characters, and just the two spellings listed here count.
    // A header shorter than that is refused before the comparison.
    if (auth.size() < 6 || (auth.compare(0, 6, "Basic ") != 0 && auth.compare(0, 6, "basic ") != 0)) {
        return false;
    }
    std::string pair = base64Decode(auth.substr(6));
    // Splits at the first colon, so a password may hold colons itself: alice:a:b gives user alice
    // and password a:b. Without a colon the result is false and both output strings stay as they
    // were.
    size_t colon = pair.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    user = pair.substr(0, colon);
    password = pair.substr(colon + 1);
    return true;
}

// Decodes one key or value of a form body: plus becomes a space and %41 becomes A. A percent sign
// without two hex digits after it is copied as it stands, so the std::stoi call below gets two
// valid hex digits and cannot throw.
std::string formDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The fields of an application/x-www-form-urlencoded body.
std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t amp = body.find('&', pos);
        // The body is cut at & and = before anything is decoded, so an encoded %26 or %3D stays
        // part of its value. For a=1&b=x%26y the parts are a=1 and b=x%26y, and b ends up as x&y.
        std::string part = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        pos = amp == std::string::npos ? body.size() : amp + 1;
        size_t eq = part.find('=');
        if (eq != std::string::npos) {
            // A repeated key keeps its last value. A part without an equals sign is dropped, which
            // a caller sees as a missing field.
            out[formDecode(part.substr(0, eq))] = formDecode(part.substr(eq + 1));
        }
    }
    return out;
}

// The status defaults to 200 because GitHub reports device flow polling errors in the body of a
// successful answer; clients must look at the error field. The device code endpoint passes 400
// explicitly.
Reply oauthError(const std::string& code, const std::string& description, int status = 200) {
    return Reply::JSON(Json{{"error", code}, {"error_description", description}}, status);
}

// The device flow's script: what the device-code answer holds and what each poll answers.
Json defaultDeviceCode() {
    return Json{{"device_code", "fake-device-code"},
                {"user_code", "ABCD-1234"},
                {"verification_uri", ""},
                {"expires_in", 900},
                {"interval", 0}};
}

// One instance is shared through a shared_ptr by the three device flow handlers, which keeps it
// alive after Setup returns. Take mu before touching any other field, as requests may change the
// script while another one polls.
struct DeviceFlow {
    std::mutex mu;
    Json code = defaultDeviceCode();
    std::deque<std::string> outcomes;  // "authorization_pending", "slow_down", ..., "success"
    std::string accessToken = "fake-token-alice";
    std::string codeError;  // an error the device-code endpoint answers with
};

Reply gitBackend(const std::string& root, Call& call, const std::string& pathInfo) {
    char tmpl[] = "/tmp/fakeforge-git-XXXXXX";
    // The request body goes into a temporary file that is unlinked at once, so it vanishes with
    // its last descriptor on each path out of here. With a file as the child's input the parent
    // only has to read, and the two cannot block each other on full pipes.
    int in = ::mkstemp(tmpl);
    if (in < 0) {
        return Reply::Text("cannot buffer the request\n", "text/plain", 500);
    }
    ::unlink(tmpl);
    if (::write(in, call.body.data(), call.body.size()) != static_cast<ssize_t>(call.body.size())) {
        ::close(in);
        return Reply::Text("cannot buffer the request\n", "text/plain", 500);
    }
    ::lseek(in, 0, SEEK_SET);
    // Close-on-exec keeps the child from inheriting stray copies of the pipe ends. The adddup2
    // action below gives it the write end as standard output, and that duplicate does survive the
    // exec.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in);
        return Reply::Text("pipe failed\n", "text/plain", 500);
    }
    // The child gets just this environment, not the parent's. GIT_PROJECT_ROOT plus PATH_INFO
    // names the repository, and GIT_HTTP_EXPORT_ALL serves it without a git-daemon-export-ok file.
    // REMOTE_USER marks the request as authenticated, which http-backend wants by default before
    // it accepts a push. HOME and GIT_CONFIG_NOSYSTEM keep the machine's own Git configuration out
    // of the result.
    std::vector<std::string> env = {"GIT_PROJECT_ROOT=" + root,
                                    "GIT_HTTP_EXPORT_ALL=1",
                                    "PATH_INFO=" + pathInfo,
                                    "QUERY_STRING=" + call.rawQuery,
                                    "REQUEST_METHOD=" + call.method,
                                    "CONTENT_TYPE=" + call.header("content-type"),
                                    "CONTENT_LENGTH=" + std::to_string(call.body.size()),
                                    "REMOTE_USER=" + call.login,
                                    "REMOTE_ADDR=127.0.0.1",
                                    "GIT_CONFIG_NOSYSTEM=1",
                                    "HOME=" + root,
                                    "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    if (std::string proto = call.header("git-protocol"); !proto.empty()) {
        env.push_back("GIT_PROTOCOL=" + proto);
    }
    // These pointers lead into the strings of env, so env must be complete before this loop;
    // adding to it afterwards could move the strings and leave the pointers dangling. The closing
    // null ends the array for the spawn call.
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string prog = "git", sub = "http-backend";
    char* argv[] = {prog.data(), sub.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "git", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in);
    ::close(out[1]);
    std::string output;
    if (rc == 0) {
        char buf[65536];
        ssize_t n;
        // The parent has closed its own write end by now, otherwise read would never report the
        // end of the output. Reading to the end comes before waitpid, because a child with more
        // output than the pipe holds would not exit until someone reads it.
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
            output.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    if (rc != 0) {
        return Reply::Text("cannot run git http-backend\n", "text/plain", 500);
    }
    // CGI answer: header lines, an empty line, the body.
    size_t split = output.find("\r\n\r\n");
    // The body begins after the blank line: four characters past the split for CRLF output, two
    // for the bare newline form tried next. No blank line in either form means there is no header
    // block, which is answered with 502.
    size_t bodyStart = split == std::string::npos ? std::string::npos : split + 4;
    if (split == std::string::npos) {
        split = output.find("\n\n");
        bodyStart = split == std::string::npos ? std::string::npos : split + 2;
    }
    if (split == std::string::npos) {
        return Reply::Text("bad answer from git http-backend\n", "text/plain", 502);
    }
    Reply reply = Reply::Text(output.substr(bodyStart), "text/plain", 200);
    std::string head = output.substr(0, split);
    size_t pos = 0;
    while (pos < head.size()) {
        size_t nl = head.find('\n', pos);
        std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? head.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') {
            value.erase(0, 1);
        }
        // CGI passes the HTTP status as a header of its own, so it sets the reply's status and is
        // not forwarded. For 404 Not Found, atoi stops at the space and gives 404; without a
        // Status line the 200 set above stays.
        if (name == "Status") {
            reply.status = std::atoi(value.c_str());
        } else if (name == "Content-Type") {
            reply.contentType = value;
        } else {
            reply.headers.emplace_back(name, value);
        }
    }
    return reply;
}

}  // namespace

void Setup(const Options& opts, Router& router, ForgeOptions& options) {
    auto flow = std::make_shared<DeviceFlow>();
    std::map<std::string, std::string> passwords = opts.passwords;
    for (const auto& [login, pw] : passwords) {
        // emplace leaves an existing entry alone, so a token of the same text that the caller
        // configured keeps its login. This loop has to run before options.tokens is copied below,
        // or the seeded tokens would not work for the user endpoint.
        options.tokens.emplace("fake-gitea-token-" + login, login);
    }
    std::map<std::string, std::string> tokens = options.tokens;

    // Test-only: replaces the device flow's script (fields not named keep their defaults). Body: {"code": {...fields of the device-code
    // answer...}, "outcomes": ["authorization_pending", ..., "success"], "access_token": "...",
    // "code_error": "..."}.
    router.Add("POST", "/login/device/_script", [flow](Call& call) {
        Json body = Json::parse(call.body);
        std::lock_guard lock(flow->mu);
        flow->code = defaultDeviceCode();
        if (body.contains("code")) {
            for (const auto& [k, v] : body["code"].items()) {
                // A null in the script removes the field from the answer, so a test can try a
                // reply without it; other values replace or add a field. With {"interval": 5,
                // "expires_in": null} the answer has interval 5 and no expires_in.
                if (v.is_null()) {
                    flow->code.erase(k);
                } else {
                    flow->code[k] = v;
                }
            }
        }
        flow->outcomes.clear();
        for (const auto& o : body.value("outcomes", Json::array())) {
            flow->outcomes.push_back(o.get<std::string>());
        }
        flow->accessToken = body.value("access_token", std::string("fake-token-alice"));
        flow->codeError = body.value("code_error", std::string());
        return Reply::Empty(204);
    }, true);

    router.Add("POST", "/login/device/code", [flow](Call& call) {
        auto form = formFields(call.body);
        if (form["client_id"].empty()) {
            return oauthError("unauthorized_client", "client_id is missing", 400);
        }
        std::lock_guard lock(flow->mu);
        if (!flow->codeError.empty()) {
            return oauthError(flow->codeError, "device flow refused", 400);
        }
        // Works on a copy, so filling in the address for this request does not change the stored
        // script. An address that the script supplied is kept, and a field the script removed
        // stays out.
        Json code = flow->code;
        if (code.contains("verification_uri") && code["verification_uri"] == "") {
            code["verification_uri"] = call.webBase + "/login/device";
        }
        return Reply::JSON(code);
    }, true);

    router.Add("POST", "/login/oauth/access_token", [flow](Call& call) {
        auto form = formFields(call.body);
        if (form["grant_type"] != "urn:ietf:params:oauth:grant-type:device_code") {
            return oauthError("unsupported_grant_type", "grant_type must be the device code grant");
        }
        std::lock_guard lock(flow->mu);
        if (form["device_code"] != flow->code.value("device_code", std::string())) {
            return oauthError("incorrect_device_code", "the device code is not known");
        }
        // Each poll that passes the two checks above uses up one outcome, while a wrong grant type
        // or device code uses none. With slow_down and success queued, the first poll gets the
        // error, the second the token, and the third authorization_pending, as does each later
        // poll until a new script arrives.
        std::string outcome = "authorization_pending";
        if (!flow->outcomes.empty()) {
            outcome = flow->outcomes.front();
            flow->outcomes.pop_front();
        }
        if (outcome == "success") {
            return Reply::JSON(Json{{"access_token", flow->accessToken}, {"token_type", "bearer"}, {"scope", "repo,gist,read:org"}});
        }
        return oauthError(outcome, "device flow: " + outcome);
    }, true);

    // Gitea/Forgejo: the current user with "token X" or basic authentication.
    auto giteaLogin = [passwords, tokens](const Call& call) -> std::string {
        std::string user, password;
        // A readable Basic header settles the matter alone: a wrong password gives an empty login.
        // The token form is tried only when basicAuth returns false. Callers treat an empty result
        // as not logged in.
        if (basicAuth(call, user, password)) {
            auto it = passwords.find(user);
            return it != passwords.end() && it->second == password ? user : "";
        }
        std::string auth = call.header("authorization");
        if (auth.rfind("token ", 0) == 0) {
            auto it = tokens.find(auth.substr(6));
            return it == tokens.end() ? "" : it->second;
        }
        return "";
    };
    router.Add("GET", "/api/v1/user", [giteaLogin](Call& call) {
        std::string login = giteaLogin(call);
        if (login.empty()) {
            return Reply::JSON(Json{{"message", "user does not exist [uid: 0, name: ]"}}, 401);
        }
        return Reply::JSON(Json{{"id", 1}, {"login", login}, {"username", login}});
    }, true);
    router.Add("POST", "/api/v1/users/([^/]+)/tokens", [passwords](Call& call) {
        std::string user, password;
        auto it = passwords.end();
        if (basicAuth(call, user, password)) {
            it = passwords.find(user);
        }
        // The end iterator stands for both a missing Basic header and an unknown user, and testing
        // it first keeps it->second from being read through it. The login in the path must also be
        // the one that authenticated, so one user cannot create a token for another.
        if (it == passwords.end() || it->second != password || user != call.arg(1)) {
            return Reply::JSON(Json{{"message", "invalid username, password or token"}}, 401);
        }
        Json body = Json::parse(call.body);
        // The token handed out is the one Setup already stored for this login, so it works at once
        // and repeated calls return the same one. The requested name and scopes are just echoed.
        return Reply::JSON(Json{{"id", 7},
                                {"name", body.value("name", std::string())},
                                {"sha1", "fake-gitea-token-" + user},
                                {"token_last_eight", "en-" + user},
                                {"scopes", body.value("scopes", Json::array())}},
                           201);
    }, true);

    if (!opts.gitRoot.empty()) {
        // Git first asks without credentials; the challenge makes it ask its credential helpers.
        auto serve = [root = opts.gitRoot](Call& call) {
            if (call.login.empty()) {
                Reply r = Reply::Text("Authentication required\n", "text/plain", 401);
                r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"fakeforge\"");
                return r;
            }
            // The request path goes on unchanged as PATH_INFO. Under the root,
            // /alice/demo.git/info/refs therefore leads to alice/demo.git, matching the layout
            // described for gitRoot.
            return gitBackend(root, call, call.path);
        };
        router.Add("GET", "/[^/]+/[^/]+\\.git/info/refs", serve);
        router.Add("POST", "/[^/]+/[^/]+\\.git/git-(upload|receive)-pack", serve);
    }
}

}  // namespace zil::fakeforge::auth
