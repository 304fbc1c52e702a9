// Confirmations: their texts, the default answer and the cancelled-by-user error.
#include "interactive/interactive.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace zil::interactive {
namespace {

// Plays a typed answer off a terminal. Warnings go to out and questions to prompts, so a test can
// tell which stream a text was written to. The object must outlive the Interactive it makes, which
// holds a pointer to out.
struct Answer {
    explicit Answer(std::string text) : text_(std::make_shared<std::string>(std::move(text))) {
        io.readByte = [t = text_, pos = std::make_shared<size_t>(0)]() -> int {
            // Returns -1 once the text is used up. The cast keeps high bytes from turning negative
            // and passing for that mark.
            return *pos < t->size() ? static_cast<unsigned char>((*t)[(*pos)++]) : -1;
        };
        io.out = &prompts;
        io.terminal = false;
    }
    Interactive make() { return Interactive(&out, io); }
    std::shared_ptr<std::string> text_;
    std::ostringstream out;
    std::ostringstream prompts;
    PromptIO io;
};

TEST(Interactive, DestructiveConfirmationsWarnOnOutputAndDefaultToNo) {
    using Ask = std::function<Result<bool>(const Interactive&)>;
    struct Case {
        Ask ask;
        std::string warning;
    };
    // An empty comment drops the "with comment" part, and a logout from all platforms drops the
    // host from the text even though one is passed.
    const Case cases[] = {
        {[](const Interactive& i) { return i.ConfirmPRClose(12, ""); }, "Close PR #12"},
        {[](const Interactive& i) { return i.ConfirmPRClose(12, "dup of #3"); },
         "Close PR #12 with comment: dup of #3"},
        {[](const Interactive& i) { return i.ConfirmPRMerge(12, "squash", true); },
         "Merge PR #12 using squash method (branch will be deleted)"},
        {[](const Interactive& i) { return i.ConfirmPRMerge(5, "merge", false); },
         "Merge PR #5 using merge method (branch will be preserved)"},
        {[](const Interactive& i) { return i.ConfirmIssueClose(7, ""); }, "Close issue #7"},
        {[](const Interactive& i) { return i.ConfirmIssueClose(7, "fixed"); }, "Close issue #7 with comment: fixed"},
        {[](const Interactive& i) { return i.ConfirmReleaseDelete("v1.0"); },
         "Delete release v1.0 (this cannot be undone)"},
        {[](const Interactive& i) { return i.ConfirmCICancel(4711); }, "Cancel pipeline 4711"},
        {[](const Interactive& i) { return i.ConfirmLogout("github.com", false); }, "Logout from github.com"},
        {[](const Interactive& i) { return i.ConfirmLogout("github.com", true); }, "Logout from all platforms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        // Enter alone takes the default, which is a successful "no" and not an error. The second
        // run below needs its own Answer because this input is used up.
        Answer enter("\n");
        auto r = c.ask(enter.make());
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_FALSE(*r);
        EXPECT_EQ(enter.out.str(), "⚠️  " + c.warning + "\n");
        // What was typed is not written back; the stream holds just the question and a closing
        // newline.
        EXPECT_EQ(enter.prompts.str(), "Are you sure you want to proceed? (y/N) \n");

        Answer yes("y\n");
        auto accepted = c.ask(yes.make());
        ASSERT_TRUE(accepted);
        EXPECT_TRUE(*accepted);
    }
}

TEST(Interactive, AuthSwitchAsksWithoutWarning) {
    Answer a("yes\n");
    // The new account comes before the current one in the arguments, while the text reads from the
    // current one to the new one.
    auto r = a.make().ConfirmAuthSwitch("github.com", "bob", "alice");
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_EQ(a.out.str(), "");
    EXPECT_EQ(a.prompts.str(), "Switch active account on github.com from alice to bob (y/N) \n");

    Answer b("\n");
    // With no current account the question changes from "Switch" to "Set" and leaves out the
    // "from" part.
    auto first = b.make().ConfirmAuthSwitch("github.com", "bob", "");
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    EXPECT_EQ(b.prompts.str(), "Set active account on github.com to bob (y/N) \n");
}

TEST(Interactive, InterruptBecomesCancelledByUserOtherErrorsPass) {
    Answer interrupted("\x03");
    // Ctrl+C during any question is replaced by an error of its own, so that callers can recognise
    // it with IsCancelledByUser.
    auto r = interrupted.make().ConfirmCICancel(1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "operation cancelled by user");
    EXPECT_TRUE(IsCancelledByUser(r.error()));

    // Input that ends before an answer says how to confirm without one.
    Answer ended("");
    auto eof = ended.make().Confirm("Go?");
    ASSERT_FALSE(eof);
    EXPECT_EQ(eof.error().text(), "confirmation needs an answer on a terminal; pass --yes to skip it");
    EXPECT_FALSE(IsCancelledByUser(eof.error()));

    Interactive i;
    // Ask runs the given function and translates its error. A plain error whose text is
    // "interrupt" counts as a cancellation too, so the type alone does not decide.
    EXPECT_EQ(i.Ask([] { return NewError("interrupt"); }).text(), "operation cancelled by user");
    EXPECT_EQ(i.Ask([] { return NewError("boom"); }).text(), "boom");
    // An empty Error converts to false, so success passes through as success.
    EXPECT_FALSE(i.Ask([] { return Error(); }));
}

}  // namespace
}  // namespace zil::interactive
