/*
 * Obtains a credential for a forge and hands it back as user, token and the method used.
 * AcquireInteractive asks MethodsFor what a platform offers, lets the user pick, and then runs an
 * OAuth login, a pasted token or a password exchange. The GitHub login runs in a fixed order:
 * device code, polling for the token, then a user lookup made with that token. The GitLab login
 * leaves the dialogue to glab and reads the user and token from it afterwards. HTTP requests go
 * through one send helper, and FlowDeps carries the replaceable sender, clock, sleep, output and
 * environment that the steps share.
 */
#include "authflow/flows.hpp"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/native_cli.hpp"
#include "config/normalize_host.hpp"
#include "config/parse_url.hpp"
#include "config/platform_routing.hpp"
#include "models/forge.hpp"
#include "models/platform.hpp"
#include "util/browser.hpp"
#include "util/format.hpp"
#include "util/terminal_text.hpp"

namespace zil::authflow {

namespace {

using Json = nlohmann::json;

// The built-in OAuth application of zil on GitHub.
constexpr std::string_view kGitHubClientID = "4f1c9d27b0e85a3c6d12";

// Bounds of the device flow's timing, in seconds: the longest a device code is waited for and the
// longest pause between two polls.
constexpr int64_t kMaxDeviceCodeLife = 3600;
// Also the ceiling for the pause as slow_down answers lengthen it during polling.
constexpr int64_t kMaxPollInterval = 60;

// True for an https address with a host: the only kind of address the device flow sends the user to.
bool isHTTPSAddress(const std::string& address) {
    auto url = config::parseURL(address);
    return url && url->Scheme == "https" && !url->Host.empty();
}

// Percent-encodes everything outside the unreserved characters of RFC 3986. The two modes differ
// in the space alone: "a b" becomes "a+b" in a form body and "a%20b" in a path segment, where a
// plus sign would mean a literal plus.
std::string urlEncode(std::string_view s, bool pathSegment) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned because std::isalnum is undefined for negative values and
    // because c >> 4 must stay within 0 to 15 to index the digits.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ' && !pathSegment) {
            out += '+';
        } else {
            out += '%';
            // High half first, then low half: "/" is 0x2F, so digits 2 and 15 give "%2F". A UTF-8
            // character of several bytes becomes one such triplet per byte.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Joins the fields in the order given, encoding names and values alike so that an "&" or "="
// inside a value cannot split a field. The scope field, for example, comes out as
// "scope=repo+read%3Aorg+gist".
std::string formBody(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string body;
    for (const auto& [k, v] : fields) {
        if (!body.empty()) {
            body += '&';
        }
        body += urlEncode(k, false) + "=" + urlEncode(v, false);
    }
    return body;
}

// The flows' one way of sending: the injected sender, or a client with the request's timeout.
Result<http::Response> send(const FlowDeps& deps, const http::Request& req) {
    if (deps.send) {
        return deps.send(Context::Background(), req);
    }
    // This client lives for one call; the timeout set here matches the one the callers put into
    // the request.
    http::ClientOptions opts;
    opts.timeout = deps.requestTimeout;
    opts.userAgent = "zil";
    http::Client client(std::move(opts));
    return client.Do(Context::Background(), req);
}

// Reads an optional text field: a missing key and a value of another type both give "", so callers
// test for emptiness alone. j must be an object, which decode ensures for the OAuth and GitHub
// answers.
std::string str(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Like str, but for whole numbers: a missing field, a fraction or a number sent as text gives 0,
// which the device flow then replaces with its default.
int64_t num(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

Result<Json> decode(const std::string& body) {
    // With exceptions turned off, a syntax error yields a discarded value instead of a throw, so
    // it is tested together with the object check. Arrays and bare values are refused too, since
    // the field readers look up keys.
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        // The message tells an empty body from a malformed one without quoting the body.
        return Errorf("failed to decode response: %s",
                      body.empty() ? std::string("empty body") : std::string("not a JSON object"));
    }
    return j;
}

// POSTs the form to an OAuth endpoint and decodes the answer. A non-2xx answer is an error made of
// its error and error_description.
Result<Json> postOAuthForm(const FlowDeps& deps, const std::string& url, std::string body) {
    http::Request req;
    req.method = "POST";
    req.url = url;
    req.body = std::move(body);
    req.timeout = deps.requestTimeout;
    req.headers.Set("Accept", "application/json");
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    req.headers.Set("User-Agent", "zil");
    auto res = send(deps, req);
    if (!res) {
        return res.error();
    }
    // Decoding comes before the status check because the error fields of a failed request are in
    // the body. A failed answer that is not a JSON object is therefore reported as a decoding
    // error, without its status.
    auto j = decode(res->body);
    if (!j) {
        return j.error();
    }
    // Integer division keeps the hundreds: 200 to 299 give 2, while 302 gives 3 and 404 gives 4.
    // An "error" field in a 2xx answer is left for the caller, as the device flow's polling
    // depends on seeing it.
    if (res->statusCode / 100 != 2) {
        std::string code = str(*j, "error"), desc = str(*j, "error_description");
        if (!code.empty() && !desc.empty()) {
            return Errorf("%s: %s", code, desc);
        }
        return NewError(code.empty() ? "GitHub OAuth endpoint returned an error" : code);
    }
    return j;
}

// Asks the API whose token this is and returns the login name. The public host has a separate API
// base, while any other host is addressed as an Enterprise instance, with the API under /api/v3 on
// the same host.
Result<std::string> githubUser(const FlowDeps& deps, const std::string& host, const std::string& token) {
    http::Request req;
    req.url = host == config::kGitHubHost ? std::string(config::kGitHubAPIBase) + "/user"
                                          : "https://" + host + "/api/v3/user";
    req.timeout = deps.requestTimeout;
    req.headers.Set("Accept", "application/vnd.github+json");
    req.headers.Set("User-Agent", "zil");
    req.auth = http::Auth::Bearer(Secret(token));
    auto res = send(deps, req);
    if (!res) {
        return res.error();
    }
    auto j = decode(res->body);
    if (!j) {
        return j.error();
    }
    if (res->statusCode / 100 == 2) {
        std::string login = str(*j, "login");
        // A 2xx answer without a login is an error, so that no credential is returned with an
        // empty user name.
        if (login.empty()) {
            return NewError("GitHub API returned empty login");
        }
        return login;
    }
    std::string message = str(*j, "message");
    if (!message.empty()) {
        return Errorf("GitHub API returned %s: %s", res->status, message);
    }
    return Errorf("GitHub API returned %s", res->status);
}

// Runs the device authorisation grant in two stages: it requests a code and shows the user where
// to enter it, then polls until the forge grants, refuses or expires it. host must already be
// normalized and non-empty, since it is pasted straight into the URLs.
Result<std::string> deviceFlowToken(const std::string& host, const FlowDeps& deps) {
    const std::string clientID = GitHubOAuthClientID(deps.discovery);
    auto code = postOAuthForm(deps, "https://" + host + "/login/device/code",
                              formBody({{"client_id", clientID}, {"scope", "repo read:org gist"}}));
    if (!code) {
        return code.error();
    }
    // A refusal can also arrive with a 2xx status, which postOAuthForm lets through, so the error
    // field is checked again before the codes are read.
    if (!str(*code, "error").empty()) {
        std::string c = str(*code, "error"), desc = str(*code, "error_description");
        return desc.empty() ? NewError(c) : Errorf("%s: %s", c, desc);
    }
    const std::string deviceCode = str(*code, "device_code");
    if (deviceCode.empty()) {
        return NewError("empty device code returned");
    }
    // Without an address from the forge, the usual login page on the same host is shown.
    std::string uri = str(*code, "verification_uri");
    if (uri.empty()) {
        uri = "https://" + host + "/login/device";
    }
    std::string direct = str(*code, "verification_uri_complete");
    // Both addresses are checked before anything is printed, so a refused answer leaves no partial
    // instructions on the screen. The direct address is optional and may be empty; uri has its
    // fallback by now.
    for (const auto& [field, address] : {std::pair{"verification_uri", &uri}, {"verification_uri_complete", &direct}}) {
        if (!address->empty() && !isHTTPSAddress(*address)) {
            return Errorf("refusing the device code's %s %q: not an https address", field, *address);
        }
    }
    // What the forge says is shown, never obeyed: its control characters are made visible.
    std::ostream& out = deps.out ? *deps.out : std::cout;
    out << "GitHub OAuth login URL: " << VisibleControls(uri) << "\n";
    if (auto userCode = str(*code, "user_code"); !userCode.empty()) {
        out << "GitHub OAuth one-time code: " << VisibleControls(userCode) << "\n";
    }
    if (!direct.empty()) {
        out << "GitHub OAuth direct URL: " << VisibleControls(direct) << "\n";
    }
    // Flushed because the loop below sleeps before its first poll, and the user needs the address
    // and code during that time.
    out.flush();

    // Deadline and loop must read the same clock, so both go through this helper. The steady clock
    // does not jump when the system time is changed.
    auto now = [&] { return deps.now ? deps.now() : std::chrono::steady_clock::now(); };
    // The forge's numbers within sane bounds: GitHub's codes live 15 minutes and it asks for a
    // poll every 5 seconds; a code that claims to live for years would keep the login waiting.
    const int64_t expires = std::clamp<int64_t>(num(*code, "expires_in"), 0, kMaxDeviceCodeLife);
    // A missing or negative number ends up as 0 here and is replaced by the default below, 900
    // seconds of life and 5 between polls. For example, expires_in 7200 is cut to 3600, and
    // interval -3 becomes 0 and then 5.
    const int64_t interval = std::clamp<int64_t>(num(*code, "interval"), 0, kMaxPollInterval);
    const auto deadline = now() + std::chrono::seconds(expires < 1 ? 900 : expires);
    auto wait = std::chrono::seconds(interval < 1 ? 5 : interval);
    // Bounded by the deadline; each poll is bounded by its own request timeout.
    while (true) {
        // The deadline is tested before the pause, not after it, so one last poll may start up to
        // one interval late. With 900 seconds and a 5 second pause, a check at exactly 900 still
        // passes and its poll goes out at about 905.
        if (now() > deadline) {
            return NewError("device code expired");
        }
        // The pause comes before the poll, so the first request also keeps the interval the forge
        // asked for.
        if (deps.sleep) {
            deps.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
        auto tok = postOAuthForm(deps, "https://" + host + "/login/oauth/access_token",
                                 formBody({{"client_id", clientID},
                                           {"device_code", deviceCode},
                                           {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
        // A transport failure, an undecodable body or a non-2xx status ends the login at once; the
        // waiting states below are read from 2xx answers.
        if (!tok) {
            return tok.error();
        }
        std::string err = str(*tok, "error");
        // No error field means the grant went through, so an answer without a token at this point
        // is a failure and not a reason to keep polling.
        if (err.empty()) {
            std::string token = str(*tok, "access_token");
            if (token.empty()) {
                return NewError("empty token returned");
            }
            return token;
        }
        // The user has not finished yet. The loop goes back to the deadline check and keeps the
        // same pause.
        if (err == "authorization_pending") {
            continue;
        }
        if (err == "slow_down") {
            // The longer pause stays for all later polls: repeated slow_down answers take 5 to 10,
            // 15 and so on, up to 60 seconds. RFC 8628 asks for this step of 5 seconds.
            wait =
                std::min<std::chrono::seconds>(wait + std::chrono::seconds(5), std::chrono::seconds(kMaxPollInterval));
            continue;
        }
        if (err == "access_denied") {
            return NewError("authorization denied");
        }
        if (err == "expired_token") {
            return NewError("device code expired");
        }
        // Any other code is final and is passed on as the message.
        return NewError(err);
    }
}

// Gives the current UTC time to the second, which createForgeAccessToken puts into the token's
// name to tell one token from the next.
std::string utcStamp(const FlowDeps& deps) {
    if (deps.utcStamp) {
        return deps.utcStamp();
    }
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The stamp takes 16 characters and a terminator, so 32 bytes leave room to spare.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Creates an access token through the Gitea API, signing in with the user name and password. An
// empty host means the default Gitea host. The answer's message field becomes the error text when
// there is one, and the status is used otherwise.
Result<std::string> createForgeAccessToken(const std::string& hostIn, const std::string& user,
                                           const std::string& password, const FlowDeps& deps) {
    std::string host = config::NormalizeHost(hostIn);
    if (host.empty()) {
        host = config::kGiteaHost;
    }
    http::Request req;
    req.method = "POST";
    // The name is encoded as a path segment so that it stays one segment: "a/b" turns into
    // "a%2Fb". The Basic credentials below take the name as it was typed.
    req.url = "https://" + host + "/api/v1/users/" + urlEncode(user, true) + "/tokens";
    req.timeout = deps.requestTimeout;
    req.auth = http::Auth::Basic(user, Secret(password));
    req.headers.Set("Accept", "application/json");
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("User-Agent", "zil");
    // The stamp is placed into the JSON without escaping, so a replacement for utcStamp must
    // return text free of quotes, backslashes and control characters.
    req.body = "{\"name\":\"zil-" + utcStamp(deps) + "\",\"scopes\":[\"all\"]}";
    auto res = send(deps, req);
    if (!res) {
        return res.error();
    }
    // Starting from an empty object lets the lookups below work whatever the body was. An
    // unreadable 2xx answer then fails as an empty token, and an unreadable failure falls back to
    // its status.
    Json j = Json::object();
    if (!res->body.empty()) {
        Json parsed = Json::parse(res->body, nullptr, false);
        if (parsed.is_object()) {  // an undecodable body is ignored
            j = std::move(parsed);
        }
    }
    if (res->statusCode / 100 == 2) {
        // Gitea returns the token's value in the field named sha1, in answer to its creation.
        std::string token = str(j, "sha1");
        if (token.empty()) {
            return NewError("token endpoint returned empty token");
        }
        return token;
    }
    if (auto message = str(j, "message"); !message.empty()) {
        return NewError(message);
    }
    return Errorf("token endpoint returned %s", res->status);
}

}  // namespace

// A variable that is set but holds nothing except white space counts as unset, so the built-in
// identifier is used.
std::string GitHubOAuthClientID(const config::DiscoveryDeps& deps) {
    auto v = config::discoveryGetenv(deps, "ZIL_GITHUB_OAUTH_CLIENT_ID");
    if (v) {
        auto t = config::trimSpace(*v);
        if (!t.empty()) {
            return std::string(t);
        }
    }
    return std::string(kGitHubClientID);
}

// The order matters, since AcquireInteractive takes the first entry as its default, and so does a
// non-empty result. A kind that is not recognised still gets the token method.
std::vector<Method> MethodsFor(std::string_view platform) {
    if (platform == "github" || platform == "gitlab") {
        return {MethodOAuth, MethodToken};
    }
    if (models::GiteaCompatible(platform)) {
        return {MethodToken, MethodPassword};
    }
    return {MethodToken};
}

// Each branch asks, validates and only then returns a credential, so a cancelled prompt or a
// failed check returns no partial result. Prompt errors are passed on unwrapped, which lets the
// caller recognise its own cancellation.
Result<Acquired> AcquireInteractive(const std::string& platform, const std::string& host,
                                    const std::string& defaultUser, const TokenValidator& validateToken,
                                    const PasswordValidator& validatePassword, const PasswordExchanger& exchange,
                                    const UI& ui, const FlowDeps& deps) {
    auto methods = MethodsFor(platform);
    Method method = methods[0];
    // With a single method there is nothing to choose, and the user is not asked.
    if (methods.size() > 1) {
        auto picked = ui.SelectMethod(platform, methods);
        if (!picked) {
            return picked.error();
        }
        // The choice is not compared with the offered list. A method that AcquireOAuth does not
        // support for the platform fails there, and an unknown name reaches the error at the end.
        method = *picked;
    }
    if (method == MethodOAuth) {
        auto got = AcquireOAuth(platform, host, deps);
        if (!got) {
            return got.error();
        }
        ui.Println("");
        ui.Print(Sprintf("✓ %s OAuth login completed for %s\n", models::DisplayName(platform), got->User));
        ui.Println("");
        return Acquired{got->User, got->Token, MethodOAuth};
    }
    if (method == MethodToken) {
        ui.Print(Sprintf("\nToken generation URL: %s\n", TokenGenerationURL(platform, host)));
        auto open = ui.Confirm("Open browser to generate a token?", true);
        if (!open) {
            return open.error();
        }
        if (*open) {
            // A browser that does not start is only a warning, because the address was printed
            // above and the user can open it by hand.
            if (Error e = ui.OpenURL(TokenGenerationURL(platform, host))) {
                ui.Print(Sprintf("Warning: could not open browser: %v\n", e));
                ui.Println("Please manually open the URL above to generate a token.");
            } else {
                ui.Println("Browser opened. Generate your token and paste it below.");
            }
        } else {
            ui.Println("Please open the URL above to generate your token.");
        }
        ui.Println("");
        // The user name is optional here, as the token alone is the credential. The password
        // branch requires it, since the name is part of what is sent.
        auto user = ui.PromptUser(defaultUser, false);
        if (!user) {
            return user.error();
        }
        auto token = ui.PromptToken();
        if (!token) {
            return token.error();
        }
        ui.Println("");
        ui.Println("Validating token...");
        // The validator may be empty, in which case the check is skipped; calling an empty
        // std::function would throw.
        if (validateToken) {
            if (Error e = validateToken(platform, host, *token)) {
                return Wrapf("token validation failed: %w", e);
            }
        }
        ui.Println("✓ Token validated successfully");
        ui.Println("");
        return Acquired{*user, *token, MethodToken};
    }
    if (method == MethodPassword) {
        auto user = ui.PromptUser(defaultUser, true);
        if (!user) {
            return user.error();
        }
        auto password = ui.PromptPassword();
        if (!password) {
            return password.error();
        }
        ui.Println("");
        ui.Println("Validating password...");
        if (validatePassword) {
            if (Error e = validatePassword(platform, host, *user, *password)) {
                return Wrapf("password validation failed: %w", e);
            }
        }
        ui.Println("✓ Password validated successfully");
        ui.Println("");
        // Without an exchanger the credential is the pair itself, in the same "user:password" form
        // that ExchangePasswordForToken returns for kinds without token creation.
        if (!exchange) {
            return Acquired{*user, *user + ":" + *password, method};
        }
        ui.Println("Creating access token...");
        auto token = exchange(platform, host, *user, *password);
        if (!token) {
            return Wrapf("access token creation failed: %w", token.error());
        }
        ui.Println("✓ Access token created successfully");
        ui.Println("");
        // The method stays "username/password" even though the token was created from it: Used
        // records how the user signed in.
        return Acquired{*user, *token, method};
    }
    return Errorf("unsupported authentication method %q", method);
}

Result<Acquired> AcquireOAuth(const std::string& platform, const std::string& host, const FlowDeps& deps) {
    if (platform == "github") {
        return AcquireGitHubOAuthSession(host, deps);
    }
    if (platform == "gitlab") {
        return AcquireGitLabOAuthSession(host, deps);
    }
    return Errorf("oauth is not supported for %s", platform);
}

Result<Acquired> AcquireGitHubOAuthSession(const std::string& hostIn, const FlowDeps& deps) {
    std::string host = config::NormalizeHost(hostIn);
    if (host.empty()) {
        host = config::kGitHubHost;
    }
    // The token comes first because the user lookup authenticates with it. If that lookup fails,
    // the whole login fails and the token is not returned.
    auto token = deviceFlowToken(host, deps);
    if (!token) {
        return Wrapf("GitHub OAuth login failed: %w", token.error());
    }
    auto user = githubUser(deps, host, *token);
    if (!user) {
        return Wrapf("failed to determine GitHub user after OAuth login: %w", user.error());
    }
    return Acquired{*user, *token, MethodOAuth};
}

Result<Acquired> AcquireGitLabOAuthSession(const std::string& hostIn, const FlowDeps& deps) {
    std::string host = config::NormalizeHost(hostIn);
    if (host.empty()) {
        host = config::kGitLabHost;
    }
    // glab needs the terminal itself, as its login talks to the user directly.
    ProcessOptions opts{.argv = {"glab", "auth", "login", "--web"}, .inheritTerminal = true};
    // The default host is left out of the command; a self-managed one has to be named, as in "glab
    // auth login --web --hostname git.example.org".
    if (host != config::kGitLabHost) {
        opts.argv.insert(opts.argv.end(), {"--hostname", host});
    }
    auto res = config::discoveryRun(deps.discovery, Context::Background(), opts);
    if (!res) {
        return Wrapf("GitLab OAuth login failed: %w", res.error());
    }
    // The run can succeed while glab itself reports failure, so the exit status is checked apart
    // from the error above.
    if (res->exitCode != 0) {
        return Wrapf("GitLab OAuth login failed: %w", Errorf("exit status %d", res->exitCode));
    }
    // User and token are read after the login has ended, and for the same host, because they come
    // from what glab holds by then.
    auto user = config::GetGlabCurrentUser(host, deps.discovery);
    if (!user) {
        return Wrapf("failed to determine GitLab user after OAuth login: %w", user.error());
    }
    auto token = config::GetGlabAuthToken(host, deps.discovery);
    if (!token) {
        return Wrapf("failed to import GitLab OAuth token: %w", token.error());
    }
    if (token->empty()) {
        return NewError("failed to import GitLab OAuth token: empty token returned");
    }
    return Acquired{*user, *token, MethodOAuth};
}

// Has the parameters of PasswordExchanger plus deps, so it can serve as the exchanger of
// AcquireInteractive once deps is bound.
Result<std::string> ExchangePasswordForToken(const std::string& platform, const std::string& host,
                                             const std::string& user, const std::string& password,
                                             const FlowDeps& deps) {
    if (models::GiteaCompatible(platform)) {
        return createForgeAccessToken(host, user, password, deps);
    }
    return user + ":" + password;
}

// Builds the address from the host as given, without normalizing it, so the caller should pass a
// bare host name. An empty host selects the public one for the kinds that have a default.
std::string TokenGenerationURL(std::string_view platform, std::string_view host) {
    std::string h(host);
    if (platform == "github") {
        // Enterprise users create tokens on their own instance.
        return "https://" + (h.empty() ? std::string(config::kGitHubHost) : h) + "/settings/tokens";
    }
    if (platform == "gitlab") {
        return "https://" + (h.empty() ? std::string(config::kGitLabHost) : h) +
               "/-/user_settings/personal_access_tokens";
    }
    if (platform == "gitea") {
        // The project's own sites are not where accounts live, so they lead to the default Gitea
        // host; any other host is taken as a separate instance.
        if (h.empty() || h == config::kGiteaHost || h == "about.gitea.com" || h == "gitea.io") {
            return "https://" + std::string(config::kGiteaHost) + "/user/settings/applications";
        }
        return "https://" + h + "/user/settings/applications";
    }
    if (platform == "forgejo") {
        return "https://" + (h.empty() ? std::string(config::kForgejoHost) : h) + "/user/settings/applications";
    }
    // The host is ignored here: the page is the one on the default Bitbucket host.
    if (platform == "bitbucket") {
        return "https://" + std::string(config::kBitbucketHost) + "/account/settings/app-passwords";
    }
    return "https://" + h;
}

Error OpenURL(const std::string& url) {
    return OpenBrowser(url);
}

}  // namespace zil::authflow
