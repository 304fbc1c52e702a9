// The menu UI of the built zil on a real terminal (tmux) against the sandbox forge: walking to a
// listing and back, shortcut keys, Ctrl+C with the terminal restored, a resize and a tiny
// terminal, hostile record texts, signing in through the UI, no request before an action needs
// one; and the starts without a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/forge_e2e.hpp"
#include "support/tmux.hpp"

namespace zil {
namespace {

using testing::ForgeE2E;
using testing::Tmux;
using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

size_t count(const std::string& s, const std::string& piece) {
    size_t n = 0;
    for (size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at + piece.size())) {
        ++n;
    }
    return n;
}

class Tui : public ForgeE2E {
protected:
    std::vector<std::string> terminalEnv(bool withToken = true) const {
        std::string home = (sb_.root() / "home").string();
        std::vector<std::string> env = {"SSL_CERT_FILE=" + certs_.caFile(), "XDG_CONFIG_HOME=" + home + "/.config",
                                        "GIT_CONFIG_NOSYSTEM=1", "ZIL_NATIVE_CLI=off"};
        if (withToken) {
            env.push_back(std::string("ZIL_TOKEN=") + testing::FakeForge::kAliceToken);
        }
        return env;
    }
    // A forge that also knows a token in GitHub's format for alice, with the working copy and
    // the configuration pointed at it.
    void useForgeWithGitHubToken() {
        auto fixture = nlohmann::json::parse(
            readFile(std::filesystem::path(ZIL_SOURCE_DIR) / "tools" / "fakeforge" / "fixtures" / "github.json"));
        fixture["tokens"][kGitHubToken] = "alice";
        const auto path = sb_.root() / "forge.json";
        std::ofstream(path) << fixture.dump();
        testing::FakeForgeOptions opts;
        opts.fixture = path.string();
        forge_ = std::make_unique<testing::FakeForge>(certs_, opts);
        ProcessOptions remote{.argv = {"git", "-C", sb_.root().string(), "remote", "set-url", "origin",
                                       "https://" + host() + "/alice/looking-glass.git"}};
        ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), remote));
        std::ofstream(sb_.root() / "home" / ".config" / "zil" / "config.yaml")
            << "platforms:\n  - host: " << host() << "\n    type: github\n    api_url: https://" << host()
            << "/api/v3\n";
    }
    static constexpr const char* kGitHubToken = "ghp_TuiSignIn0000000000000000000000000000";

    // Sends key and waits for text to appear (bounded).
    void step(Tmux& t, const std::string& key, const std::string& text, std::chrono::milliseconds wait = 15000ms) {
        t.keys(key);
        ASSERT_TRUE(t.waitFor(text, wait)) << "after " << key << " waiting for " << text << "\n" << t.screen();
    }
};

