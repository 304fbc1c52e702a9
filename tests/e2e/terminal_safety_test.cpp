// What reaches the user's terminal and pipes: control characters a forge puts in titles, diffs and
// error messages are shown on a terminal ("^[") and never obeyed, and stay byte for byte in a pipe;
// colour reaches standard error only where the colour decision allows it; a result that cannot be
// written is an error, a reader that went away ends zil quietly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fakeforge_launcher.hpp"
#include "support/https_server.hpp"
#include "support/tmux.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

namespace fs = std::filesystem;
using testing::FakeForge;
using testing::Sandbox;
using testing::TestCerts;
using testing::Tmux;

// A title that would write the clipboard (OSC 52), clear the screen, plant a hyperlink (OSC 8),
// retitle the window, start a C1 control sequence (U+009B) and, with a right-to-left override
// (U+202E), show a file name ending in ".exe" as one ending in ".jpg".
const std::string kHostileTitle =
    "Evil \x1b]52;c;ZXZpbA==\x07 \x1b[2J \x1b]8;;https://evil.example/\x1b\\link\x1b]8;;\x1b\\ \x1b]0;pwned\x07 "
    "\xc2\x9b"
    "31m end invoice\u202Egpj.exe";
const std::string kHostileDiffLine = "+clipboard \x1b]52;c;ZXZpbA==\x07 clear \x1b[2J\r";
const std::string kRightToLeftOverride = "\u202E";
// What must never reach a terminal as it is.
const std::vector<std::string> kRawSequences = {"\x1b]52;", "\x1b[2J",  "\x1b]8;;",
                                                "\x1b]0;",  "\xc2\x9b", kRightToLeftOverride};
// How a terminal shows the clipboard write instead.
const std::string kShownClipboard = "^[]52;c;ZXZpbA==^G";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The first of kRawSequences in text (without its ESC; a Unicode control as "U+..."), "" when
// there is none. JSON escapes as JSON does: C0 controls only, so C1 and bidirectional controls
// are not looked for there.
std::string rawSequenceIn(const std::string& text, bool json = false) {
    for (const auto& seq : kRawSequences) {
        const bool unicode = seq == "\xc2\x9b" || seq == kRightToLeftOverride;
        if (json && unicode) {
            continue;
        }
        if (text.find(seq) != std::string::npos) {
            return unicode ? (seq == kRightToLeftOverride ? "U+202E" : "U+009B") : seq.substr(1);
        }
    }
    return "";
}

