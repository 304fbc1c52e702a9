// Where the built zil lets a token go, end to end: real git with zil as its credential helper and
// zil's own commands, against a second HTTPS listener that answers every request with a Basic
// challenge and logs every header it receives. Tokens from the environment reach only hosts the
// user configured for their forge; credentials with control characters and floods from the
// forges' programs never reach a header.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/https_server.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::Sandbox;
using testing::TestCerts;

constexpr const char* kToken = "glpat-cheshire-cat-grin-0123456789";

std::string base64(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        v |= i + 1 < in.size() ? static_cast<uint8_t>(in[i + 1]) << 8 : 0;
        v |= i + 2 < in.size() ? static_cast<uint8_t>(in[i + 2]) : 0;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string base64URLRaw(std::string_view in) {
    std::string out = base64(in);
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    for (auto& c : out) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

// One request as the listener saw it.
struct Seen {
    std::string method, path;
    httplib::Headers headers;
};

class CredentialHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new TestCerts();
        listener_ = new HttpsServer(*certs_);
        auto record = [](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mu_);
                seen_->push_back({req.method, req.path, req.headers});
            }
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"listener\"");
            res.set_content("{\"message\":\"Bad credentials\"}", "application/json");
        };
        seen_ = new std::vector<Seen>();
        listener_->server().Get(".*", record);
        listener_->server().Post(".*", record);
        listener_->Start();
    }
    static void TearDownTestSuite() {
        delete listener_;
        delete certs_;
        delete seen_;
    }

    void SetUp() override { clearLog(); }

    static void clearLog() {
        std::lock_guard lock(mu_);
        seen_->clear();
    }

    static std::string port() { return std::to_string(listener_->port()); }
    // The listener under its address (configured per case) and under a look-alike name that
    // only guesses a Bitbucket forge.
    static std::string ipHost() { return "127.0.0.1:" + port(); }
    static std::string bitbucketHost() { return "bitbucket.localhost:" + port(); }

    static std::vector<Seen> seen() {
        std::lock_guard lock(mu_);
        return *seen_;
    }
    // Every Authorization header the listener received.
    static std::vector<std::string> authorizations() {
        std::vector<std::string> out;
        for (const auto& s : seen()) {
            for (const auto& [name, value] : s.headers) {
                if (name == "Authorization") {
                    out.push_back(value);
                }
            }
        }
        return out;
    }
    // Whether any header (name or value) the listener received contains text.
    static bool headerContains(const std::string& text) {
        for (const auto& s : seen()) {
            for (const auto& [name, value] : s.headers) {
                if (name.find(text) != std::string::npos || value.find(text) != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }

    fs::path home() const { return sb_.root() / "home"; }
    void writeConfig(const std::string& host, const std::string& kind) const {
        fs::create_directories(home() / ".config" / "zil");
        std::ofstream(home() / ".config" / "zil" / "config.yaml")
            << (kind.empty() ? std::string("{}\n") : "platforms:\n  - host: " + host + "\n    type: " + kind + "\n");
    }
    void writeAuth(const std::string& text) const {
        fs::path file = home() / ".local" / "share" / "zil" / "auth.yml";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        ::chmod(file.c_str(), 0600);
    }
    void makeWorkingCopy(const std::string& host) const {
        ASSERT_EQ(git({"init", "-q", "."}).exitCode, 0);
        ASSERT_EQ(git({"remote", "add", "origin", "https://" + host + "/alice/looking-glass.git"}).exitCode, 0);
    }

    // What git and the zil it starts see: the sandbox's home, the listener trusted, no prompts,
    // no inherited tokens, the sandbox's bin first on PATH; then extra.
    std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
        std::string h = home().string();
        std::vector<std::string> e = {"HOME=" + h,
                                      "ZIL_CONFIG_DIR=" + h + "/.config/zil",
                                      "ZIL_DATA_DIR=" + h + "/.local/share/zil",
                                      "GIT_CONFIG_GLOBAL=" + h + "/.gitconfig",
                                      "GIT_CONFIG_NOSYSTEM=1",
                                      "XDG_CONFIG_HOME=" + h + "/.config",
                                      "GIT_SSL_CAINFO=" + certs_->caFile(),
                                      "SSL_CERT_FILE=" + certs_->caFile(),
                                      "GIT_TERMINAL_PROMPT=0",
                                      "GH_CONFIG_DIR=" + h + "/.config/gh",
                                      "GH_NO_UPDATE_NOTIFIER=1",
                                      "PATH=" + (sb_.root() / "bin").string() + ":" + std::getenv("PATH")};
        for (const char* name : {"ZIL_TOKEN", "GITHUB_TOKEN", "GH_TOKEN", "GITLAB_TOKEN", "BITBUCKET_TOKEN", "GH_HOST",
                                 "GITLAB_HOST", "GH_ENTERPRISE_TOKEN"}) {
            e.push_back(std::string(name) + "=");
        }
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    }
    ProcessResult git(std::vector<std::string> args, const std::vector<std::string>& extra = {}) const {
        args.insert(args.begin(), "git");
        ProcessOptions opts{.argv = std::move(args), .extraEnv = env(extra), .dir = sb_.root().string()};
        auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)), opts);
        return r ? *r : ProcessResult{.exitCode = -1, .err = r.error().text()};
    }
    ProcessResult zil(std::vector<std::string> args, const std::vector<std::string>& extra = {},
                      std::optional<std::string> input = std::nullopt) const {
        args.insert(args.begin(), std::string(std::getenv("ZIL_BIN_DIR")) + "/zil");
        ProcessOptions opts{
            .argv = std::move(args), .extraEnv = env(extra), .stdinText = std::move(input), .dir = sb_.root().string()};
        auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)), opts);
        return r ? *r : ProcessResult{.exitCode = -1, .err = r.error().text()};
    }
    void script(const std::string& name, const std::string& body) const {
        fs::path file = sb_.root() / "bin" / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n" << body;
        ::chmod(file.c_str(), 0755);
    }

    static TestCerts* certs_;
    static HttpsServer* listener_;
    static std::mutex mu_;
    static std::vector<Seen>* seen_;
    Sandbox sb_;
};
TestCerts* CredentialHosts::certs_ = nullptr;
HttpsServer* CredentialHosts::listener_ = nullptr;
std::mutex CredentialHosts::mu_;
std::vector<Seen>* CredentialHosts::seen_ = nullptr;