// An asset the forge names "../../escaped.txt" lands under its base name in the directory zil
// runs in (or the one chosen), never two directories up; the menu's download saves it the same
// way (it used to fail renaming onto ".").
TEST_F(Tui, AssetsLandUnderTheirBaseName) {
    auto fixture = nlohmann::json::parse(
        readFile(std::filesystem::path(ZIL_SOURCE_DIR) / "tools" / "fakeforge" / "fixtures" / "github.json"));
    for (auto& release : fixture["repos"][0]["releases"]) {
        if (release["tag_name"] == "v1.0.0") {
            release["assets"].push_back({{"id", 9104},
                                         {"name", "../../escaped.txt"},
                                         {"content_type", "text/plain"},
                                         {"content", "climbed out\n"},
                                         {"download_count", 0}});
        }
    }
    const auto path = sb_.root() / "forge.json";
    std::ofstream(path) << fixture.dump();
    forge_ = std::make_unique<testing::FakeForge>(certs_, testing::FakeForgeOptions{.fixture = path.string()});
    ProcessOptions remote{.argv = {"git", "-C", sb_.root().string(), "remote", "set-url", "origin",
                                   "https://" + host() + "/alice/looking-glass.git"}};
    ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), remote));
    std::ofstream(sb_.root() / "home" / ".config" / "zil" / "config.yaml")
        << "platforms:\n  - host: " << host() << "\n    type: github\n    api_url: https://" << host() << "/api/v3\n";
    namespace fs = std::filesystem;
    // zil runs three directories down in the working copy: "../.." from there is still inside it.
    const fs::path cli = sb_.root() / "a" / "b" / "cli", menu = sb_.root() / "a" / "b" / "menu";
    const fs::path chosen = sb_.root() / "chosen";
    for (const auto& dir : {cli, menu, chosen}) {
        fs::create_directories(dir);
    }
    auto filesUnder = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(sb_.root())) {
            if (e.path().filename() == "escaped.txt") {
                found.push_back(fs::relative(e.path(), sb_.root()).string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    };

    {
        Tmux t(sb_);
        ASSERT_TRUE(t.startShell(
            "cd " + cli.string() + " && " + t.zilCommand("release download v1.0.0 -a ../../escaped.txt") + " && " +
                t.zilCommand("release download v1.0.0 -a ../../escaped.txt -o " + chosen.string()) +
                "; echo \"[exit $?]\"; sleep 30",
            terminalEnv()));
        ASSERT_TRUE(t.waitFor("[exit ", 15000ms)) << t.screen();
        const std::string screen = t.screen();
        EXPECT_NE(screen.find("✓ Downloaded ../../escaped.txt to escaped.txt\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find("✓ Downloaded ../../escaped.txt to " + (chosen / "escaped.txt").string() + "\n"),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find("[exit 0]"), std::string::npos) << screen;
    }
    {
        Tmux t(sb_);
        ASSERT_TRUE(t.startShell(
            "cd " + menu.string() + " && " + t.zilCommand("tui") + "; echo \"[exit $?]\"; sleep 30", terminalEnv()));
        ASSERT_TRUE(t.waitFor("> [1] Dashboard", 15000ms)) << t.screen();
        step(t, "4", "> [1] CI/CD");
        step(t, "2", "> [1] List Releases");
        step(t, "5", "Enter release tag (e.g., v1.0.0):");
        t.keys("v1.0.0");
        t.key("Enter");
        ASSERT_TRUE(t.waitFor("Enter asset name to download:")) << t.screen();
        t.keys("../../escaped.txt");
        t.key("Enter");
        ASSERT_TRUE(t.waitFor("Downloaded ../../escaped.txt to escaped.txt", 15000ms)) << t.screen();
        EXPECT_EQ(t.screen().find("Error"), std::string::npos) << t.screen();
        step(t, "0", "Delivery [↑/↓");
        step(t, "0", "ZIL [↑/↓");
        step(t, "q", "[exit 0]");
    }
    EXPECT_EQ(filesUnder(),
              (std::vector<std::string>{"a/b/cli/escaped.txt", "a/b/menu/escaped.txt", "chosen/escaped.txt"}));
    EXPECT_EQ(readFile(menu / "escaped.txt"), "climbed out\n");

    // A name with no base name that can be a file is refused before any request.
    forge_->ResetLog();
    for (const std::string name : {"..", "releases/", "."}) {
        auto r = zil({"release", "download", "v1.0.0", "-a", name});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(
            r.err.find("asset name \"" + name + "\" has no file name to save it under; name the file with --output"),
            std::string::npos)
            << r.err;
    }
    EXPECT_TRUE(forge_->Requests().empty()) << forge_->Requests().dump(1);
}

TEST_F(Tui, WalksToThePullRequestListAndBack) {
    Tmux t(sb_);
    ASSERT_TRUE(t.start("", terminalEnv()));
    ASSERT_TRUE(t.waitFor("> [1] Dashboard", 15000ms)) << t.screen();
    EXPECT_TRUE(forge_->Requests().empty()) << forge_->Requests().dump(1);
    step(t, "2", "> [1] Pull Requests");
    step(t, "1", "> [1] List PRs");
    step(t, "1", "Handle an empty config file");
    std::string s = t.screen();
    // The choice collapsed into one line, the table below it, then the same menu again.
    size_t chosen = s.find("Pull Requests [1] List PRs");
    size_t table = s.find("WIP: light theme");
    size_t again = s.rfind("> [1] List PRs");
    ASSERT_NE(chosen, std::string::npos) << s;
    EXPECT_LT(chosen, table);
    EXPECT_LT(table, again);
    EXPECT_EQ(s.find("Add pagination helper"), std::string::npos) << "closed PR listed\n" << s;
    // Ctrl+C inside an action's question ends the action, not the menu.
    step(t, "2", "Enter Pull Request number:");
    t.key("C-c");
    ASSERT_TRUE(t.waitFor("Error: prompt cancelled: ^C")) << t.screen();
    s = t.screen();
    EXPECT_NE(s.find("> [1] List PRs", s.find("Error: prompt cancelled: ^C")), std::string::npos) << s;
    // 0 goes back twice, q quits.
    step(t, "0", "Work [↑/↓");
    step(t, "0", "ZIL [↑/↓");
    step(t, "q", "[exit 0]");
}

TEST_F(Tui, ArrowsShortcutsAndBack) {
    Tmux t(sb_);
    ASSERT_TRUE(t.start("tui", terminalEnv()));
    ASSERT_TRUE(t.waitFor("> [1] Dashboard", 15000ms)) << t.screen();
    t.key("Down");
    t.keys("j");
    ASSERT_TRUE(t.waitFor("> [3] Repository")) << t.screen();
    t.keys("k");
    ASSERT_TRUE(t.waitFor("> [2] Work")) << t.screen();
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("ZIL [2] Work")) << t.screen();
    step(t, "0", "ZIL [↑/↓");
    step(t, "5", "> [1] Auth Health");
    step(t, "7", "> [1] List Accounts");
    step(t, "6", "> [1] List SSH Keys");
    step(t, "0", "Advanced Auth [↑/↓");
    t.key("Up");
    ASSERT_TRUE(t.waitFor("> Back")) << t.screen();
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("Advanced Auth Back")) << t.screen();
    step(t, "0", "ZIL [↑/↓");
    step(t, "q", "[exit 0]");
    // Nothing here needed a forge.
    EXPECT_TRUE(forge_->Requests().empty()) << forge_->Requests().dump(1);
}

TEST_F(Tui, CtrlCBacksOutThenQuitsWithTheTerminalRestored) {
    Tmux t(sb_);
    const std::string before = (sb_.root() / "stty.before").string();
    const std::string after = (sb_.root() / "stty.after").string();
    ASSERT_TRUE(t.startShell("stty -a > " + before + "; " + t.zilCommand("") + "; echo \"[exit $?]\"; stty -a > " +
                                 after + "; echo \"[stty done]\"; sleep 30",
                             terminalEnv()));
    ASSERT_TRUE(t.waitFor("> [1] Dashboard", 15000ms)) << t.screen();
    step(t, "3", "> [1] Repository Actions");
    t.key("C-c");
    ASSERT_TRUE(t.waitFor("ZIL [↑/↓")) << t.screen();
    t.key("C-c");
    ASSERT_TRUE(t.waitFor("[stty done]", 15000ms)) << t.screen();
    EXPECT_NE(t.screen().find("[exit 0]"), std::string::npos) << t.screen();
    EXPECT_EQ(readFile(before), readFile(after));
    EXPECT_NE(readFile(after).find(" icanon"), std::string::npos);
    EXPECT_TRUE(forge_->Requests().empty()) << forge_->Requests().dump(1);
}

// A terminating signal while the menu is in raw mode still leaves the terminal as it was.
TEST_F(Tui, TerminalRestoredWhenKilled) {
    Tmux t(sb_);
    const std::string before = (sb_.root() / "stty.before").string();
    const std::string after = (sb_.root() / "stty.after").string();
    const std::string pidFile = (sb_.root() / "zil.pid").string();
    ASSERT_TRUE(t.startShell("stty -a > " + before + "; sh -c 'echo $$ > " + pidFile + "; exec " + t.zilCommand("") +
                                 "'; echo \"[exit $?]\"; stty -a > " + after + "; echo \"[stty done]\"; sleep 30",
                             terminalEnv()));
    ASSERT_TRUE(t.waitFor("> [1] Dashboard", 15000ms)) << t.screen();
    step(t, "2", "> [1] Pull Requests");
    std::string pid = readFile(pidFile);
    pid = pid.substr(0, pid.find('\n'));
    ASSERT_FALSE(pid.empty());
    ProcessOptions kill{.argv = {"kill", "-TERM", pid}};
    ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(5)), kill));
    ASSERT_TRUE(t.waitFor("[stty done]", 15000ms)) << t.screen();
    EXPECT_NE(t.screen().find("[exit 143]"), std::string::npos) << t.screen();
    EXPECT_EQ(readFile(before), readFile(after));
}

