// zil board, zil worker run and zil project, built, in a working copy of the sandbox forge: GitLab
// issue boards over REST (the forge's GitLab kind), GitHub projects through a stand-in gh that
// records its arguments and environment (the token only as a hash) and prints what a row gives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fakeforge_launcher.hpp"
#include "support/https_server.hpp"
#include "support/zil_runner.hpp"

extern char** environ;

namespace zil {
namespace {

namespace fs = std::filesystem;
using testing::FakeForge;

// The slash in the project path is percent-encoded so that it stays one path segment, as GitLab's
// REST API expects. There is no /api/v4 in front because gitlabCalls strips it; code that talks to
// the forge directly has to add it.
const std::string kProject = "/projects/alice%2Flooking-glass";

// The separator is added only once s holds text, so empty strings at the front of args leave no
// trace in the result.
std::string join(const std::vector<std::string>& args, const char* sep = " ") {
    std::string s;
    for (const auto& a : args) {
        s += (s.empty() ? "" : sep) + a;
    }
    return s;
}

// A file that does not exist reads as an empty string rather than an error. The polling loop in
// the interrupt test and ghCalls both rely on this, since their files may not have been written
// yet.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first 16 hex digits of the SHA-256 of text (handed over on standard input, never in argv).
std::string hashOf(const std::string& text) {
    ProcessOptions opts{.argv = {"sha256sum"}, .stdinText = text};
    auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), opts);
    return r ? r->out.substr(0, 16) : "";
}

// One command line: its standard output (exactly, or pieces), a pattern for standard error and
// the exit status.
struct Row {
    std::vector<std::string> args;
    // A single "" demands empty standard output, while an empty vector checks nothing. A lone
    // piece is always compared as the whole output, so a partial match needs at least two pieces;
    // their order is not checked.
    std::vector<std::string> out;  // one element: the exact output; more: pieces it holds
    // An unanchored regular expression, so literal parentheses and dots need escaping. Left empty,
    // standard error is not checked against a pattern.
    std::string err = "";
    int exit = 0;
    // GitLab: the requests but the token check, "METHOD /path?query body", each matched on its
    // start; GitHub: the gh runs. In order; {"*"}: not checked.
    std::vector<std::string> calls = {"*"};
};

// A working copy whose origin is the forge's alice/looking-glass; the config names the forge kind.
class BoardsE2E : public ::testing::Test {
protected:
    // Has to run before host(), web() or zil() is used, since the port comes from the forge
    // created here. A failed ASSERT leaves only this function, so the caller's SetUp goes on, but
    // gtest then skips the test body.
    void start(const std::string& kind) {
        forge_ = std::make_unique<FakeForge>(certs_, testing::FakeForgeOptions{.kind = kind});
        const auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
        ASSERT_TRUE(RunProcess(ctx, {.argv = {"git", "init", "-q", sb_.root().string()}}));
        // The origin URL carries the forge's host and port, which is the same text as the host
        // entry written to config.yaml below. That is how a command run in this directory can be
        // matched to the platform type.
        ASSERT_TRUE(RunProcess(ctx, {.argv = {"git", "-C", sb_.root().string(), "remote", "add", "origin",
                                              "https://" + host() + "/alice/looking-glass.git"}}));
        // The same directory that the interrupt test passes as ZIL_CONFIG_DIR when it starts the
        // program without the sandbox's help.
        auto configDir = sb_.root() / "home" / ".config" / "zil";
        fs::create_directories(configDir);
        std::ofstream cfg(configDir / "config.yaml");
        cfg << "platforms:\n  - host: " << host() << "\n    type: " << kind << "\n";
        if (kind == "github") {
            cfg << "    api_url: https://" << host() << "/api/v3\n";
        }
        env_ = {"SSL_CERT_FILE=" + certs_.caFile(), "ZIL_NATIVE_CLI=off",
                std::string(kind == "gitlab" ? "GITLAB_TOKEN=" : "ZIL_TOKEN=") + FakeForge::kAliceToken};
    }

    // Dereferences forge_, so it is valid only after start has created the forge.
    std::string host() const { return "127.0.0.1:" + std::to_string(forge_->port()); }
    std::string web() const { return "https://" + host(); }

    ProcessResult zil(const std::vector<std::string>& args, std::string stdinText = "") const {
        return sb_.run(args, env_, stdinText);
    }

    // Runs each row against the same forge; checkCalls checks the row's calls.
    template <class CheckCalls>
    void run(const std::vector<Row>& rows, CheckCalls checkCalls) {
        // Forge state is not reset between rows: a card moved by one row is in its new lane for
        // the next. Reordering or inserting rows can therefore change what later rows should
        // expect.
        for (const auto& row : rows) {
            SCOPED_TRACE("zil " + join(row.args));
            // Clears the request log, not the forge's data, so that the calls checked below belong
            // to this row alone.
            forge_->ResetLog();
            auto r = zil(row.args);
            // EXPECT rather than ASSERT, so one failing row does not hide the results of those
            // after it; SCOPED_TRACE names the command line in each failure message.
            EXPECT_EQ(r.exitCode, row.exit) << r.err;
            if (row.out.size() == 1) {
                EXPECT_EQ(r.out, row.out.front());
            } else {
                for (const auto& piece : row.out) {
                    EXPECT_NE(r.out.find(piece), std::string::npos) << "missing: " << piece << "\nin:\n" << r.out;
                }
            }
            if (!row.err.empty()) {
                EXPECT_TRUE(std::regex_search(r.err, std::regex(row.err))) << "pattern: " << row.err << "\nin:\n"
                                                                           << r.err;
            }
            // Checked for each row whatever it expects: the token must not show up in either
            // output stream, error messages included.
            EXPECT_EQ((r.out + r.err).find(FakeForge::kAliceToken), std::string::npos);
            checkCalls(row);
        }
    }

