#include "util/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/context.hpp"

namespace zil {
namespace {

using namespace std::chrono_literals;

TEST(Sprintf, FormatsVerbsLikeGo) {
    struct Case {
        std::string got, want;
    };
    const std::vector<std::string> names = {"a b", "c"};
    const Case cases[] = {
        {Sprintf("%s and %v", "text", std::string("more")), "text and more"},
        {Sprintf("%d|%+d|%v", -42, 5, int64_t{7}), "-42|+5|7"},
        {Sprintf("%v", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {Sprintf("%x %X %x", 255, 255, "hi"), "ff FF 6869"},
        {Sprintf("%t %v", true, false), "true false"},
        {Sprintf("%v %v %v", 1.5, 1e6, 0.0001), "1.5 1e+06 0.0001"},
        {Sprintf("%.2f|%f", 3.14159, 2.0), "3.14|2.000000"},
        {Sprintf("%c%c", 65, 0x263A), "A\xE2\x98\xBA"},
        {Sprintf("%q", "say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
        {Sprintf("%q %q %q", 'x' + 0, 0x263A, '\'' + 0), "'x' '\xE2\x98\xBA' '\\''"},
        {Sprintf("%v|%q", names, names), "[a b c]|[\"a b\" \"c\"]"},
        {Sprintf("100%%"), "100%"},
        {Sprintf("%.3s", "abcdef"), "abc"},
        // Durations print in their short form under %v and %s, as a count under %d.
        {Sprintf("%v %s %d", Duration(90s), Duration(8h), Duration(1500ms)), "1m30s 8h0m0s 1500000000"},
        {Sprintf("%v", Duration(-250ms)), "-250ms"},
        // Errors print their text; a null error prints <nil>.
        {Sprintf("%v|%s|%v", NewError("boom"), NewError("bang"), Error()), "boom|bang|<nil>"},
        {Sprintf("%v", ErrDeadlineExceeded()), "context deadline exceeded"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Sprintf, PadsToWidthInRunes) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {Sprintf("[%5d]", 42), "[   42]"},
        {Sprintf("[%-5d]", 42), "[42   ]"},
        {Sprintf("[%05d]", -42), "[-0042]"},
        {Sprintf("[%-05d]", 42), "[42   ]"},  // '-' wins over '0'
        {Sprintf("[%6s]", "h\xC3\xA9llo"), "[ h\xC3\xA9llo]"},
        {Sprintf("[%-8v]", Duration(90s)), "[1m30s   ]"},
        {Sprintf("[%2s]", "longer"), "[longer]"},
        {Sprintf("[%8.3f]", 3.14159), "[   3.142]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(Sprintf, ReportsMissingExtraAndBadArguments) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {Sprintf("%d and %s", 1), "1 and %!s(MISSING)"},
        {Sprintf("%d", 1, 2), "1%!(EXTRA int=2)"},
        {Sprintf("x", "a", true), "x%!(EXTRA string=a, bool=true)"},
        {Sprintf("%d", "str"), "%!d(string=str)"},
        {Sprintf("%t", 1), "%!t(int=1)"},
        {Sprintf("%z", 1), "%!z(int=1)"},
        {Sprintf("trailing %"), "trailing %!(NOVERB)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

class NotFoundError final : public ErrorBase {
public:
    std::string text() const override { return "not found"; }
};

TEST(Errorf, PercentWKeepsTheCauseReachable) {
    Error cause = MakeError<NotFoundError>();
    Error wrapped = Wrapf("failed to load config: %w", cause);
    Error twice = Errorf("outer: %w", wrapped);

    EXPECT_EQ(wrapped.text(), "failed to load config: not found");
    EXPECT_EQ(twice.text(), "outer: failed to load config: not found");
    EXPECT_TRUE(Is<NotFoundError>(twice));
    EXPECT_TRUE(IsSame(twice, cause));
    EXPECT_TRUE(IsSame(twice, wrapped));
    EXPECT_EQ(As<NotFoundError>(twice), cause.get());
    EXPECT_TRUE(IsSame(Errorf("cancelled: %w", ErrCanceled()), ErrCanceled()));
}

TEST(Errorf, PercentVFlattensTheCause) {
    Error cause = MakeError<NotFoundError>();
    Error flat = Errorf("failed: %v", cause);

    EXPECT_EQ(flat.text(), "failed: not found");
    EXPECT_FALSE(Is<NotFoundError>(flat));
    EXPECT_FALSE(IsSame(flat, cause));
    EXPECT_FALSE(flat.cause());
}

TEST(Quote, EscapesLikeStrconvQuote) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("nul\0", 4) + "\x1b\x7f", R"("nul\x00\x1b\x7f")"},
        // Valid printable UTF-8 stays as it is.
        {"h\xC3\xA9llo \xE2\x98\xBA \xF0\x9F\x98\x80", "\"h\xC3\xA9llo \xE2\x98\xBA \xF0\x9F\x98\x80\""},
        // Invalid UTF-8 is escaped byte by byte: stray, truncated, overlong, surrogate, out of range.
        {"\xFF", R"("\xff")"},
        {"a\x80z", R"("a\x80z")"},
        {"\xC3", R"("\xc3")"},
        {"\xC3(", R"("\xc3(")"},
        {"\xC0\xAF", R"("\xc0\xaf")"},
        {"\xE0\x80\xAF", R"("\xe0\x80\xaf")"},
        {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
        {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        {"\xF8\x88\x80\x80", R"("\xf8\x88\x80\x80")"},
        {"\xFF\x80\x80", R"("\xff\x80\x80")"},
        // Valid but invisible code points are escaped.
        {"\xC2\x85", R"("\u0085")"},
        {"\xC2\xA0", R"("\u00a0")"},
        {"\xE2\x80\x8B", R"("\u200b")"},
        {"\xE2\x80\xAE", R"("\u202e")"},
        {"\xE2\x80\xA8", R"("\u2028")"},
        {"\xEF\xBB\xBF", R"("\ufeff")"},
        {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(Quote(c.in), c.want);
    }
}

}  // namespace
}  // namespace zil