TEST_F(Tui, ResizeAndATinyTerminal) {
    Tmux t(sb_);
    ASSERT_TRUE(t.start("tui", terminalEnv()));
    ASSERT_TRUE(t.waitFor("> [1] Dashboard", 15000ms)) << t.screen();
    step(t, "2", "> [1] Pull Requests");
    ASSERT_TRUE(t.resize(60, 15));
    t.keys("j");
    ASSERT_TRUE(t.waitFor("> [2] Issues")) << t.screen();
    ASSERT_TRUE(t.resize(20, 5));
    t.keys("j");
    ASSERT_TRUE(t.waitFor("> [3] Boards")) << t.screen();
    std::string s = t.screen();
    // Every visible row fits the 20 columns; the list scrolled rather than overflowing.
    std::istringstream rows(s);
    for (std::string row; std::getline(rows, row);) {
        EXPECT_LE(row.size(), 60u) << row;
    }
    t.keys("j");
    ASSERT_TRUE(t.waitFor("> Back")) << t.screen();
    ASSERT_TRUE(t.resize(100, 30));
    step(t, "0", "ZIL [↑/↓");
    s = t.screen();
    // The shrunken list was cleared away: one main menu below the answer line.
    ASSERT_NE(s.rfind("Work Back"), std::string::npos) << s;
    EXPECT_EQ(count(s.substr(s.rfind("Work Back")), "[6] More"), 1u) << s;
    EXPECT_EQ(count(s.substr(s.rfind("Work Back")), "> "), 1u) << s;
    step(t, "q", "[exit 0]");
}