TEST_F(CredentialHosts, GitHelperGivesVariablesOnlyToHostsConfiguredForTheirForge) {
    auto setup = zil({"auth", "setup-git"});
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    const std::string token = std::string("=") + kToken;
    struct Case {
        std::string name;
        std::string configHost, configKind;  // config.yaml's one platforms entry
        std::string url;                     // what git fetches
        std::vector<std::string> env;
        std::string sentUser;  // the user name git sends with the token; "" when nothing may be sent
    };
    const Case cases[] = {
        {"BITBUCKET_TOKEN to a host whose kind is only guessed from its name",
         "",
         "",
         "https://" + bitbucketHost() + "/a/b.git",
         {"BITBUCKET_TOKEN" + token},
         ""},
        {"GITLAB_TOKEN asked for by name on a host configured as GitHub",
         ipHost(),
         "github",
         "https://GITLAB_TOKEN@" + ipHost() + "/a/b.git",
         {"GITLAB_TOKEN" + token},
         ""},
        {"BITBUCKET_TOKEN asked for by name on a host configured as GitLab",
         ipHost(),
         "gitlab",
         "https://BITBUCKET_TOKEN@" + ipHost() + "/a/b.git",
         {"BITBUCKET_TOKEN" + token},
         ""},
        {"GH_TOKEN asked for by name on a look-alike",
         "",
         "",
         "https://GH_TOKEN@" + bitbucketHost() + "/a/b.git",
         {"GH_TOKEN" + token},
         ""},
        {"the upper-case host variable configures no host: look-alikes share its name",
         "",
         "",
         "https://" + bitbucketHost() + "/a/b.git",
         {"BITBUCKET_TOKEN_BITBUCKET_LOCALHOST_" + port() + token},
         ""},
        {"BITBUCKET_TOKEN to a host configured as Bitbucket",
         ipHost(),
         "bitbucket",
         "https://" + ipHost() + "/a/b.git",
         {"BITBUCKET_TOKEN" + token},
         "BITBUCKET_TOKEN"},
        {"GITLAB_TOKEN by name to a host configured as GitLab",
         ipHost(),
         "gitlab",
         "https://GITLAB_TOKEN@" + ipHost() + "/a/b.git",
         {"GITLAB_TOKEN" + token},
         "GITLAB_TOKEN"},
        {"a variable naming exactly this host configures it",
         "",
         "",
         "https://" + bitbucketHost() + "/a/b.git",
         {"BITBUCKET_TOKEN_HOST_" + base64URLRaw(bitbucketHost()) + token},
         "BITBUCKET_TOKEN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.configHost, c.configKind);
        clearLog();
        auto r = git({"ls-remote", c.url}, c.env);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(seen().empty()) << "git never reached the listener: " << r.err;
        EXPECT_EQ(r.err.find(kToken), std::string::npos);
        if (c.sentUser.empty()) {
            // Git may still try the user name of the address with an empty password.
            for (const auto& a : authorizations()) {
                for (std::string user : {"", "GITLAB_TOKEN", "BITBUCKET_TOKEN", "GH_TOKEN", "x-token-auth"}) {
                    EXPECT_NE(a, "Basic " + base64(user + ":" + kToken));
                }
                EXPECT_EQ(a.find(kToken), std::string::npos);
            }
        } else {
            auto sent = authorizations();
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back(), "Basic " + base64(c.sentUser + ":" + kToken));
        }
    }
}