    // The requests of the last command below /api/v4 but the token check, as "METHOD /path?query".
    std::vector<std::string> gitlabCalls() const {
        // Turns the forge's log into comparable lines, for example `PUT
        // /projects/alice%2Flooking-glass/issues/6
        // {"add_labels":"enhancement","remove_labels":"bug"}`. The query follows a "?" and the
        // body a space, and both are left out when empty.
        std::vector<std::string> out;
        for (const auto& e : forge_->Requests()) {
            std::string path = e["path"].get<std::string>();
            // "/api/v4" is 7 characters, so substr(7) keeps the slash that follows: "/api/v4/user"
            // becomes "/user", which is the form the token check below is recognised by.
            if (path.rfind("/api/v4/", 0) == 0) {
                path = path.substr(7);
            }
            if (path == "/user") {
                continue;
            }
            std::string query = e["query"].get<std::string>();
            std::string body = e["body"].get<std::string>();
            out.push_back(e["method"].get<std::string>() + " " + path + (query.empty() ? "" : "?" + query) +
                          (body.empty() ? "" : " " + body));
        }
        return out;
    }

    // Members are destroyed in reverse order, so the forge goes away before the sandbox and the
    // certificates it was started with.
    testing::TestCerts certs_;
    testing::Sandbox sb_;
    std::unique_ptr<FakeForge> forge_;
    std::vector<std::string> env_;
};

class GitLabBoards : public BoardsE2E {
protected:
    void SetUp() override { start("gitlab"); }
    // Every request of the row, in order, is exactly the row's calls (bodies and queries included
    // where the row writes them; a call without "?" or body matches on method and path).
    void runRows(const std::vector<Row>& rows) {
        run(rows, [&](const Row& row) {
            // A row that leaves calls out keeps the default {"*"} and is skipped here. A row that
            // writes {} gets an empty vector instead, which demands that nothing but the token
            // check was sent.
            if (row.calls == std::vector<std::string>{"*"}) {
                return;
            }
            auto got = gitlabCalls();
            // The sizes must agree before the loop indexes row.calls. ASSERT returns from this
            // lambda only, so the remaining rows still run.
            ASSERT_EQ(got.size(), row.calls.size()) << join(got, "\n");
            for (size_t i = 0; i < got.size(); ++i) {
                // rfind at position 0 is a prefix test: an expected "...labels=bug" also accepts
                // further query parameters after it. A longer path would pass as well, so write as
                // much of the request as the row means to pin down.
                EXPECT_EQ(got[i].rfind(row.calls[i], 0), 0u) << "call " << i << ": " << got[i];
            }
        });
    }
};

