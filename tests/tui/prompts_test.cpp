// The UI's prompts answered through an injected byte source: trimming, required answers, number
// and list parsing, hosts, and cancellation.
#include "tui/prompts.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "tui/pickers.hpp"
#include "util/masked_input.hpp"

namespace zil::tui {
namespace {

// Feeds a fixed text to the prompts and collects what they print in shown. io.out points at this
// object's own member, so an Answers must stay where it was built and outlive the Prompts made
// from it.
struct Answers {
    explicit Answers(std::string text) {
        auto bytes = std::make_shared<std::string>(std::move(text));
        // Text and position sit behind shared pointers, so copies of this function go on reading
        // where the last one stopped instead of starting over.
        io.readByte = [bytes, pos = std::make_shared<size_t>(0)]() -> int {
            // The cast keeps a byte such as 0xFF from turning into -1, which marks the end of
            // input.
            return *pos < bytes->size() ? static_cast<unsigned char>((*bytes)[(*pos)++]) : -1;
        };
        io.out = &shown;
        io.terminal = false;
    }
    Prompts prompts() const { return Prompts(io); }
    std::ostringstream shown;
    PromptIO io;
};

// Nothing is trimmed before parsing, so "42 " fails and the error quotes the space. Twenty nines
// do not fit in 64 bits and give the range error instead of the syntax one.
TEST(Prompts, NumbersAreParsedAsTyped) {
    struct Case {
        std::string answer;
        int64_t want;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"42\n", 42, ""},
        {"42 \n", 0, "invalid PR number: strconv.Atoi: parsing \"42 \": invalid syntax"},
        {"x1\n", 0, "invalid PR number: strconv.Atoi: parsing \"x1\": invalid syntax"},
        {"99999999999999999999\n", 0,
         "invalid PR number: strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
        {"\n\n7\n", 7, ""},  // empty answers are refused and asked again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Answers a(c.answer);
        auto n = a.prompts().AskForPRNumber();
        // An empty error in the table means success, so the value is compared only on this branch.
        if (c.error.empty()) {
            ASSERT_TRUE(n) << n.error().text();
            EXPECT_EQ(*n, c.want);
        } else {
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error().text(), c.error);
        }
    }
    Answers job(" 5\n");
    EXPECT_EQ(job.prompts().AskForJobID().error().text(),
              "invalid job ID: strconv.ParseInt: parsing \" 5\": invalid syntax");
}

TEST(Prompts, ListsAndIterations) {
    // The commas cut this into " bug ", " ", "", " help wanted " and "". Trimming and dropping the
    // empty pieces leaves two labels, and the space inside "help wanted" stays.
    Answers labels(" bug , ,, help wanted ,\n");
    EXPECT_EQ(*labels.prompts().AskForLabels(), (std::vector<std::string>{"bug", "help wanted"}));
    // The answer is not empty, yet no label is left after trimming, which is an error and not an
    // empty list.
    Answers commas(", ,  ,\n");
    EXPECT_EQ(commas.prompts().AskForLabels().error().text(), "no labels provided");
    Answers zero("0\n");
    EXPECT_EQ(zero.prompts().AskForIterations(1).error().text(), "invalid iteration count");
    // An empty answer takes the default passed in, here 3, whereas a typed 0 is refused.
    Answers keep("\n");
    EXPECT_EQ(*keep.prompts().AskForIterations(3), 3);
}

TEST(Prompts, HostsFollowThePlatform) {
    Answers empty("\n");
    EXPECT_EQ(*empty.prompts().AskForHost("gitlab"), "gitlab.com");
    EXPECT_NE(empty.shown.str().find("Enter host (optional, press Enter for default gitlab.com):"), std::string::npos);
    // The scheme is recognised in capitals too and is dropped along with the trailing slash.
    Answers typed("HTTPS://Git.Example.COM/\n");
    EXPECT_EQ(*typed.prompts().AskForHost("gitea"), "Git.Example.COM");  // the case is kept
}

TEST(Prompts, TrimmingDefaultsAndChoices) {
    Answers title("  Fix it  \n");
    EXPECT_EQ(*title.prompts().AskForTitle(), "Fix it");
    // Unlike the title, a key path comes back exactly as typed: spaces stay and "~" is not
    // expanded.
    Answers key(" ~/.ssh/key \n");
    EXPECT_EQ(*key.prompts().AskForPrivateKeyPath(), " ~/.ssh/key ");
    Answers color("\n");
    EXPECT_EQ(*color.prompts().AskForLabelColor(), "ffffff");
    // Choices can be answered by number, as here, or by the option's text, as with "carol" below.
    // An empty answer picks "github".
    Answers platform("3\n");
    EXPECT_EQ(*platform.prompts().AskForPlatform(), "gitea");
    Answers fallback("\n");
    EXPECT_EQ(*fallback.prompts().AskForPlatform(), "github");
    Answers user("carol\n");
    EXPECT_EQ(*user.prompts().AskForUserFromList({"alice", "carol"}), "carol");
    // The input is empty as well, so getting this text and not "prompt cancelled: EOF" shows that
    // the empty list is refused before an answer is read.
    EXPECT_EQ(Answers("").prompts().AskForUserFromList({}).error().text(), "no users provided");
    EXPECT_EQ(Answers("").prompts().AskForHostFromList(std::map<std::string, int>{}).error().text(),
              "no hosts provided");
}

TEST(Prompts, EndOfInputCancels) {
    Answers none("");
    auto r = none.prompts().AskForTitle();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "prompt cancelled: EOF");
    // The added "prompt cancelled" text must not hide the error's type, since callers tell a
    // cancelled prompt by it.
    EXPECT_TRUE(Is<EndOfInputError>(r.error()));
    // End of input is not an empty answer: this prompt has a default, but cancels all the same.
    Answers platform("");
    EXPECT_EQ(platform.prompts().AskForPlatform().error().text(), "prompt cancelled: EOF");
}

}  // namespace
}  // namespace zil::tui

namespace zil::tui {
namespace {

TEST(Pickers, HostsAndPlatforms) {
    std::map<std::string, config::HostAuth> hosts = {
        {"alice@github.com", {}}, {"code.example", {}}, {"bob@code.example", {}}, {"github.com", {}}};
    EXPECT_EQ(getUniqueHosts(hosts), (std::vector<std::string>{"github.com", "code.example"}));

    config::Config cfg;
    // No input at all: gitlab.com has to be resolved without a question, because asking would
    // fail.
    Answers none("");
    EXPECT_EQ(*selectPlatformForHost("gitlab.com", &cfg, nullptr, none.io), "gitlab");
    Answers pick("4\n");
    EXPECT_EQ(*selectPlatformForHost("code.example", &cfg, nullptr, pick.io), "forgejo");
    EXPECT_NE(pick.shown.str().find("Unknown platform for host code.example. Select platform type:"),
              std::string::npos);
    // Cancelling the platform choice reaches the caller as the same error type, with no platform
    // assumed.
    EXPECT_TRUE(Is<EndOfInputError>(selectPlatformForHost("code.example", &cfg, nullptr, none.io).error()));
}

}  // namespace
}  // namespace zil::tui