TEST_F(CredentialHosts, CommandsSendVariablesOnlyToHostsConfiguredForTheirForge) {
    struct Case {
        std::string name;
        std::string remoteHost;
        std::string configHost, configKind;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string err;  // searched in standard error; "" when the token must reach the listener
    };
    const Case cases[] = {
        {"a Bitbucket look-alike with nothing configured",
         bitbucketHost(),
         "",
         "",
         {"pr", "list"},
         {std::string("BITBUCKET_TOKEN=") + kToken},
         "BITBUCKET_TOKEN is not sent to " + bitbucketHost() +
             ": environment tokens go only to the forge's public host and to hosts configured for it (a platforms "
             "entry in config.yaml, a stored login, a BITBUCKET_TOKEN_HOST_ variable naming it)"},
        {"--platform bitbucket on a host configured as GitLab",
         ipHost(),
         ipHost(),
         "gitlab",
         {"pr", "list", "--platform", "bitbucket"},
         {std::string("BITBUCKET_TOKEN=") + kToken},
         "BITBUCKET_TOKEN is not sent to " + ipHost()},
        {"the upper-case host variable on the look-alike",
         bitbucketHost(),
         "",
         "",
         {"pr", "list"},
         {"BITBUCKET_TOKEN_BITBUCKET_LOCALHOST_" + port() + "=" + kToken},
         "BITBUCKET_TOKEN_BITBUCKET_LOCALHOST_" + port() + " is not sent to " + bitbucketHost()},
        {"a stored GitLab login does not open the host to BITBUCKET_TOKEN",
         ipHost(),
         "",
         "",
         {"pr", "list", "--platform", "bitbucket"},
         {std::string("BITBUCKET_TOKEN=") + kToken},
         "BITBUCKET_TOKEN is not sent to " + ipHost()},
        {"a host configured as Bitbucket",
         ipHost(),
         ipHost(),
         "bitbucket",
         {"pr", "list"},
         {std::string("BITBUCKET_TOKEN=") + kToken},
         ""},
        {"the Base64 host variable on the look-alike",
         bitbucketHost(),
         "",
         "",
         {"pr", "list"},
         {"BITBUCKET_TOKEN_HOST_" + base64URLRaw(bitbucketHost()) + "=" + kToken},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sb_.root() / ".git");
        makeWorkingCopy(c.remoteHost);
        writeConfig(c.configHost, c.configKind);
        writeAuth(c.name.starts_with("a stored GitLab login")
                      ? "hosts:\n  " + ipHost() + ":\n    user: alice\n    platform: gitlab\n    token: \"\"\n"
                      : "hosts: {}\n");
        clearLog();
        auto r = zil(c.args, c.env);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ((r.out + r.err).find(kToken), std::string::npos);
        if (c.err.empty()) {
            EXPECT_FALSE(authorizations().empty()) << r.err;
            EXPECT_TRUE(headerContains(kToken)) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_FALSE(headerContains(kToken));
        }
    }
}