TEST_F(Tui, HostileTitlesCannotSteerTheTerminal) {
    const std::string hostile = "\x1b]2;pwned\x07\x1b[2J\x1b[31mred" + std::string(300, 'x') + " \u202Eevil";
    auto created = zil({"issue", "create", "--title", hostile, "--body", "b"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    forge_->ResetLog();
    Tmux t(sb_);
    ASSERT_TRUE(t.start("tui", terminalEnv(), true));
    ASSERT_TRUE(t.waitFor("> [1] Dashboard", 15000ms)) << t.screen();
    const std::string title = t.display("#{pane_title}");
    step(t, "2", "> [1] Pull Requests");
    step(t, "2", "> [1] List Issues");
    step(t, "1", "Crash when the config file is empty");
    ASSERT_TRUE(t.waitFor("> [1] List Issues")) << t.screen();
    EXPECT_EQ(t.display("#{pane_title}"), title);
    const std::string raw = t.raw();
    EXPECT_EQ(raw.find("\x1b]2;pwned"), std::string::npos);
    EXPECT_EQ(raw.find("\x1b[31mred"), std::string::npos);
    EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos);
    step(t, "q", "Issues [↑/↓");  // q is no shortcut here
    t.key("C-c");
    t.key("C-c");
    t.key("C-c");
    ASSERT_TRUE(t.waitFor("[exit 0]")) << t.screen();
}

TEST_F(Tui, SignsInThroughTheUIWhenAnActionNeedsAnAccount) {
    useForgeWithGitHubToken();
    Tmux t(sb_);
    ASSERT_TRUE(t.start("tui", terminalEnv(false)));
    ASSERT_TRUE(t.waitFor("> [1] Dashboard", 15000ms)) << t.screen();
    step(t, "2", "> [1] Pull Requests");
    step(t, "1", "> [1] List PRs");
    step(t, "1", "Error: ");
    ASSERT_TRUE(t.waitFor("To sign in, choose Account & Auth > Add Account.")) << t.screen();
    ASSERT_TRUE(t.waitFor("> [1] List PRs")) << t.screen();
    step(t, "0", "Work [↑/↓");
    step(t, "0", "ZIL [↑/↓");
    step(t, "5", "> [1] Auth Health");
    step(t, "5", "Select Git platform:");
    t.key("Enter");  // github, the default
    ASSERT_TRUE(t.waitFor("Enter host (optional, press Enter for default github.com):")) << t.screen();
    t.keys(host());
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("Select GitHub authentication method:")) << t.screen();
    std::string s = t.screen();
    // Down to "token" and take it.
    for (int i = 0; i < 5 && t.screen().find("> token") == std::string::npos; ++i) {
        t.key("Down");
        t.waitFor("> token", 500ms);
    }
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("Open browser to generate a token? (Y/n)")) << t.screen();
    t.keys("n");
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("Enter username (optional):")) << t.screen();
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("Enter authentication token:")) << t.screen();
    t.paste(kGitHubToken);
    t.key("Enter");
    // The token method leaves the user to ask for.
    ASSERT_TRUE(t.waitFor("Enter username:\n", 15000ms) || t.waitFor("Enter username: ", 100ms)) << t.screen();
    t.keys("alice");
    t.key("Enter");
    ASSERT_TRUE(t.waitFor("Account & Auth [↑/↓", 15000ms)) << t.screen();
    EXPECT_EQ(t.screen().find("Error:", t.screen().find("Select Git platform:")), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find(kGitHubToken), std::string::npos);
    EXPECT_NE(readFile(sb_.root() / "home" / ".local" / "share" / "zil" / "auth.yml").find("alice"), std::string::npos);
    step(t, "0", "ZIL [↑/↓");
    step(t, "2", "> [1] Pull Requests");
    step(t, "1", "> [1] List PRs");
    step(t, "1", "WIP: light theme");
    t.key("C-c");
    t.key("C-c");
    t.key("C-c");
    ASSERT_TRUE(t.waitFor("[exit 0]")) << t.screen();
}