// A working copy of alice/looking-glass on a sandbox forge whose pull request #4 carries the
// hostile title and a diff with control characters.
class TerminalSafety : public ::testing::Test {
protected:
    void SetUp() override {
        auto fixture =
            nlohmann::json::parse(readFile(testing::SourceDir() / "tools" / "fakeforge" / "fixtures" / "github.json"));
        for (auto& pr : fixture["repos"][0]["pulls"]) {
            if (pr["number"] == 4) {
                pr["title"] = kHostileTitle;
                diff_ = pr["diff"].get<std::string>() + kHostileDiffLine + "\n";
                pr["diff"] = diff_;
            }
        }
        ASSERT_FALSE(diff_.empty());
        const fs::path fixtureFile = certs_.dir() / "fixture.json";
        std::ofstream(fixtureFile) << fixture.dump();
        forge_ = std::make_unique<FakeForge>(certs_, testing::FakeForgeOptions{.fixture = fixtureFile.string()});
        host_ = "127.0.0.1:" + std::to_string(forge_->port());
        for (const auto& args : {std::vector<std::string>{"git", "init", "-q", sb_.root().string()},
                                 std::vector<std::string>{"git", "-C", sb_.root().string(), "remote", "add", "origin",
                                                          "https://" + host_ + "/alice/looking-glass.git"}}) {
            ProcessOptions git{.argv = args};
            auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), git);
            ASSERT_TRUE(r && r->exitCode == 0);
        }
        writeConfig("");
        env_ = {"SSL_CERT_FILE=" + certs_.caFile(), std::string("ZIL_TOKEN=") + FakeForge::kAliceToken};
    }

    void writeConfig(const std::string& defaults) {
        fs::create_directories(configDir());
        std::ofstream(configDir() / "config.yaml")
            << defaults << "platforms:\n  - host: " << host_ << "\n    type: github\n    api_url: https://" << host_
            << "/api/v3\n";
    }
    fs::path configDir() const { return sb_.root() / "home" / ".config" / "zil"; }

    // The environment a tmux session needs on top of what Tmux sets.
    std::vector<std::string> terminalEnv() const {
        std::string home = (sb_.root() / "home").string();
        std::vector<std::string> env = env_;
        env.insert(env.end(), {"XDG_CONFIG_HOME=" + home + "/.config", "GIT_CONFIG_NOSYSTEM=1", "NO_COLOR="});
        return env;
    }

    // Runs zil through bash (script gets zil as "$0" and args as "$@"), with the sandbox's
    // environment: for redirections a plain run cannot make.
    ProcessResult viaShell(const std::string& script, std::vector<std::string> args) const {
        std::string bin = std::string(std::getenv("ZIL_BIN_DIR") ? std::getenv("ZIL_BIN_DIR") : ".") + "/zil";
        std::string home = (sb_.root() / "home").string();
        ProcessOptions opts;
        opts.argv = {"bash", "-c", script, bin};
        opts.argv.insert(opts.argv.end(), args.begin(), args.end());
        opts.extraEnv = {"HOME=" + home,
                         "ZIL_CONFIG_DIR=" + home + "/.config/zil",
                         "ZIL_DATA_DIR=" + home + "/.local/share/zil",
                         "GIT_CONFIG_GLOBAL=" + home + "/.gitconfig",
                         "GIT_CONFIG_NOSYSTEM=1",
                         "XDG_CONFIG_HOME=" + home + "/.config",
                         "GITHUB_TOKEN=",
                         "GH_TOKEN=",
                         "NO_COLOR=",
                         "TERM=xterm"};
        opts.extraEnv.insert(opts.extraEnv.end(), env_.begin(), env_.end());
        opts.dir = sb_.root().string();
        auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)), opts);
        if (!r) {
            return ProcessResult{.exitCode = -1, .err = r.error().text()};
        }
        return *r;
    }

    // The forge answers the next request for pull request #4 with status and the hostile title as
    // its message.
    void hostileError(int status) const {
        forge_->Fault(status, 1, "/repos/alice/looking-glass/pulls/4", 0, kHostileTitle);
    }

    TestCerts certs_;
    Sandbox sb_;
    std::unique_ptr<FakeForge> forge_;
    std::string host_;
    std::string diff_;
    std::vector<std::string> env_;
};

TEST_F(TerminalSafety, PipesKeepTheForgesBytesAndErrorTextsAreEscaped) {
    struct Case {
        std::vector<std::string> args;
        int fault = 0;  // the forge's status for pull request #4 (0: none)
        int exit = 0;
        std::vector<std::string> outHas{};
        bool outRaw = true;  // control characters of the forge may appear in standard output
        std::string errHas = "";
    };
    const Case cases[] = {
        {{"pr", "diff", "4"}, 0, 0, {diff_}},
        {{"-o", "csv", "pr", "list"}, 0, 0, {kHostileTitle}},
        {{"-o", "json", "pr", "view", "4"}, 0, 0, {R"(\u001b]52;c;ZXZpbA==\u0007 \u001b[2J)"}, false},
        {{"pr", "list"}, 0, 0, {"Evil  ]52;c;ZXZpbA==  "}, false},  // the table turns controls into spaces
        {{"pr", "view", "4"}, 0, 0, {"Evil  ]52;c;ZXZpbA==  ", "end invoice gpj.exe\n"}, false},
        {{"pr", "view", "4"}, 422, 1, {}, false, "Error: "},
        {{"-o", "json", "pr", "view", "4"}, 404, 1, {}, false, "Error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back() + " fault " + std::to_string(c.fault));
        if (c.fault != 0) {
            hostileError(c.fault);
        }
        auto r = sb_.run(c.args, env_, std::string());
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        for (const auto& piece : c.outHas) {
            EXPECT_NE(r.out.find(piece), std::string::npos) << r.out;
        }
        if (c.args.back() == "4" && c.args[1] == "diff") {
            EXPECT_EQ(r.out.rfind(diff_, 0), 0u) << "the diff is not byte for byte";
        }
        const bool json = c.args[0] == "-o" && c.args[1] == "json";
        if (!c.outRaw) {
            EXPECT_EQ(rawSequenceIn(r.out, json), "") << r.out;
        }
        if (!c.errHas.empty()) {
            EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(kShownClipboard), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("invoice\\u202egpj.exe"), std::string::npos) << r.err;
        }
        // Standard error is no terminal here: no colour and nothing of the forge's raw.
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        EXPECT_EQ(rawSequenceIn(r.err, json), "") << r.err;  // -o json also makes the logs JSON
        forge_->ResetFaults();
    }
}

