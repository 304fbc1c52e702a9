// What reaches the user's terminal and pipes: control characters a forge puts in titles, diffs and
// error messages are shown on a terminal ("^[") and never obeyed, and stay byte for byte in a pipe;
// colour reaches standard error only where the colour decision allows it; a result that cannot be
// written is an error, a reader that went away ends zil quietly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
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
// retitle the window and start a C1 control sequence (U+009B).
const std::string kHostileTitle =
    "Evil \x1b]52;c;ZXZpbA==\x07 \x1b[2J \x1b]8;;https://evil.example/\x1b\\link\x1b]8;;\x1b\\ \x1b]0;pwned\x07 "
    "\xc2\x9b"
    "31m end";
const std::string kHostileDiffLine = "+clipboard \x1b]52;c;ZXZpbA==\x07 clear \x1b[2J\r";
// What must never reach a terminal as it is.
const std::vector<std::string> kRawSequences = {"\x1b]52;", "\x1b[2J", "\x1b]8;;", "\x1b]0;", "\xc2\x9b"};
// How a terminal shows the clipboard write instead.
const std::string kShownClipboard = "^[]52;c;ZXZpbA==^G";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The first of kRawSequences in text (without its ESC), "" when there is none. JSON escapes as
// JSON does: C0 controls only, so a C1 control is not looked for there.
std::string rawSequenceIn(const std::string& text, bool json = false) {
    for (const auto& seq : kRawSequences) {
        if (json && seq == "\xc2\x9b") {
            continue;
        }
        if (text.find(seq) != std::string::npos) {
            return seq.substr(1);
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
         {"Evil " + kShownClipboard + " ^[[2J ^[]8;;https://evil.example/^[\\link", "\\u009b31m end"}},
        {"pr view 4", 0, {"Evil  ]52;c;ZXZpbA=="}},
        {"pr view 4", 500, {"Error: ", kShownClipboard}},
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
        for (const auto& piece : c.shown) {
            EXPECT_NE(screen.find(piece), std::string::npos) << "missing: " << piece << "\n" << screen;
        }
        EXPECT_EQ(rawSequenceIn(t.raw()), "") << "reached the terminal raw";
        forge_->ResetFaults();
    }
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
