#include <gtest/gtest.h>

#include "adapter/rest/escape.hpp"

namespace zil::adapter::rest {
namespace {

TEST(RestEscape, PathSegmentsAndQueries) {
    EXPECT_EQ(PercentEncode("a/b c~d.e"), "a%2Fb%20c~d.e");
    EXPECT_EQ(PercentEncode("v1.0", "-_~"), "v1%2E0");
    EXPECT_EQ(PercentEncode(std::string_view("\0\xff", 2)), "%00%FF");
    EXPECT_EQ(PathSegment(".."), "%2E%2E");
    EXPECT_EQ(PathSegment("."), "%2E");
    EXPECT_EQ(PathSegment("..."), "...");
    EXPECT_EQ(PathSegment("a/../b"), "a%2F..%2Fb");
    EXPECT_EQ(WithQuery("https://h/x", {{"q", "state = \"OPEN\""}, {"page", "2"}}),
              "https://h/x?q=state+%3D+%22OPEN%22&page=2");
    EXPECT_EQ(WithQuery("https://h/x?a=1", {{"q", "a b&c"}}, false), "https://h/x?a=1&q=a%20b%26c");
    EXPECT_EQ(WithQuery("https://h/x", {}), "https://h/x");
}

}  // namespace
}  // namespace zil::adapter::rest
