#include "errors/zil_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "models/domain_errors.hpp"
#include "util/format.hpp"

namespace zil::errors {
namespace {

TEST(ZILError, Rendering) {
    struct Case {
        std::string name;
        ZILError err;
        std::string_view text;
    };
    ZILError full(ErrorTypeGeneral, "failed to list pipelines", "ci status");
    full.Resource = "owner/repo";
    full.Suggestion = "Check the branch";
    full.HelpURL = "https://docs.example.test/ci";
    ZILError withCause(ErrorTypeGeneral, "failed to merge", "pr merge");
    withCause.Err = NewError("405 Method Not Allowed");
    ZILError emptyMessage;
    emptyMessage.Command = "pr list";
    emptyMessage.Suggestion = "Try again";

    const Case cases[] = {
        {"message only", ZILError(ErrorTypeValidation, "title is required"), "title is required"},
        {"all five lines", full,
         "Command: ci status\nResource: owner/repo\nfailed to list pipelines\nSuggestion: Check the branch\n"
         "Help: https://docs.example.test/ci"},
        {"cause appended", withCause, "Command: pr merge\nfailed to merge: 405 Method Not Allowed"},
        {"empty message line kept", emptyMessage, "Command: pr list\n\nSuggestion: Try again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.err.text(), c.text);
        EXPECT_EQ(Error(c.err).text(), c.text);
    }
}

TEST(ZILError, UnwrapsToItsCause) {
    ZILError z(ErrorTypeGeneral, "failed to get issue");
    z.Err = Wrapf("request failed: %w", models::NotFound("issue", "12"));
    Error err = z;
    const auto* nf = As<models::ErrNotFound>(err);
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(nf->ID, "12");
    EXPECT_TRUE(Is<ZILError>(Wrapf("outer: %w", err)));
}

TEST(ZILError, ChainingWhileBuilding) {
    Error err = ZILError(ErrorTypeValidation, "invalid PR number format")
                    .WithSuggestion("Check the value of 'abc'")
                    .WithHelpURL("https://docs.example.test/pr")
                    .WithContext("field", "abc")
                    .WithContext("input", "abc");
    const auto* z = As<ZILError>(err);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->Type, ErrorTypeValidation);
    EXPECT_EQ(z->Suggestion, "Check the value of 'abc'");
    EXPECT_EQ(z->HelpURL, "https://docs.example.test/pr");
    EXPECT_EQ(z->Context, (std::map<std::string, std::string>{{"field", "abc"}, {"input", "abc"}}));
    // Context is never rendered.
    EXPECT_EQ(err.text(),
              "invalid PR number format\nSuggestion: Check the value of 'abc'\nHelp: https://docs.example.test/pr");
}

TEST(WrapError, Cases) {
    EXPECT_FALSE(WrapError(Error(), "pr list"));

    Error existing = ZILError(ErrorTypeAuth, "bad token", "auth login");
    Error same = WrapError(existing, "pr list");
    EXPECT_EQ(same.get(), existing.get());
    EXPECT_EQ(As<ZILError>(same)->Command, "auth login");

    Error plain = WrapError(Errorf("connection refused"), "ci list");
    const auto* z = As<ZILError>(plain);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->Type, ErrorTypeGeneral);
    EXPECT_FALSE(z->Err);
    EXPECT_EQ(plain.text(), "Command: ci list\nconnection refused");

    // Only the value itself counts: a ZILError deeper in the chain is flattened to text.
    Error wrapped = Wrapf("retry failed: %w", existing);
    Error flattened = WrapError(wrapped, "pr list");
    EXPECT_NE(flattened.get(), wrapped.get());
    EXPECT_EQ(flattened.text(), "Command: pr list\nretry failed: Command: auth login\nbad token");
    EXPECT_FALSE(Is<models::ErrNotFound>(WrapError(models::NotFound("pr", "1"), "pr view")));
}

TEST(Constructors, TextsKindsAndContext) {
    struct Case {
        Error err;
        ErrorType type;
        std::string_view message, suggestion;
    };
    const Case cases[] = {
        {ErrRequired("title"), ErrorTypeValidation, "title is required", "Check the value of 'title'"},
        {ErrMultipleAccounts("github.com"), ErrorTypeAuth, "multiple accounts configured for github.com",
         "Use 'zil auth switch --host github.com --account <user>' or set a repo pin"},
        {ErrNotConfigured("alice", "gitlab.com"), ErrorTypeAuth, "account \"alice\" is not configured for gitlab.com",
         "Run 'zil auth login --host gitlab.com' to configure"},
        {ErrNotConfigured("a\"b\\c\n", "h"), ErrorTypeAuth, R"(account "a\"b\\c\n" is not configured for h)",
         "Run 'zil auth login --host h' to configure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto* z = As<ZILError>(c.err);
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->Type, c.type);
        EXPECT_EQ(z->Message, c.message);
        EXPECT_EQ(z->Suggestion, c.suggestion);
    }
    EXPECT_EQ(As<ZILError>(ErrRequired("title"))->Context.at("field"), "title");
    EXPECT_EQ(ErrRequired("title").text(), "title is required\nSuggestion: Check the value of 'title'");
}

TEST(Refine, OnlyZILErrorsChange) {
    Error base = WrapError(Errorf("boom"), "repo create");
    Error refined = WithSuggestion(base, "Check your permissions");
    EXPECT_EQ(refined.text(), "Command: repo create\nboom\nSuggestion: Check your permissions");
    EXPECT_EQ(base.text(), "Command: repo create\nboom");  // the original value is untouched
    EXPECT_EQ(As<ZILError>(WithContext(refined, "k", "v"))->Context.at("k"), "v");
    EXPECT_EQ(WithHelpURL(refined, "https://h.test").text(),
              "Command: repo create\nboom\nSuggestion: Check your permissions\nHelp: https://h.test");

    Error plain = Errorf("plain");
    EXPECT_EQ(WithSuggestion(plain, "x").get(), plain.get());
    EXPECT_FALSE(WithSuggestion(Error(), "x"));
}

}  // namespace
}  // namespace zil::errors