TEST_F(GitLabBoards, CommandsRequestsAndOutput) {
    const std::string boards = kProject + "/boards";
    // Ends right after "labels=", so that a row completes it with the lane's label, as in issues +
    // "bug".
    const std::string issues = "GET " + kProject + "/issues?state=opened&labels=";
    // The first 6 is the item id and the second the issue number; for GitLab cards they are the
    // same number.
    const std::string item6 =
        "6 #6 Colors are wrong on light terminals [bug]\n  " + web() + "/alice/looking-glass/-/issues/6\n";
    // The rows tell one story. Card 6 moves from bug to enhancement, then next moves card 1 the
    // same way, so the later status:bug query lists nothing and next fails with status 1. Case
    // counts differently in two places: the query status:Enhancement finds the enhancement lane,
    // while move --status Enhancement is refused because no lane has exactly that name.
    runRows({
        {{"board", "list"}, {"#501 Development\n#502 People\n"}, "", 0, {"GET " + boards}},
        {{"board", "view", "501"},
         {"Board #501\nName: Development\nLists:\n  601 bug\n  602 enhancement\n  603 v1.0\n  604 bob\n"},
         "",
         0,
         {"GET " + boards + "/501"}},
        {{"board", "view", "502", "-o", "json"},
         {"\"list_type\": \"assignee\"", "\"name\": \"alice\"", "\"list_type\": \"milestone\"", "\"name\": \"v0.9\"",
          "\"platform\": \"gitlab\""}},
        // One issue listing per label lane, in lane order; assignee and milestone lanes hold no cards.
        {{"board", "items", "501"},
         {"6 #6", "1 #1 Crash when the config file is empty [bug]\n",
          "7 #7 Add a --json flag to every list command [enhancement]\n",
          "2 #2 Support pagination for long lists [enhancement]\n"},
         "",
         0,
         {"GET " + boards + "/501/lists", issues + "bug", issues + "enhancement"}},
        {{"board", "items", "501", "--query", "status:Enhancement #7", "-L", "5"},
         {"7 #7 Add a --json flag to every list command [enhancement]\n  " + web() +
          "/alice/looking-glass/-/issues/7\n"}},
        {{"board", "items", "501", "--query", "status:\"enhancement\" pagination"},
         {"2 #2 Support pagination for long lists [enhancement]\n  " + web() + "/alice/looking-glass/-/issues/2\n"}},
        {{"board", "items", "501", "-L", "1"}, {item6}},
        {{"board", "items", "501", "--query", "#07"}, {"No board items found.\n"}},
        {{"board", "next", "501"},
         {"Selected item: 6\nIssue: #6\nTitle: Colors are wrong on light terminals\nLane: bug\nURL: " + web() +
          "/alice/looking-glass/-/issues/6\n"}},
        // A move by lane name swaps the lane labels in one update; nothing but the label moves.
        {{"board", "move", "501", "--item-id", "6", "--status", "enhancement"},
         {"✓ Moved item 6\n"},
         "",
         0,
         {"GET " + boards + "/501/lists", "GET " + boards + "/501/lists/602", "GET " + kProject + "/issues/6",
          "PUT " + kProject + "/issues/6 {\"add_labels\":\"enhancement\",\"remove_labels\":\"bug\"}"}},
        {{"board", "next", "501", "--query", "status:bug", "--list-id", "602"},
         {"Selected item: 1\n", "Lane: bug\n"},
         "",
         0,
         {"GET " + boards + "/501/lists", issues + "bug", issues + "enhancement", "GET " + boards + "/501/lists/602",
          "GET " + kProject + "/issues/1", "GET " + boards + "/501/lists",
          "PUT " + kProject + "/issues/1 {\"add_labels\":\"enhancement\",\"remove_labels\":\"bug\"}"}},
        {{"board", "items", "501", "--query", "status:bug"}, {"No board items found.\n"}},
        {{"board", "next", "501", "--query", "status:bug"}, {""}, "Error: no matching board items found\n", 1},
        // Add-issue puts the issue in the first label lane; its other labels stay.
        {{"board", "add-issue", "501", "--issue", "3"},
         {"✓ Added issue #3 to board 501\n"},
         "",
         0,
         {"GET " + boards + "/501/lists", "GET " + boards + "/501/lists/601", "GET " + kProject + "/issues/3",
          "PUT " + kProject + "/issues/3 {\"add_labels\":\"bug\",\"remove_labels\":\"\"}"}},
        {{"issue", "view", "3", "-o", "json"}, {"\"name\": \"bug\"", "\"name\": \"documentation\""}},
        // Refusals: lanes that are no label, boards without label lanes, ids that are no numbers
        // (no request for those).
        {{"board", "move", "501", "--item-id", "7", "--list-id", "603"},
         {""},
         "Error: GitLab does not support moving cards to non-label board lists\n",
         1,
         {"GET " + boards + "/501/lists/603"}},
        {{"board", "add-issue", "502", "--issue", "2"},
         {""},
         "Error: GitLab does not support board add-issue without a label-backed lane\n",
         1,
         {"GET " + boards + "/502/lists"}},
        {{"board", "view", "abc"}, {""}, "Error: invalid board id \"abc\"\n", 1, {}},
        {{"board", "items", "5x1"}, {""}, "Error: invalid board id \"5x1\"\n", 1, {}},
        {{"board", "move", "501", "--item-id", "x7", "--status", "bug"},
         {""},
         "Error: invalid issue/item id \"x7\"\n",
         1,
         {}},
        {{"board", "move", "501", "--item-id", "7", "--list-id", "60two"},
         {""},
         "Error: invalid target list id \"60two\"\n",
         1,
         {}},
        {{"board", "move", "501", "--item-id", "7"}, {""}, "Error: target list id or status is required\n", 1, {}},
        {{"board", "move", "501", "--item-id", "7", "--status", "Enhancement"},
         {""},
         "Error: board lane \"Enhancement\" not found\n",
         1,
         {"GET " + boards + "/501/lists"}},
        {{"board", "view", "999"}, {""}, "404 Board Not Found", 1, {"GET " + boards + "/999"}},
        {{"project", "items", "1"}, {""}, "project commands outside GitHub is not supported", 1, {}},
        {{"board", "list", "--platform", "bitbucket"}, {""}, "Error: Bitbucket does not support board\n", 1, {}},
        {{"worker", "run", "--platform", "gitea", "--board", "501"},
         {""},
         "Error: Gitea does not support board\n",
         1,
         {}},
        {{"worker", "run"}, {""}, "required flag\\(s\\) \"board\" not set", 1, {}},
    });
}