TEST_F(TerminalSafety, ATerminalShowsControlCharactersInsteadOfObeyingThem) {
    struct Case {
        std::string args;
        int fault = 0;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"pr diff 4", 0, {"+clipboard " + kShownClipboard + " clear ^[[2J^M"}},
        {"-o csv pr list",
         0,
         {"Evil " + kShownClipboard + " ^[[2J ^[]8;;https://evil.example/^[\\link", "\\u009b31m end",
          "\\u202egpj.exe"}},
        {"pr view 4", 0, {"Evil  ]52;c;ZXZpbA==", "invoice gpj.exe"}},
        {"pr view 4", 500, {"Error: ", kShownClipboard, "\\u202egpj.exe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " fault " + std::to_string(c.fault));
        if (c.fault != 0) {
            hostileError(c.fault);
        }
        Tmux t(sb_);
        ASSERT_TRUE(t.start(c.args, terminalEnv(), true));
        ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
        const std::string screen = t.screen();
        EXPECT_NE(screen.find(c.fault ? "[exit 1]" : "[exit 0]"), std::string::npos) << screen;
        // Lines longer than the terminal wrap: pieces are looked for with the breaks taken out.
        std::string joined = screen;
        std::erase(joined, '\n');
        for (const auto& piece : c.shown) {
            EXPECT_NE(joined.find(piece), std::string::npos) << "missing: " << piece << "\n" << screen;
        }
        EXPECT_EQ(rawSequenceIn(t.raw()), "") << "reached the terminal raw";
        forge_->ResetFaults();
    }
}

// GitHub's device flow shows the forge's one-time code and addresses: shown, never obeyed, and
// only https addresses are offered to the user.
TEST_F(TerminalSafety, DeviceFlowShowsTheForgesTextAndOffersOnlyHttpsAddresses) {
    struct Case {
        std::string name;
        nlohmann::json code;  // fields of the device-code answer
        std::vector<std::string> shown;
        int exit;
    };
    const std::string clipboardCode = "ABCD\x1b]0;pwned\x07-1234\x1b]52;c;ZXZpbA==\x07";
    const Case cases[] = {
        {"a code that retitles the window and writes the clipboard",
         {{"user_code", clipboardCode}, {"interval", 1}},
         {"GitHub OAuth one-time code: ABCD^[]0;pwned^G-1234" + kShownClipboard, "Successfully authenticated"},
         0},
        {"a plain-HTTP verification address",
         {{"verification_uri", "http://127.0.0.1:9/login/device"}},
         {"refusing the device code's verification_uri \"http://127.0.0.1:9/login/device\": not an https address"},
         1},
        {"a direct address for another program",
         {{"verification_uri_complete", "file:///etc/passwd"}},
         {"refusing the device code's verification_uri_complete \"file:///etc/passwd\": not an https address"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            httplib::SSLClient client("127.0.0.1", forge_->port());
            client.set_ca_cert_path(certs_.caFile().c_str());
            auto r =
                client.Post("/login/device/_script", nlohmann::json{{"code", c.code}, {"outcomes", {"success"}}}.dump(),
                            "application/json");
            ASSERT_TRUE(r && r->status == 204);
        }
        Tmux t(sb_);
        ASSERT_TRUE(t.start("auth login --oauth --host " + host_ + " --platform github",
                            {"SSL_CERT_FILE=" + certs_.caFile(), "GIT_CONFIG_NOSYSTEM=1", "NO_COLOR=1"}, true));
        ASSERT_TRUE(t.waitFor("[exit ", std::chrono::milliseconds(15000))) << t.screen();
        const std::string screen = t.screen();
        EXPECT_NE(screen.find("[exit " + std::to_string(c.exit) + "]"), std::string::npos) << screen;
        // Long lines wrap (and lose the space at the break): compared without blanks and breaks.
        auto squeezed = [](std::string text) {
            std::erase_if(text, [](char ch) { return ch == ' ' || ch == '\n'; });
            return text;
        };
        for (const auto& piece : c.shown) {
            EXPECT_NE(squeezed(screen).find(squeezed(piece)), std::string::npos) << "missing: " << piece << "\n"
                                                                                 << screen;
        }
        EXPECT_EQ(rawSequenceIn(t.raw()), "") << "reached the terminal raw";
        EXPECT_EQ(t.display("#{pane_title}").find("pwned"), std::string::npos);
    }
}

// `zil browse` hands the desktop's opener only an http(s) page on the forge's own host: an
// address the forge names for a local file, another protocol, another site or an option of the
// opener never reaches it.
TEST(BrowseTargets, OnlyPagesOnTheForgesHostReachTheOpener) {
    TestCerts certs;
    testing::HttpsServer server(certs);
    std::mutex mu;
    std::string htmlURL;
    server.server().Get("/api/v3/user", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"login":"alice","id":1001,"type":"User"})", "application/json");
    });
    server.server().Get("/api/v3/repos/alice/looking-glass", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu);
        res.set_content(nlohmann::json{{"id", 1},
                                       {"name", "looking-glass"},
                                       {"full_name", "alice/looking-glass"},
                                       {"owner", {{"login", "alice"}}},
                                       {"html_url", htmlURL}}
                            .dump(),
                        "application/json");
    });
    server.Start();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    Sandbox sb;
    for (const auto& args : {std::vector<std::string>{"git", "init", "-q", sb.root().string()},
                             std::vector<std::string>{"git", "-C", sb.root().string(), "remote", "add", "origin",
                                                      "https://" + host + "/alice/looking-glass.git"}}) {
        ProcessOptions git{.argv = args};
        auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), git);
        ASSERT_TRUE(r && r->exitCode == 0);
    }
    fs::create_directories(sb.root() / "home" / ".config" / "zil");
    std::ofstream(sb.root() / "home" / ".config" / "zil" / "config.yaml")
        << "platforms:\n  - host: " << host << "\n    type: github\n    api_url: https://" << host << "/api/v3\n";
    // Stand-ins for the desktop's openers record their arguments.
    const fs::path bin = sb.root() / "bin";
    const fs::path opened = sb.root() / "opened.txt";
    fs::create_directories(bin);
    for (const char* name : {"xdg-open", "browser", "open", "sensible-browser"}) {
        std::ofstream(bin / name) << "#!/bin/sh\nprintf '%s|' \"$@\" >> " << opened.string() << "\necho >> "
                                  << opened.string() << "\n";
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    const std::vector<std::string> env = {
        "SSL_CERT_FILE=" + certs.caFile(), std::string("ZIL_TOKEN=") + FakeForge::kAliceToken,
        "PATH=" + bin.string() + ":/usr/bin:/bin", "BROWSER=" + (bin / "browser").string()};

    struct Case {
        std::string url;
        std::string error;  // empty: opened
    };
    const std::string page = "https://" + host + "/alice/looking-glass";
    const Case cases[] = {
        {"file:///etc/shadow", "Error: refusing to open \"file:///etc/shadow\": the forge named no http(s) address\n"},
        {"smb://evil.example/share",
         "Error: refusing to open \"smb://evil.example/share\": the forge named no http(s) address\n"},
        {"--help", "Error: refusing to open \"--help\": the forge named no http(s) address\n"},
        {"-x", "Error: refusing to open \"-x\": the forge named no http(s) address\n"},
        {"", "Error: refusing to open \"\": the forge named no http(s) address\n"},
        {"https://evil.example/alice/looking-glass",
         "Error: refusing to open \"https://evil.example/alice/looking-glass\": not an address on the forge's host " +
             host + "\n"},
        {"https://127.0.0.1:1/alice/looking-glass",
         "Error: refusing to open \"https://127.0.0.1:1/alice/looking-glass\": not an address on the forge's host " +
             host + "\n"},
        {"https://" + host + "@evil.example/x", "Error: refusing to open \"https://" + host +
                                                    "@evil.example/x\": not an address on the forge's host " + host +
                                                    "\n"},
        {page, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        {
            std::lock_guard lock(mu);
            htmlURL = c.url;
        }
        auto r = sb.run({"browse"}, env);
        EXPECT_EQ(r.exitCode, c.error.empty() ? 0 : 1) << r.err;
        if (!c.error.empty()) {
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        }
    }
    // The opener is started without being waited for: the one page it got arrives a little later.
    for (int i = 0; i < 100 && readFile(opened).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(readFile(opened), page + "|\n");
}

TEST_F(TerminalSafety, ColourReachesStandardErrorOnlyWhereAllowed) {
    const std::string green = "\x1b[32m✓";
    struct Case {
        std::string name;
        std::string args;
        std::string defaults;  // config.yaml's defaults section
        bool coloured;
    };
    const Case cases[] = {
        {"a terminal", "pr list", "", true},
        {"--no-color", "--no-color pr list", "", false},
        {"color: never", "pr list", "defaults:\n  color: never\n", false},
        {"standard error into a file", "pr list 2>" + (sb_.root() / "err.txt").string(), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.defaults);
        Tmux t(sb_);
        ASSERT_TRUE(t.start(c.args, terminalEnv(), true));
        ASSERT_TRUE(t.waitFor("[exit 0]", std::chrono::milliseconds(15000))) << t.screen();
        std::string err = t.raw() + readFile(sb_.root() / "err.txt");
        EXPECT_NE(err.find("Pull requests fetched"), std::string::npos) << err;
        EXPECT_EQ(err.find(green) != std::string::npos, c.coloured) << err;
        if (!c.coloured) {
            EXPECT_EQ(readFile(sb_.root() / "err.txt").find('\x1b'), std::string::npos);
        }
    }
}

TEST_F(TerminalSafety, AResultThatCannotBeWrittenIsAnError) {
    for (const auto& args :
         {std::vector<std::string>{"pr", "list"}, std::vector<std::string>{"-o", "json", "pr", "list"},
          std::vector<std::string>{"-o", "csv", "pr", "list"}, std::vector<std::string>{"pr", "diff", "4"}}) {
        SCOPED_TRACE(args.back());
        auto r = viaShell(R"(exec "$0" "$@" >/dev/full)", args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("Error: write /dev/stdout: no space left on device\n"), std::string::npos) << r.err;
    }
}

TEST_F(TerminalSafety, AClosedPipeEndsZilQuietly) {
    // Standard output is a pipe whose only reader is closed before zil starts: every write
    // fails, whether SIGPIPE is left at its default or ignored by the parent.
    const std::string closedPipe = R"(p=$(mktemp -u) && mkfifo "$p" && exec 4<>"$p" 5>"$p" 4<&- && rm "$p" && )";
    for (const std::string trap : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(trap.empty() ? "default SIGPIPE" : "ignored SIGPIPE");
        auto r = viaShell(trap + closedPipe + R"("$0" "$@" >&5; echo "status=$?" >&2)", {"-q", "pr", "list"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "status=141\n");
    }
}

}  // namespace
}  // namespace zil