TEST_F(CredentialHosts, ControlCharactersInACredentialAreRefusedWithTheirSourceNamed) {
    const std::string injected = std::string(kToken) + "\r\nX-Injected: yes";
    makeWorkingCopy(ipHost());
    ASSERT_EQ(zil({"auth", "setup-git"}).exitCode, 0);
    struct Case {
        std::string name, kind;
        std::vector<std::string> env;
        std::string auth;  // auth.yml
        std::string gh;    // the body of a gh on PATH, when there is one
        std::string err;   // what `zil pr list` says
    };
    const Case cases[] = {
        {"GITLAB_TOKEN",
         "gitlab",
         {"GITLAB_TOKEN=" + injected},
         "hosts: {}\n",
         "",
         "GITLAB_TOKEN contains control characters"},
        {"ZIL_TOKEN", "gitea", {"ZIL_TOKEN=" + injected}, "hosts: {}\n", "", "ZIL_TOKEN contains control characters"},
        {"the auth store",
         "github",
         {},
         "hosts:\n  " + ipHost() + ":\n    user: alice\n    token: \"" + std::string(kToken) +
             "\\r\\nX-Injected: yes\"\n",
         "",
         "the credential from the auth store contains control characters"},
        {"gh",
         "github",
         {},
         "hosts: {}\n",
         "printf '" + std::string(kToken) + "\\r\\nX-Injected: yes\\n'\n",
         "not authenticated with " + ipHost()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(ipHost(), c.kind);
        writeAuth(c.auth);
        fs::remove_all(sb_.root() / "bin");
        if (!c.gh.empty()) {
            script("gh", c.gh);
        }
        clearLog();
        auto r = zil({"pr", "list"}, c.env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Through Git as well: zil's answer must not carry the credential either.
        auto fetched = git({"ls-remote", "https://" + ipHost() + "/alice/looking-glass.git"}, c.env);
        EXPECT_NE(fetched.exitCode, 0);
        EXPECT_FALSE(headerContains("X-Injected"));
        EXPECT_FALSE(headerContains(kToken));
        EXPECT_EQ(authorizations(), std::vector<std::string>{});
        EXPECT_EQ((r.out + r.err + fetched.out + fetched.err).find(kToken), std::string::npos);
    }
}

TEST_F(CredentialHosts, AFloodingGhCostsNeitherTimeNorMemory) {
    // 300 MB on one line for every question: zil stops reading at 64 KB and kills gh.
    script("gh", "head -c 300000000 /dev/zero | tr '\\0' a\n");
    writeConfig(ipHost(), "github");
    writeAuth("hosts: {}\n");
    makeWorkingCopy(ipHost());
    auto started = std::chrono::steady_clock::now();
    auto get = zil({"auth", "git-credential", "get"}, {}, "protocol=https\nhost=" + ipHost() + "\n\n");
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "");
    auto list = zil({"pr", "list"});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_NE(list.err.find("not authenticated with " + ipHost()), std::string::npos) << list.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(authorizations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zil
