#include "cli/alias.hpp"

#include <gtest/gtest.h>

namespace zil::cli {
namespace {

using Words = std::vector<std::string>;

TEST(TranslateCommandAliases, RewritesOnlyTheFirstTwoWords) {
    struct Case {
        Words in, want;
    };
    const Case cases[] = {
        {{}, {}},
        {{"issues", "ls"}, {"issue", "ls"}},  // the parser alias ls then reaches list
        {{"pr", "show", "12"}, {"pr", "view", "12"}},
        {{"auth", "add", "--host", "x"}, {"auth", "login", "--host", "x"}},
        {{"auth", "rm"}, {"auth", "logout"}},
        {{"pull-request", "ls"}, {"pr", "ls"}},           // no two-word entry; the parser alias handles ls
        {{"foo", "issues"}, {"foo", "issue"}},            // the second word alone is replaced too
        {{"pr", "list", "issues"}, {"pr", "list", "issues"}},  // the third word is never examined
        {{"-o", "issues"}, {"-o", "issue"}},
        {{"issues"}, {"issue"}},
        {{"release", "show", "v1"}, {"release", "view", "v1"}},
        {{"ci", "ls"}, {"ci", "list"}},
        {{"repo", "show"}, {"repo", "view"}},
        {{"issue", "show"}, {"issue", "view"}},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& w : c.in) {
            trace += w + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(TranslateCommandAliases(c.in), c.want);
    }
}

}  // namespace
}  // namespace zil::cli
