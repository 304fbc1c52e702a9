// The menu catalog and the router as tables: every menu is reachable from the main menu, every
// action item is known to the executor, option texts map back to their items, and the history.
#include "tui/menu.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tui/command_executor.hpp"

namespace zil::tui {
namespace {

// Walks the catalog breadth first from "main". A state enters reached when an item first leads to
// it and is queued at that moment, so each menu is checked once however many items point to it.
// The comparison with AllStates() at the end fails both for a listed state that no item leads to
// and for a target missing from that list.
TEST(Catalog, EveryMenuIsReachableAndEveryActionKnown) {
    staticMenuCatalog catalog;
    ASSERT_EQ(AllStates().size(), 19u);
    std::set<State> reached = {"main"};
    std::vector<State> queue = {"main"};
    // The queue grows inside this loop, so it goes by index and reads size() anew each time; an
    // iterator or a reference to queue[i] could dangle after push_back.
    for (size_t i = 0; i < queue.size(); ++i) {
        auto menu = catalog.Build(queue[i]);
        ASSERT_TRUE(menu) << queue[i];
        EXPECT_EQ(menu->State, queue[i]);
        std::set<std::string> ids;
        std::set<std::string> shortcuts;
        for (const auto& item : menu->Items) {
            SCOPED_TRACE(queue[i] + "/" + item.ID);
            EXPECT_TRUE(ids.insert(item.ID).second) << "duplicate ID";
            EXPECT_TRUE(shortcuts.insert(item.Shortcut).second) << "duplicate shortcut";
            EXPECT_EQ(item.Shortcut.size(), 1u);
            // Compares addresses, so the text must lead back to this very element. Two items with
            // the same text in one menu could not both pass.
            EXPECT_EQ(findMenuItemByLabel(menu->Items, optionText(item)), &item);
            if (item.Action == "navigate") {
                // A navigate item's ID doubles as the name of the state it opens.
                State next = catalog.StateForItemID(item.ID);
                EXPECT_EQ(next, item.ID);
                ASSERT_TRUE(catalog.Build(next));
                // insert reports true only for a new state, which keeps menus that link to each
                // other from being queued forever.
                if (reached.insert(next).second) {
                    queue.push_back(next);
                }
            } else if (item.Action != "back" && item.Action != "exit") {
                EXPECT_TRUE(executorKnowsAction(queue[i], item.Action));
                // The five states named here are excused from stateSupportsAction only; their
                // actions still have to pass executorKnowsAction above.
                if (queue[i] != "config" && queue[i] != "dashboard" && queue[i] != "repository" && queue[i] != "auth" &&
                    queue[i] != "auth_advanced") {
                    EXPECT_TRUE(stateSupportsAction(queue[i], item.Action));
                }
            }
        }
        // Every menu but the main one ends with its way back.
        if (queue[i] != "main") {
            EXPECT_EQ(menu->Items.back().Action, "back");
            EXPECT_EQ(optionText(menu->Items.back()), "Back");
        }
    }
    EXPECT_EQ(reached, std::set<State>(AllStates().begin(), AllStates().end()));
    // An unknown state gives an empty optional, while an ID without a menu of its own, such as
    // "list", maps to "main".
    EXPECT_FALSE(catalog.Build("nowhere"));
    EXPECT_EQ(catalog.StateForItemID("list"), "main");
}

TEST(Catalog, OptionTexts) {
    staticMenuCatalog catalog;
    EXPECT_EQ(buildMenuOptions(*catalog.Build("main")),
              (std::vector<std::string>{"[1] Dashboard", "[2] Work", "[3] Repository", "[4] Delivery",
                                        "[5] Account & Auth", "[6] More", "[q] Exit"}));
    // Kept in a variable because findMenuItemByLabel returns a pointer into these Items, which
    // must outlive review.
    auto pr = catalog.Build("pr");
    const MenuItem* review = findMenuItemByLabel(pr->Items, "[r] Request Review");
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->ID, "review");
    EXPECT_EQ(review->Action, "review");
    // The whole option text has to match; the label without its "[r] " prefix finds nothing.
    EXPECT_EQ(findMenuItemByLabel(pr->Items, "Request Review"), nullptr);
    // Without a shortcut there is no bracket prefix at all.
    EXPECT_EQ(optionText({"x", "Plain", "", "list", ""}), "Plain");
    // Only a back item hides its "0".
    EXPECT_EQ(optionText({"x", "Zero", "", "list", "0"}), "[0] Zero");
}

// Which forge actions connect first: the dashboard's auth summary never does.
TEST(Catalog, ActionsThatNeedAForge) {
    // The answer hangs on the pair, not on the action alone: "list" needs a forge in "pr" but not
    // in "config". An unknown state needs none.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"pr", "list", true},           {"board", "worker", true},
        {"dashboard", "status", true},  {"dashboard", "auth_home", false},
        {"repository", "browse", true}, {"repository", "label", false},
        {"main", "browse", true},       {"config", "list", false},
        {"auth", "login", false},       {"auth_advanced", "accounts", false},
        {"pr", "labels", false},        {"nowhere", "list", false},
    };
    for (const auto& [state, action, needs] : cases) {
        EXPECT_EQ(actionNeedsForge(state, action), needs) << state << "/" << action;
    }
}

TEST(Router, HistoryAndGoingBack) {
    Router r;
    ASSERT_NE(r.CurrentMenu(), nullptr);
    EXPECT_EQ(r.CurrentMenu()->State, "main");
    r.GoBack();  // empty history: stays
    EXPECT_EQ(r.CurrentMenu()->State, "main");
    // An unknown state changes neither the current menu nor the history, so a later GoBack is not
    // spent on a move that never happened.
    r.NavigateTo("nowhere");
    EXPECT_EQ(r.CurrentMenu()->State, "main");
    EXPECT_EQ(r.HistoryDepth(), 0u);

    // Three moves put main, auth and auth_advanced on the history; the current menu, sshkey, is
    // not counted.
    r.NavigateTo("auth");
    r.NavigateTo("auth_advanced");
    r.NavigateTo("sshkey");
    EXPECT_EQ(r.HistoryDepth(), 3u);
    ASSERT_NE(r.CurrentMenu()->Parent, nullptr);
    EXPECT_EQ(r.CurrentMenu()->Parent->State, "auth_advanced");
    // The first step back leads to auth_advanced, the second to auth, which leaves only main to
    // return to.
    r.GoBack();
    r.GoBack();
    EXPECT_EQ(r.CurrentMenu()->State, "auth");
    r.GoBack();
    EXPECT_EQ(r.CurrentMenu()->State, "main");
    EXPECT_EQ(r.HistoryDepth(), 0u);
}

// A catalog of its own: the router builds each menu afresh from it.
TEST(Router, UsesTheGivenCatalog) {
    struct Two : MenuCatalog {
        std::optional<Menu> Build(std::string_view state) const override {
            if (state == "main" || state == "other") {
                return Menu{std::string(state), "T", {}, nullptr};
            }
            return std::nullopt;
        }
        State StateForItemID(std::string_view) const override { return "main"; }
    };
    Router r = NewRouterWithCatalog(std::make_shared<Two>());
    r.NavigateTo("other");
    EXPECT_EQ(r.CurrentMenu()->State, "other");
    // The static catalog has a "pr" menu and this one does not, so staying on "other" shows that
    // the router asks the catalog it was given.
    r.NavigateTo("pr");
    EXPECT_EQ(r.CurrentMenu()->State, "other");
}

}  // namespace
}  // namespace zil::tui