// An issue carrying the labels of several lanes leaves all but the target's in one update, with the
// board's lanes fetched once for the whole move.
TEST_F(GitLabBoards, MoveFetchesTheLanesOnce) {
    // Gives issue 2 the labels of two lanes of board 501, plus documentation, which is no lane of
    // that board.
    ASSERT_EQ(zil({"issue", "labels", "2", "bug", "enhancement", "documentation"}).exitCode, 0);
    // The labelling above sent requests of its own; without this reset they would appear in the
    // exact list compared below.
    forge_->ResetLog();
    auto r = zil({"board", "move", "501", "--item-id", "2", "--list-id", "601"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compared whole, not by prefix as in runRows. Of the three labels only enhancement is
    // removed: bug is the target's own label, and documentation belongs to no lane and so must
    // stay.
    EXPECT_EQ(gitlabCalls(),
              (std::vector<std::string>{
                  "GET " + kProject + "/boards/501/lists/601", "GET " + kProject + "/issues/2",
                  "GET " + kProject + "/boards/501/lists",
                  "PUT " + kProject + "/issues/2 {\"add_labels\":\"bug\",\"remove_labels\":\"enhancement\"}"}));
}

// Without a query, board next and the worker pass over cards in a lane labelled done (any case).
TEST_F(GitLabBoards, NextSkipsTheDoneLane) {
    // The test talks to the forge itself here, to create a label and a board lane as set-up. The
    // client needs the test CA for the certificate and sends the token in GitLab's PRIVATE-TOKEN
    // header.
    httplib::SSLClient c("127.0.0.1", forge_->port());
    c.set_ca_cert_path(certs_.caFile().c_str());
    httplib::Headers auth{{"PRIVATE-TOKEN", FakeForge::kAliceToken}};
    auto label = c.Post(("/api/v4" + kProject + "/labels").c_str(), auth, R"({"name":"DONE","color":"#00ff00"})",
                        "application/json");
    // The result is tested before its status because httplib returns an empty result when the
    // request itself fails.
    ASSERT_TRUE(label && label->status == 201);
    // The forge assigns the id, so the lane request below uses the one from the reply instead of a
    // fixed number.
    const auto id = nlohmann::json::parse(label->body)["id"].get<int64_t>();
    // Board 502 gets a label lane, labelled in capitals.
    ASSERT_EQ(c.Post(("/api/v4" + kProject + "/boards/502/lists").c_str(), auth,
                     nlohmann::json{{"label_id", id}}.dump(), "application/json")
                  ->status,
              201);
    ASSERT_EQ(
        c.Post(("/api/v4" + kProject + "/boards/502/lists").c_str(), auth, R"({"label_id":5101})", "application/json")
            ->status,
        400);  // no such label: refused
    // Issue 7 gets into the lane through its label alone, since a label lane shows the issues that
    // carry its label. Issue 1 below gets there through add-issue, which works on board 502 now
    // that it has a label lane.
    ASSERT_EQ(zil({"issue", "labels", "7", "DONE"}).exitCode, 0);
    ASSERT_EQ(zil({"board", "add-issue", "502", "--issue", "1"}).exitCode, 0);  // into DONE too

    // Shows that both cards are on the board and that board items does list them. Without this
    // check, the failure of board next below could just as well mean an empty board.
    auto items = zil({"board", "items", "502"});
    EXPECT_EQ(items.out, "7 #7 Add a --json flag to every list command [DONE]\n  " + web() +
                             "/alice/looking-glass/-/issues/7\n1 #1 Crash when the config file is empty [DONE]\n  " +
                             web() + "/alice/looking-glass/-/issues/1\n");
    // The lane is named DONE in capitals, so passing it over takes a comparison that ignores case.
    // With both cards skipped nothing is left, which is an error with status 1 for this command.
    auto next = zil({"board", "next", "502"});
    EXPECT_EQ(next.exitCode, 1);
    EXPECT_NE(next.err.find("Error: no matching board items found\n"), std::string::npos) << next.err;
    // The worker takes an empty board as the end of its work.
    auto worker = zil({"worker", "run", "--board", "502", "--iterations", "3", "--interval", "1ms"});
    EXPECT_EQ(worker.exitCode, 0) << worker.err;
    EXPECT_EQ(worker.out, "");
}

// The worker moves, comments on and closes each selected issue until the board's lane is empty.
TEST_F(GitLabBoards, WorkerProcessesItemsUntilTheLaneIsEmpty) {
    // Each move takes the card out of the status:bug selection, so the next iteration finds the
    // next one. Two cards, 6 and 1, are in the lane, so the worker ends after them although 5
    // iterations are allowed. The printed lane is the one moved to, not the one the card was found
    // in.
    auto r = zil({"worker", "run", "--board", "501", "--query", "status:bug", "--status", "enhancement", "--iterations",
                  "5", "--interval", "1ms", "--comment", "Picked up by the worker", "--close-issue"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "Selected item: 6\nIssue: #6\nTitle: Colors are wrong on light terminals\nLane: enhancement\nURL: " + web() +
            "/alice/looking-glass/-/issues/6\nSelected item: 1\nIssue: #1\nTitle: Crash when the "
            "config file is empty\nLane: enhancement\nURL: " +
            web() + "/alice/looking-glass/-/issues/1\n");
    // Reads the issues back through separate commands, so the move, the closing and the comment
    // are confirmed from the forge's state and not from the worker's own output.
    for (const char* n : {"1", "6"}) {
        auto view = zil({"issue", "view", n, "-o", "json"});
        EXPECT_NE(view.out.find("\"State\": \"closed\""), std::string::npos) << view.out;
        EXPECT_NE(view.out.find("\"name\": \"enhancement\""), std::string::npos) << view.out;
        EXPECT_EQ(view.out.find("\"name\": \"bug\""), std::string::npos) << view.out;
        EXPECT_NE(zil({"issue", "comments", n}).out.find("Picked up by the worker"), std::string::npos);
    }
    // A dry run changes nothing and shows the lane the card is in.
    forge_->ResetLog();
    // Issues 6 and 1 are closed by now and the lanes list opened issues only, so the first card is
    // 7 in enhancement. Its status must still read enhancement although --status asks for bug,
    // because no move is made.
    auto dry = zil({"worker", "run", "--board", "501", "--status", "bug", "--dry-run", "--comment", "x",
                    "--close-issue", "-o", "json"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("\"id\": \"7\""), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("\"status\": \"enhancement\""), std::string::npos) << dry.out;
    // Anything but a GET would mean that the dry run tried to move, comment on or close the issue.
    for (const auto& call : gitlabCalls()) {
        EXPECT_EQ(call.rfind("GET ", 0), 0u) << call;
    }
}

// Ctrl+C during the worker's hour-long wait ends it at once with status 1 and the context's error.
TEST_F(GitLabBoards, InterruptEndsTheWorkerPromptly) {
    // Output goes to files because the test has to read it while the worker is still running;
    // zil() hands back its result only once the command has ended.
    const fs::path out = sb_.root() / "worker.out";
    const fs::path err = sb_.root() / "worker.err";
    std::string bin = std::string(std::getenv("ZIL_BIN_DIR") ? std::getenv("ZIL_BIN_DIR") : ".") + "/zil";
    // With 1000 iterations an hour apart the worker does not end by itself within the test, so a
    // prompt end can be put down to the signal.
    std::vector<std::string> args{bin, "worker", "run", "--board", "501", "--iterations", "1000", "--interval", "1h"};
    std::string home = (sb_.root() / "home").string();
    // posix_spawn passes on exactly this environment and nothing of the test's own. HOME and the
    // git settings point into the sandbox, which keeps the configuration of whoever runs the tests
    // out of it.
    std::vector<std::string> env{"HOME=" + home,
                                 "ZIL_CONFIG_DIR=" + home + "/.config/zil",
                                 "ZIL_DATA_DIR=" + home + "/.local/share/zil",
                                 "GIT_CONFIG_GLOBAL=" + home + "/.gitconfig",
                                 "GIT_CONFIG_NOSYSTEM=1",
                                 "PATH=" + std::string(std::getenv("PATH"))};
    // Adds the CA file and the token that start prepared; the worker needs both to reach the
    // forge.
    env.insert(env.end(), env_.begin(), env_.end());
    // These hold pointers into the strings of args and env, so neither vector may change until the
    // process has been spawned. Both arrays need a closing null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Starts the worker inside the working copy, where the origin remote tells it which project
    // the board belongs to. The call is a non-portable extension, as the _np suffix says.
    posix_spawn_file_actions_addchdir_np(&files, sb_.root().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec, and a shell may start background jobs with
    // SIGINT ignored. Resetting it to the default in the child keeps the result independent of how
    // the tests were launched.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn returns the error number itself and 0 on success, so the result is compared with
    // 0.
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &files, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);

    // The first item is printed, then the worker waits its hour.
    bool printed = false;
    // Waits up to 15 s (300 times 50 ms). "URL: " starts the last line of an item's output, so
    // once it is there the first item has been handled and the signal does not land during
    // start-up.
    for (int i = 0; i < 300 && !printed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        printed = readFile(out).find("URL: ") != std::string::npos;
    }
    // EXPECT and not ASSERT: returning here would leave the worker running, so the test goes on to
    // signal and reap it even when nothing was printed.
    EXPECT_TRUE(printed) << readFile(err);
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child is running and its pid once it has ended.
    // 200 tries of 25 ms give the 5 s named in the message below.
    for (int i = 0; i < 200 && done == 0; ++i) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // Kills and reaps the worker before failing, so that no hour-long process or zombie outlives
    // the test.
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the worker did not end within 5 s of SIGINT";
    }
    // Stricter than the 5 s loop above: a worker that ends after 4 s is reaped normally but still
    // counts as too slow.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    // Being killed by SIGINT would also end the process quickly. Only a normal exit shows that the
    // worker caught the signal and stopped by itself, and WEXITSTATUS has a meaning only in that
    // case.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readFile(err).find("Error: context canceled\n"), std::string::npos) << readFile(err);
    // Position 0 means that the item is the very first output, with nothing printed before it.
    EXPECT_EQ(readFile(out).find("Selected item: 6\n"), 0u) << readFile(out);
}

// A stand-in gh: records each run (arguments joined by "|", GH_HOST and a hash of GH_TOKEN) and
// answers from files named after the subcommand: <sub>.out, <sub>.err, <sub>.rc.
class GitHubBoards : public BoardsE2E {
protected:
    // start comes first because it replaces env_ and creates the forge. The answers set here are
    // defaults that a test can overwrite one by one.
    void SetUp() override {
        start("github");
        bin_ = sb_.root() / "stand-in-bin";
        fs::create_directories(bin_);
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable. A --version call is answered before anything is recorded
        // and so never shows up in calls. For other runs $2 picks the answer files: `gh project
        // item-list` prints item-list.err and item-list.out and exits with item-list.rc, or 0
        // without one. A GH_ENTERPRISE_TOKEN unlike GH_TOKEN is marked in the record, which makes
        // the comparison with the expected line fail.
        std::ofstream(bin_ / "gh")
            << "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "if [ \"$1\" = --version ]; then [ -f \"$d/broken\" ] && exit 1; echo 'gh version 2.40.0'; exit 0; fi\n"
               "tok=none\n"
               "[ -n \"$GH_TOKEN\" ] && tok=$(printf %s \"$GH_TOKEN\" | sha256sum | cut -c1-16)\n"
               "[ \"$GH_ENTERPRISE_TOKEN\" = \"$GH_TOKEN\" ] || tok=\"$tok (GH_ENTERPRISE_TOKEN differs)\"\n"
               "printf '%s|' \"$@\" >> \"$d/calls\"\n"
               "printf ' GH_HOST=%s GH_TOKEN=%s\\n' \"$GH_HOST\" \"$tok\" >> \"$d/calls\"\n"
               "[ -f \"$d/$2.err\" ] && cat \"$d/$2.err\" >&2\n"
               "[ -f \"$d/$2.out\" ] && cat \"$d/$2.out\"\n"
               "exit $(cat \"$d/$2.rc\" 2>/dev/null || echo 0)\n";
        ::chmod((bin_ / "gh").c_str(), 0755);
        env_.push_back("PATH=" + bin_.string() + ":/usr/bin:/bin");
        // The second project has a number written as 2.0 and no url; it must still come out as "#2
        // Bugs".
        answer("list",
               R"([{"id":"PVT_1","number":1,"title":"Roadmap","url":"https://github.com/users/alice/projects/1"},
                          {"id":"PVT_2","number":2.0,"title":"Bugs"}])");
        answer("view",
               R"({"id":"PVT_1","number":1,"title":"Roadmap","url":"https://github.com/users/alice/projects/1"})");
        // The two items differ on purpose. PVTI_a has a blank title, an empty type and its status
        // as an object, so its title and number must come from content. PVTI_b has its status as
        // plain text and no content, which gives it the number 0.
        answer("item-list", R"([{"id":"PVTI_a","title":" ","status":{"name":"Todo"},"type":"",
            "content":{"title":"Crash when the config file is empty","number":1,"type":"Issue",
                       "url":"https://github.com/alice/looking-glass/issues/1"}},
           {"id":"PVTI_b","title":"Draft idea","status":"In Progress","type":"DraftIssue"}])");
        // The field is named "status" in lower case and its options hold a bare string between two
        // objects. The lookup has to find the field regardless of case and step over the entry
        // that is no object.
        answer("field-list", R"([{"id":"F_title","name":"Title","options":[]},
           {"id":"F_status","name":"status","options":[{"id":"O_todo","name":"Todo"},"junk",{"id":"O_done","name":"Done"}]}])");
        answer("item-add", "");
        answer("item-edit", "");
    }

    // Writes all three files each time, so a plain answer(sub, out) also clears an exit status or
    // error text set earlier. An answer stays in force for later rows until it is replaced.
    void answer(const std::string& sub, const std::string& out, int rc = 0, const std::string& err = "") const {
        std::ofstream(bin_ / (sub + ".out")) << out;
        std::ofstream(bin_ / (sub + ".rc")) << rc;
        std::ofstream(bin_ / (sub + ".err")) << err;
    }

    // Reading also empties the record, so a second call returns only what ran in between. If gh
    // was not run there is no file: the result is empty and the removal does nothing.
    std::vector<std::string> ghCalls() const {
        std::vector<std::string> out;
        std::istringstream in(readFile(bin_ / "calls"));
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        fs::remove(bin_ / "calls");
        return out;
    }

    // A row whose calls are {"*"} does not check them.
    void runRows(const std::vector<Row>& rows) {
        run(rows, [&](const Row& row) {
            // Fetched even when the row does not check its calls: the forge's ResetLog does not
            // touch this record, and leftover lines would be counted against the next row.
            auto calls = ghCalls();
            if (row.calls != std::vector<std::string>{"*"}) {
                // Whole lines are compared here, unlike the prefix match for GitLab, so a changed
                // or additional gh argument fails the row.
                EXPECT_EQ(calls, row.calls);
            }
        });
    }

    fs::path bin_;
};

TEST_F(GitHubBoards, BoardCommandsRunGhProject) {
    // Begins with a space because the script ends each argument with "|" and then prints "
    // GH_HOST=". A complete line reads `project|view|1|--owner|alice|--format|json| GH_HOST=...`.
    const std::string env = " GH_HOST=" + host() + " GH_TOKEN=" + hashOf(FakeForge::kAliceToken);
    const std::string view = "project|view|1|--owner|alice|--format|json|" + env;
    // A move takes three runs: view gives the project id PVT_1, field-list turns "done" into field
    // F_status and option O_done, and item-edit uses all three ids. An unknown status such as
    // Blocked stops after field-list, before anything is edited. The lane is printed as typed,
    // "done", not as the option is spelled.
    runRows({
        {{"board", "list"},
         {"#1 Roadmap\n#2 Bugs\n"},
         "",
         0,
         {"project|list|--owner|alice|--format|json|--limit|30|" + env}},
        {{"board", "list", "--owner", " wonderland ", "-L", "5", "-o", "json"},
         {"\"id\": \"PVT_2\"", "\"number\": 2", "\"name\": \"Bugs\"", "\"platform\": \"github\""},
         "",
         0,
         {"project|list|--owner|wonderland|--format|json|--limit|5|" + env}},
        {{"board", "view", "1"},
         {"Board #1\nName: Roadmap\nURL: https://github.com/users/alice/projects/1\n"},
         "",
         0,
         {view}},
        // The item's own values come first, its content's stand in for blank ones.
        {{"board", "items", "1", "--query", "is:open -status:Done"},
         {"PVTI_a #1 Crash when the config file is empty [Todo]\n  https://github.com/alice/looking-glass/issues/1\n"
          "PVTI_b #0 Draft idea [In Progress]\n"},
         "",
         0,
         {"project|item-list|1|--owner|alice|--format|json|--limit|30|--query|is:open -status:Done|" + env}},
        {{"board", "items", "1", "-o", "json"},
         {"\"owner\": \"alice\"", "\"repo\": \"looking-glass\"", "\"content_type\": \"Issue\"",
          "\"content_type\": \"DraftIssue\""}},
        {{"board", "next", "1", "--status", "done"},
         {"Selected item: PVTI_a\nIssue: #1\nTitle: Crash when the config file is empty\nLane: done\nURL: "
          "https://github.com/alice/looking-glass/issues/1\n"},
         "",
         0,
         {"project|item-list|1|--owner|alice|--format|json|--limit|30|--query|is:open -status:Done|" + env, view,
          "project|field-list|1|--owner|alice|--format|json|" + env,
          "project|item-edit|--id|PVTI_a|--project-id|PVT_1|--field-id|F_status|--single-select-option-id|O_done|" +
              env}},
        {{"board", "add-issue", "1", "--issue", "7"},
         {"✓ Added issue #7 to board 1\n"},
         "",
         0,
         {"project|item-add|1|--owner|alice|--url|https://" + host() + "/alice/looking-glass/issues/7|" + env}},
        {{"board", "move", "1", "--item-id", "PVTI_b", "--list-id", "7"}, {""}, "Error: status is required\n", 1, {}},
        {{"board", "move", "1", "--item-id", "PVTI_b", "--status", "Blocked"},
         {""},
         "Error: status \"Blocked\" not found in GitHub project status field\n",
         1,
         {view, "project|field-list|1|--owner|alice|--format|json|" + env}},
    });
}

// What gh prints that is no listing, and gh's failures.
TEST_F(GitHubBoards, GhOutputAndFailures) {
    // A bare empty array is a valid listing with no items: fine for board items with status 0, but
    // an error for board next.
    answer("item-list", "[]");
    runRows({{{"board", "items", "1"}, {"No board items found.\n"}, "", 0, {"*"}},
             {{"board", "next", "1"}, {""}, "Error: no matching board items found\n", 1, {"*"}}});
    // Newer gh wraps its listings in an object.
    answer("list", R"({"projects":[],"totalCount":0})");
    answer("item-list", R"({"items":[],"totalCount":0})");
    runRows({{{"board", "list"}, {"No boards found.\n"}, "", 0, {"*"}},
             {{"board", "items", "1"}, {"No board items found.\n"}, "", 0, {"*"}}});
    answer("item-list", "Welcome to GitHub projects!");
    answer("list", R"({"projects":"none","totalCount":0})");
    // Holds no field called status, so the move row has to stop at the lookup. The view answer
    // below still supplies a project id, so that the command gets that far.
    answer("field-list", R"([{"id":"F1","name":"Priority","options":[]}])");
    answer("view", R"({"id":"PVT_1"})");
    // Two kinds of bad output give different messages: text that does not parse, and JSON that
    // parses but has a string where the list of projects belongs.
    runRows({{{"board", "items", "1"}, {""}, "Error: failed to parse GitHub board items: invalid JSON", 1, {"*"}},
             {{"board", "list"}, {""}, "Error: failed to parse GitHub boards: expected a JSON array", 1, {"*"}},
             {{"board", "move", "1", "--item-id", "I", "--status", "Todo"},
              {""},
              "Error: GitHub project status field not found\n",
              1,
              {"*"}}});
    // The text about missing scopes should bring up the hint to run gh auth refresh. The 404
    // answer below is the counterpart: its pattern ends right after the closing parenthesis, so no
    // hint may follow there.
    answer("item-list", "", 1, "your token has not been granted the required scopes to execute this query\n");
    answer("view", "", 4, "HTTP 404: Could not resolve to a ProjectV2 with the number 9.\n");
    runRows({{{"board", "items", "1"},
              {""},
              "Error: board items failed: CLI execution failed: exit status 1 \\(stderr: your token has not been "
              "granted the required scopes to execute this query\n\\)\\. Run 'gh auth refresh -s project' to grant "
              "project scope\n",
              1,
              {"*"}},
             {{"project", "board", "9"},
              {""},
              "Error: project board failed: CLI execution failed: exit status 4 \\(stderr: HTTP 404: Could not "
              "resolve to a ProjectV2 with the number 9\\.\n\\)\n",
              1,
              {"*"}}});
    // A gh without the project commands prints its whole command list: one line says so instead.
    const std::string usage =
        "unknown command \"project\" for \"gh\"\n\nUsage:  gh <command> <subcommand> [flags]\n"
        "\nAvailable commands:\n  alias\n  api\n  auth\n";
    answer("list", "", 1, usage);
    answer("item-list", "", 1, usage);
    const std::string tooOld =
        "Error: GitHub boards and projects need a gh with the project commands \\(gh 2\\.21\\.0 or "
        "later\\); found gh version 2\\.40\\.0\n";
    runRows({{{"board", "list"}, {""}, tooOld, 1, {"*"}}, {{"project", "items", "1"}, {""}, tooOld, 1, {"*"}}});
    // A gh that does not run gives no GitHub boards (a changed program: what an earlier run learnt
    // about it no longer counts).
    std::ofstream(bin_ / "broken") << "";
    // The added line stands after the script's exit and is never reached, so it alters the file
    // but not what the script does. The failure comes from the file named broken, which makes
    // --version exit with 1.
    std::ofstream(bin_ / "gh", std::ios::app) << "# broken now\n";
    // The empty calls show that no project command was tried once the version check had failed.
    runRows({{{"board", "list"}, {""}, "Error: gh CLI is required for GitHub board commands\n", 1, {}},
             {{"project", "items", "1"}, {""}, "Error: gh CLI is required for project commands\n", 1, {}}});
}

// The project commands run gh by project number with the token the auth store holds for the host.
TEST_F(GitHubBoards, ProjectCommands) {
    // The token goes in on standard input with a closing newline, so it does not appear among the
    // arguments.
    auto login = zil({"auth", "login", "--host", host(), "--platform", "github", "--user", "alice", "--with-token"},
                     std::string(FakeForge::kAliceToken) + "\n");
    ASSERT_EQ(login.exitCode, 0) << login.err;
    // Throws away whatever the login made gh record; otherwise the first row below would find
    // those lines in its calls.
    ghCalls();
    const std::string env = " GH_HOST=" + host() + " GH_TOKEN=" + hashOf(FakeForge::kAliceToken);
    // Without --owner these commands ask for @me, whereas the board commands above ask for alice,
    // the owner in the origin URL. The string stops before --query so that rows can add one or go
    // straight to env.
    const std::string items = "project|item-list|3|--owner|@me|--format|json|--limit|30|";
    // Has no number on purpose: the 3 in the expected JSON output has to come from the command
    // line.
    answer("view", R"({"id":"PVT_3","title":"Roadmap"})");
    answer("field-list",
           R"({"fields":[{"id":"F_status","name":"Status","options":[{"id":"O_doing","name":"Doing"}]}]})");
    // The leading 7 is no object and must be skipped, and 5.0 must be read as issue number 5. The
    // content has no url, so project next prints no URL line.
    answer("item-list",
           R"({"items":[7,{"id":"PVTI_x","status":"Todo","content":{"number":5.0,"title":"Fix it","type":"Issue"}}]})");
    // When no query is given, next adds "is:open -status:Done" itself. A blank item id and a
    // missing --status are both refused before gh is run, as their empty calls show.
    runRows({
        {{"project", "board", "3"},
         {"Project #3\nTitle: Roadmap\nID: PVT_3\n"},
         "",
         0,
         {"project|view|3|--owner|@me|--format|json|" + env}},
        {{"project", "board", "3", "-o", "json"},
         {"{\n  \"id\": \"PVT_3\",\n  \"number\": 3,\n  \"title\": \"Roadmap\"\n}\n"},
         "",
         0,
         {"*"}},
        {{"project", "items", "3", "--owner", "wonderland", "--query", "status:Todo"},
         {"PVTI_x #5 Fix it [Todo]\n"},
         "",
         0,
         {"project|item-list|3|--owner|wonderland|--format|json|--limit|30|--query|status:Todo|" + env}},
        {{"project", "next", "3", "--move-to", "doing"},
         {"Selected item: PVTI_x\nIssue: #5\nTitle: Fix it\nStatus: doing\n"},
         "",
         0,
         {items + "--query|is:open -status:Done|" + env, "project|view|3|--owner|@me|--format|json|" + env,
          "project|field-list|3|--owner|@me|--format|json|" + env,
          "project|item-edit|--id|PVTI_x|--project-id|PVT_3|--field-id|F_status|--single-select-option-id|O_doing|" +
              env}},
        {{"project", "move", "3", "--item-id", "PVTI_x", "--status", "Doing"},
         {"✓ Moved item PVTI_x to Doing\n"},
         "",
         0,
         {"*"}},
        {{"project", "move", "3", "--item-id", "PVTI_x", "--status", "Done"},
         {""},
         "Error: status \"Done\" not found in project status field\n",
         1,
         {"*"}},
        {{"project", "move", "3", "--item-id", " ", "--status", "Done"}, {""}, "Error: item id is required\n", 1, {}},
        {{"project", "move", "3", "--item-id", "PVTI_x"}, {""}, "required flag\\(s\\) \"status\" not set", 1, {}},
        {{"project", "add-issue", "3", "--issue", "2"},
         {"✓ Added issue #2 to project 3\n"},
         "",
         0,
         {"project|item-add|3|--owner|@me|--url|https://" + host() + "/alice/looking-glass/issues/2|" + env}},
        {{"project", "items", "three"}, {""}, "invalid project number format", 1, {}},
    });
    // One object stands for one item; other shapes are refused.
    answer("item-list", R"({"id":"PVTI_only","title":"Alone"})");
    // A string where the list of fields belongs. The move below has to fail after reading it, with
    // view and field-list recorded but no item-edit.
    answer("field-list", R"({"fields":"none"})");
    // The single item has neither number nor status, so its line carries no "#" and no brackets.
    // The expected call has no --query either: unlike next, items adds none of its own.
    runRows({{{"project", "items", "3"}, {"PVTI_only Alone\n"}, "", 0, {items + env}},
             {{"project", "move", "3", "--item-id", "I", "--status", "Doing"},
              {""},
              "Error: unexpected project fields output shape\n",
              1,
              {"project|view|3|--owner|@me|--format|json|" + env,
               "project|field-list|3|--owner|@me|--format|json|" + env}}});
    // Valid JSON of the wrong shape, to be told apart from the unfinished "{" below, which does
    // not parse at all and gets the other message.
    answer("item-list", "\"text\"");
    runRows({{{"project", "items", "3"}, {""}, "Error: unexpected project items output shape\n", 1, {items + env}}});
    answer("item-list", "{");
    runRows({{{"project", "items", "3"},
              {""},
              "Error: failed to parse project items output: invalid JSON",
              1,
              {items + env}}});
}

}  // namespace
}  // namespace zil