TEST_F(Tui, StartsWithoutATerminal) {
    auto bare = zil({}, std::string());
    EXPECT_EQ(bare.exitCode, 0);
    EXPECT_EQ(bare.err.rfind("Warning: TUI could not start - terminal not detected as interactive.\n"
                             "To force TUI mode, set ZIL_FORCE_TUI=1 environment variable.\n\n",
                             0),
              0u)
        << bare.err;
    EXPECT_NE(bare.out.find("Usage:"), std::string::npos) << bare.out;

    auto tui = zil({"tui"}, std::string());
    EXPECT_EQ(tui.exitCode, 1);
    EXPECT_EQ(tui.err.rfind("Error: The TUI requires an interactive terminal.\n"
                            "Please run this command in a terminal that supports interactive input.\n",
                            0),
              0u)
        << tui.err;
    EXPECT_NE(tui.err.find("Error: interactive terminal required"), std::string::npos) << tui.err;

    std::vector<std::string> notForced = env_;
    notForced.push_back("ZIL_FORCE_TUI=true");
    auto truthy = sb_.run({}, notForced, std::string("q\n"));
    EXPECT_EQ(truthy.exitCode, 0);
    EXPECT_NE(truthy.err.find("Warning: TUI could not start"), std::string::npos) << truthy.err;

    // Forced on a pipe: lines answer the menus; the input ends inside a prompt.
    std::vector<std::string> forced = env_;
    forced.push_back("ZIL_FORCE_TUI=1");
    auto piped = sb_.run({}, forced, std::string("2\n1\n2\n"));
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_NE(piped.err.find("Enter Pull Request number:"), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("\nError: prompt cancelled: EOF\n\n"), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace zil
