// The worker loop and board next over a mocked board service, with the wait between iterations
// recorded instead of waited.
#include "executor/board.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace zil::executor {
namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// The number goes into the title as well, so card("a", 1) is titled "Card 1". Owner and Repo stay
// at their defaults, which makes the worker address the App's own repository octo/hello; a test
// that needs another repository sets them on the returned card.
models::BoardItem card(std::string id, int64_t number, std::string status = "To Do") {
    return models::BoardItem{
        .ID = std::move(id), .Title = "Card " + std::to_string(number), .Status = std::move(status), .Number = number};
}

// Scripts the board through states and records what the worker does in queries, shown and waits. A
// test fills states before it starts a run. The recordings pile up over several runs in one test,
// so a test that runs the worker twice clears what it compares as a whole or looks at the last
// entry.
class WorkerTest : public ExecutorTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it also builds an App, for the Gitea mock. The next
        // line replaces that App with one connected to the GitLab board mock; in the other order
        // the worker would run against the wrong forge.
        ExecutorTest::SetUp();
        app = makeApp(board);
        // Each listing shows the next state of the board; the last one stays.
        EXPECT_CALL(board->board, Items(_, _, "hello", "7", _))
            .WillRepeatedly(
                Invoke([this](const Context&, std::string_view, std::string_view, std::string_view,
                              const models::BoardItemListOptions& opts) -> Result<std::vector<models::BoardItem>> {
                    // Recorded before the failure check, so a listing that fails still leaves its
                    // query behind.
                    queries.push_back(opts.Query);
                    // No states at all stands for a failing service. A board without cards is
                    // written as one empty state instead.
                    if (states.empty()) {
                        return NewError("GET boards/7/lists: 500 Internal Server Error");
                    }
                    // Copied before the pop below, which destroys the front element.
                    auto items = states.front();
                    if (states.size() > 1) {
                        states.pop_front();
                    }
                    return items;
                }));
    }

    // Takes the options by value and overwrites Board and OnItem, so whatever a caller puts in
    // those two fields is lost. A returned error that tests false means the run succeeded.
    Error runWorker(WorkerRunOptions opts) {
        opts.Board = "7";
        opts.OnItem = [this](const models::BoardItem& item) {
            // Keeps the status the callback sees, which is how the tests tell a moved card
            // ("a:Doing") from an untouched one ("a:To Do").
            shown.push_back(item.ID + ":" + item.Status);
            return Error();
        };
        // The replacement wait notes the requested duration and returns at once. Handing back
        // c.Err() keeps the contract that a cancelled context ends the wait with an error.
        return ExecuteWorkerRun(ctx, *app, opts, {.wait = [this](const Context& c, Duration d) {
                                    waits.push_back(d);
                                    return c.Err();
                                }});
    }

    std::shared_ptr<service::MockPlatform> board =
        std::make_shared<service::MockPlatform>(models::PlatformGitLab, "gitlab.example.com");
    // Consumed from the front, one state per listing, until a single state is left. A second run
    // in the same test therefore has to assign it again.
    std::deque<std::vector<models::BoardItem>> states;
    std::vector<std::string> queries;
    std::vector<std::string> shown;
    // One entry for each wait the worker asks for, so n completed iterations give n - 1 entries.
    std::vector<Duration> waits;
};

TEST_F(WorkerTest, RunsItsIterationsWaitingBetweenThem) {
    // The first listing offers a and b, and a is taken because it comes first. The next two
    // listings give b and c, and three iterations end the run before d is ever listed.
    states = {{card("a", 1), card("b", 2)}, {card("b", 2)}, {card("c", 3)}, {card("d", 4)}};
    EXPECT_CALL(board->board, MoveItem(_, "octo", "hello", "7", _, _)).Times(3).WillRepeatedly(Return(Error()));
    ASSERT_FALSE(runWorker({.Interval = std::chrono::seconds(5), .Iterations = 3, .Status = "Doing"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"a:Doing", "b:Doing", "c:Doing"}));
    // Three iterations have two gaps; nothing is waited after the last one.
    EXPECT_EQ(waits, (std::vector<Duration>{std::chrono::seconds(5), std::chrono::seconds(5)}));
    // No query was given, so each of the three listings asks with the default one.
    EXPECT_EQ(queries, std::vector<std::string>(3, "is:open -status:Done"));
}

