/*
 * Checks that Secret masks its value in stream output, compares by content and keeps its value
 * through copies, moves and assignments. Compile-time assertions cover the conversions that must
 * not exist; the tests cover run-time behaviour and read the value back with reveal().
 */
#include "util/secret.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "util/format.hpp"

namespace zil {
namespace {

// A secret reaches text only through reveal().
static_assert(!std::is_convertible_v<Secret, std::string>);
static_assert(!std::is_convertible_v<Secret, std::string_view>);
static_assert(!std::is_constructible_v<FmtArg, Secret>);
// The other direction must be explicit too, so a plain string does not silently become a Secret.
static_assert(!std::is_convertible_v<std::string, Secret>);

TEST(Secret, PrintsMaskedAndRevealsOnRequest) {
    Secret token("ghp_0123456789abcdef");
    std::ostringstream out;
    out << "token=" << token << " empty=" << Secret();
    // An empty secret prints the same three stars, so the output does not tell whether a value is
    // set.
    EXPECT_EQ(out.str(), "token=*** empty=***");
    EXPECT_EQ(token.reveal(), "ghp_0123456789abcdef");
    EXPECT_FALSE(token.empty());
    EXPECT_TRUE(Secret().empty());
    EXPECT_TRUE(Secret("").empty());
}

TEST(Secret, ComparesByValue) {
    EXPECT_EQ(Secret("abc"), Secret("abc"));
    EXPECT_NE(Secret("abc"), Secret("abd"));
    EXPECT_NE(Secret("abc"), Secret("abcd"));
    EXPECT_EQ(Secret(), Secret(""));
}

TEST(Secret, KeepsItsValueThroughCopiesAndMoves) {
    const std::string longText(100, 'x');  // beyond the short-string buffer
    for (const std::string& text : {std::string("short"), longText}) {
        Secret original(text);
        Secret copy = original;
        EXPECT_EQ(copy.reveal(), text);
        Secret moved = std::move(copy);
        EXPECT_EQ(moved.reveal(), text);

        Secret assigned("previous value that is rather long to live on the heap ................");
        assigned = moved;
        EXPECT_EQ(assigned.reveal(), text);
        Secret moveAssigned("old");
        moveAssigned = std::move(moved);
        EXPECT_EQ(moveAssigned.reveal(), text);
        // Self-assignment must not release or clear the value before it is copied.
        moveAssigned = moveAssigned;
        EXPECT_EQ(moveAssigned.reveal(), text);
        EXPECT_EQ(original.reveal(), text);
    }
}

}  // namespace
}  // namespace zil
