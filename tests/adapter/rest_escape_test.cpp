/*
 * Checks how user text is made fit for a URL: raw percent-encoding, query building, single path
 * segments, and paths joined from them. A segment is either encoded or refused with an error, and
 * a joined path carries that error until Text() is asked for, so callers can concatenate first and
 * check once.
 */
#include <gtest/gtest.h>

#include "adapter/rest/escape.hpp"

namespace zil::adapter::rest {
namespace {

TEST(RestEscape, PercentEncodingAndQueries) {
    EXPECT_EQ(PercentEncode("a/b c~d.e"), "a%2Fb%20c~d.e");
    // The second argument lists the punctuation left as it is. The dot is not in it here, so it
    // becomes %2E.
    EXPECT_EQ(PercentEncode("v1.0", "-_~"), "v1%2E0");
    // The explicit length keeps the zero byte, which would otherwise end the string.
    EXPECT_EQ(PercentEncode(std::string_view("\0\xff", 2)), "%00%FF");
    // By default a space becomes +; passing false gives %20 instead. A URL that already has a
    // query is continued with &.
    EXPECT_EQ(WithQuery("https://h/x", {{"q", "state = \"OPEN\""}, {"page", "2"}}),
              "https://h/x?q=state+%3D+%22OPEN%22&page=2");
    EXPECT_EQ(WithQuery("https://h/x?a=1", {{"q", "a b&c"}}, false), "https://h/x?a=1&q=a%20b%26c");
    EXPECT_EQ(WithQuery("https://h/x", {}), "https://h/x");
}

// User text becomes exactly one segment, or is refused with its kind and value named.
TEST(RestEscape, PathSegmentIsOneSegmentOrRefused) {
    struct Case {
        std::string_view value, encoded, err;
    };
    // Only a whole "." or ".." is refused, along with empty text. "a/../b" passes because its
    // slashes are encoded, which leaves no dot segment.
    const Case cases[] = {
        {"bug", "bug", ""},
        {"good first issue", "good%20first%20issue", ""},
        {"a/b", "a%2Fb", ""},
        {"what?", "what%3F", ""},
        {"#1", "%231", ""},
        {"100%", "100%25", ""},
        {"a/../b", "a%2F..%2Fb", ""},
        {"...", "...", ""},
        {".x", ".x", ""},
        {"v1.0-rc_1~", "v1.0-rc_1~", ""},
        {std::string_view("tab\there\r\n\0", 11), "tab%09here%0D%0A%00", ""},
        {"\x1b]0;x\x07", "%1B%5D0%3Bx%07", ""},
        {"ünï", "%C3%BCn%C3%AF", ""},
        {"", "", "invalid label name \"\": not a path segment"},
        {".", "", "invalid label name \".\": not a path segment"},
        {"..", "", "invalid label name \"..\": not a path segment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        auto got = PathSegment("label name", c.value);
        if (c.err.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, c.encoded);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.err);
        }
    }
}

// A path keeps the first refusal however it is put together, and shows the rest for messages.
TEST(RestEscape, PathCarriesTheFirstRefusal) {
    Path ok = "repos/" + Path::Segment("owner", "alice") + "/" + Path::Segment("repository", "a b");
    ASSERT_TRUE(ok.Text());
    EXPECT_EQ(*ok.Text(), "repos/alice/a%20b");

    // Two segments are bad here, ".." and later "", and the error must name the first.
    Path bad = "repos/" + Path::Segment("owner", "alice") + "/" + Path::Segment("repository", "..");
    bad += "/labels/" + Path::Segment("label name", "");
    ASSERT_FALSE(bad.Text());
    EXPECT_EQ(bad.Text().error().text(), "invalid repository \"..\": not a path segment");
    // Refused segments add nothing to the raw text, hence the double slash and the empty end.
    EXPECT_EQ(bad.raw(), "repos/alice//labels/");

    Path fromResult(Result<std::string>(NewError("refused")));
    EXPECT_EQ((Path("x/") + fromResult).Text().error().text(), "refused");
}

}  // namespace
}  // namespace zil::adapter::rest