// Iterations below one run once; an interval below one nanosecond waits a minute.
TEST_F(WorkerTest, OutOfRangeIterationsAndIntervals) {
    states = {{card("a", 0)}, {card("b", 0)}};
    ASSERT_FALSE(runWorker({.Interval = Duration(0), .Iterations = 0}));
    EXPECT_EQ(shown, std::vector<std::string>{"a:To Do"});
    EXPECT_TRUE(waits.empty());

    // Assigned anew because the first run already dropped the state with a; without this the
    // second run would see b twice.
    states = {{card("a", 0)}, {card("b", 0)}};
    shown.clear();
    ASSERT_FALSE(runWorker({.Interval = -std::chrono::seconds(3), .Iterations = 2, .Query = "status:x"}));
    EXPECT_EQ(shown, (std::vector<std::string>{"a:To Do", "b:To Do"}));
    // Minus three seconds is below the minimum and becomes sixty. The first run waited for
    // nothing, so the single entry belongs to this run.
    EXPECT_EQ(waits, std::vector<Duration>{std::chrono::seconds(60)});
    EXPECT_EQ(queries.back(), "status:x");
}

// Covers the ways a run ends before its iterations are used up. With StopOnEmpty, an empty listing
// or a card already handled ends the run quietly; without it, both are errors.
TEST_F(WorkerTest, EmptyBoardsAndRepeatedItems) {
    struct Case {
        const char* name;
        // {{}} is one state with no cards, while {} is no state at all and makes the listing fail.
        std::deque<std::vector<models::BoardItem>> states;
        bool stopOnEmpty;
        std::string err;  // "" for success
        std::vector<std::string> shown;
    };
    // The last state stays, so a single state with card a offers a again on the second listing. In
    // the a, b, a case the third listing is refused although b came in between, so the worker
    // remembers earlier cards and not just the previous one.
    const std::vector<Case> cases = {
        {"empty, stop", {{}}, true, "", {}},
        {"empty, go on", {{}}, false, "no matching board items found", {}},
        {"empties later", {{card("a", 0)}, {}}, true, "", {"a:To Do"}},
        {"same item, stop", {{card("a", 0)}}, true, "", {"a:To Do"}},
        {"same item, go on",
         {{card("a", 0)}, {card("b", 0)}, {card("a", 0)}},
         false,
         "worker selected duplicate board item a without advancing state",
         {"a:To Do", "b:To Do"}},
        {"listing fails", {}, true, "GET boards/7/lists: 500 Internal Server Error", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        states = c.states;
        shown.clear();
        // Four iterations are more than the longest script of three states, so a run ends for the
        // reason under test and not because its count ran out.
        Error err = runWorker({.Interval = std::chrono::seconds(1), .Iterations = 4, .StopOnEmpty = c.stopOnEmpty});
        EXPECT_EQ(err ? err.text() : "", c.err);
        EXPECT_EQ(shown, c.shown);
    }
}

// A dry run neither moves nor comments nor closes; it shows the card's lane, or "dry-run".
TEST_F(WorkerTest, DryRunChangesNothing) {
    // The first card has no lane and is shown as "dry-run"; the second keeps "To Do". "Doing"
    // appears for neither, since no move took place.
    states = {{card("a", 1, "")}, {card("b", 2)}};
    ASSERT_FALSE(runWorker(
        {.Iterations = 2, .Status = "Doing", .ListID = "9", .DryRun = true, .Comment = "on it", .CloseIssue = true}));
    EXPECT_EQ(shown, (std::vector<std::string>{"a:dry-run", "b:To Do"}));
}

// Each item's issue gets the comment and is closed; a failure on the third item ends the run
// there, with the first two done and nothing after.
TEST_F(WorkerTest, CommentsClosesAndStopsAtAFailure) {
    // This card names its own repository, which takes the place of octo/hello for the comment.
    auto third = card("c", 3);
    third.Owner = "elsewhere";
    third.Repo = "other";
    states = {{card("a", 1)}, {card("b", 2)}, {third}, {card("d", 4)}};
    std::vector<std::string> done;
    EXPECT_CALL(board->issue, AddComment(_, _, _, _, "on it"))
        .Times(3)
        .WillRepeatedly(Invoke([&](const Context&, std::string_view owner, std::string_view repo, int64_t n,
                                   std::string_view) -> Result<models::Comment> {
            // Noted before the failure is returned, so the refused third comment appears in the
            // list too.
            done.push_back("comment " + std::string(owner) + "/" + std::string(repo) + "#" + std::to_string(n));
            if (n == 3) {
                return NewError("POST issues/3/notes: 403 Forbidden");
            }
            return models::Comment{};
        }));
    EXPECT_CALL(board->issue, Close(_, "octo", "hello", _))
        .Times(2)
        .WillRepeatedly(Invoke([&](const Context&, std::string_view, std::string_view, int64_t n) {
            done.push_back("close #" + std::to_string(n));
            return Error();
        }));
    Error err = runWorker({.Iterations = 4, .Comment = "on it", .CloseIssue = true});
    EXPECT_EQ(err.text(), "POST issues/3/notes: 403 Forbidden");
    EXPECT_EQ(done, (std::vector<std::string>{"comment octo/hello#1", "close #1", "comment octo/hello#2", "close #2",
                                              "comment elsewhere/other#3"}));
    // The third item was still passed to OnItem although its comment failed. The two waits lie
    // before the second and third items; the failure leaves no third wait.
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_EQ(waits.size(), 2u);
}

// Ctrl+C (a cancelled context) between the comment and the close: no close is started, and the
// error says the issue has the comment but is still open. During the wait it ends the run with
// the context's error.
TEST_F(WorkerTest, CancellationReportsAHalfDoneItem) {
    Context run = ctx.WithCancel();
    states = {{card("a", 5)}};
    EXPECT_CALL(board->issue, AddComment(_, _, _, 5, _))
        .WillOnce(Invoke([&](const Context&, std::string_view, std::string_view, int64_t,
                             std::string_view) -> Result<models::Comment> {
            // Cancels while the comment call is running and then reports success, so the comment
            // counts as made and the cancellation is first noticed before the close.
            run.Cancel();
            return models::Comment{};
        }));
    Error err = ExecuteWorkerRun(run, *app, {.Board = "7", .Comment = "on it", .CloseIssue = true});
    EXPECT_EQ(err.text(), "commented on issue #5 but did not close it: context canceled");
    // The added explanation wraps the cancellation, so callers can still recognise it by type.
    EXPECT_TRUE(Is<CanceledError>(err));

    Context waiting = ctx.WithCancel();
    states = {{card("a", 0)}, {card("b", 0)}};
    err = ExecuteWorkerRun(waiting, *app, {.Board = "7", .Iterations = 3}, {.wait = [&](const Context& c, Duration) {
                               waiting.Cancel();
                               return c.Err();
                           }});
    EXPECT_EQ(err.text(), "context canceled");
}

// The owner "acme" is given and the repository "hello" comes from the App, which is why the
// listing expectation accepts any owner. The two calls get the same card, as a single state stays
// in place.
TEST_F(WorkerTest, BoardNextMovesBeforeItReturns) {
    states = {{card("a", 1), card("b", 2)}};
    EXPECT_CALL(board->board, MoveItem(_, "acme", "hello", "7", "a", _))
        .WillOnce(Invoke([](const Context&, std::string_view, std::string_view, std::string_view, std::string_view,
                            const models::BoardMoveOptions& opts) {
            EXPECT_EQ(opts.ListID, "12");
            EXPECT_EQ(opts.Status, "");
            return Error();
        }))
        .WillOnce(Return(Error(NewError("GET boards/7/lists/13: 404 Not Found"))));
    // The status of two blanks reaches the forge as an empty string, leaving the list id to choose
    // the lane. The empty query becomes the default one.
    auto moved = ExecuteBoardNext(ctx, *app, "acme", "7", 30, "  ", "12", "");
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(moved->Status, "To Do");  // moved by list id: the lane's name is not known here
    EXPECT_EQ(queries.back(), "is:open -status:Done");

    // A failed move gives back the move's error instead of the card, so a caller can't mistake the
    // card for one it has claimed.
    auto failed = ExecuteBoardNext(ctx, *app, "acme", "7", 30, "", "13", "");
    EXPECT_EQ(failed.error().text(), "GET boards/7/lists/13: 404 Not Found");
}

}  // namespace
}  // namespace zil::executor
