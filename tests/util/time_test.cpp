/*
 * Pins the text forms of durations and RFC 3339 times, and the arithmetic on Time. Most tests walk
 * a table of inputs and exact results, error texts included, and several feed formatted output
 * back into the parser to show that nothing is lost. A Time holds whole seconds since 1970,
 * nanoseconds within the second and a zone offset; the offset changes how it prints, not which
 * instant it is. The last test compares Now() with the C library's local time.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zil {
namespace {

using namespace std::chrono_literals;

// The two ends of the nanosecond count. The negative end is one larger in magnitude, so kMinNs
// cannot be negated in int64_t and gets its own rows in the tables below.
constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinNs = std::numeric_limits<int64_t>::min();

TEST(FormatDuration, MatchesGoDurationString) {
    struct Case {
        int64_t ns;
        std::string_view want;
    };
    // From one second up, the text starts at the largest unit needed and goes down to seconds even
    // when they are zero, as in 1h0m0s. 4,000,000,000,001 ns is 4000 s and 1 ns: 3600 s make 1h,
    // 360 s make 6m and 40.000000001s remain. Below one second a single unit with a fraction is
    // used, so 2,200,000 ns is 2.2ms.
    const Case cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {999, "999ns"},
        {1'000, "1\xC2\xB5s"},
        {1'100, "1.1\xC2\xB5s"},
        {2'200'000, "2.2ms"},
        {250'000'000, "250ms"},
        {1'000'000'000, "1s"},
        {1'500'000'000, "1.5s"},
        {1'000'000'001, "1.000000001s"},
        {60'000'000'000, "1m0s"},
        {90'000'000'000, "1m30s"},
        {3'600'000'000'000, "1h0m0s"},
        {8 * 3'600'000'000'000, "8h0m0s"},
        {4'000'000'000'000 + 1, "1h6m40.000000001s"},
        {-1, "-1ns"},
        {-123'000'000'000, "-2m3s"},
        {kMaxNs, "2562047h47m16.854775807s"},
        {kMinNs, "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDuration(Duration(c.ns)), c.want) << c.ns;
    }
}

TEST(ParseDuration, AcceptsGoSyntax) {
    struct Case {
        std::string_view in;
        int64_t want;
    };
    // Number and unit pairs are added up in any order: 10.5s4m is 10.5 s + 240 s = 250.5 s. A
    // leading sign covers the whole sum, so -2m3.4s is -123.4 s. Two rows pin how fractions round:
    // 0.3333333333333333333h lies a hair under 1,200 s, yet the full 1,200,000,000,000 is wanted,
    // one more than cutting the exact product would give. 0.830103483285477580700h is about
    // 2,988,372,539,827.72 ns and loses its fraction.
    const Case cases[] = {
        {"0", 0},
        {"+0", 0},
        {"-0", 0},
        {"5s", 5'000'000'000},
        {"30s", 30'000'000'000},
        {"1478s", 1'478'000'000'000},
        {"-5s", -5'000'000'000},
        {"+5s", 5'000'000'000},
        {"-0s", 0},
        {"300ms", 300'000'000},
        {"1.5h", 5'400'000'000'000},
        {"-1.5h", -5'400'000'000'000},
        {"2h45m", 9'900'000'000'000},
        {"1h2m3.5s", 3'723'500'000'000},
        {"5.s", 5'000'000'000},
        {".5s", 500'000'000},
        {"1.004s", 1'004'000'000},
        {"100.00100s", 100'001'000'000},
        {"10ns", 10},
        {"11us", 11'000},
        {"12\xC2\xB5s", 12'000},  // micro sign
        {"12\xCE\xBCs", 12'000},  // Greek mu
        {"13ms", 13'000'000},
        {"15m", 900'000'000'000},
        {"3h30m", 12'600'000'000'000},
        {"10.5s4m", 250'500'000'000},
        {"-2m3.4s", -123'400'000'000},
        {"1h2m3s4ms5us6ns", 3'723'004'005'006},
        {"39h9m14.425s", 140'954'425'000'000},
        {"52763797000ns", 52'763'797'000},
        {"0.3333333333333333333h", 1'200'000'000'000},
        {"9007199254740993ns", 9'007'199'254'740'993},
        {"9223372036854775807ns", kMaxNs},
        {"9223372036854775.807us", kMaxNs},
        {"9223372036s854ms775us807ns", kMaxNs},
        {"-9223372036854775808ns", kMinNs},
        {"-9223372036854775.808us", kMinNs},
        {"0.100000000000000000000h", 360'000'000'000},
        {"0.830103483285477580700h", 2'988'372'539'827},
    };
    for (const auto& c : cases) {
        auto got = ParseDuration(c.in);
        ASSERT_TRUE(got) << c.in << ": " << got.error().text();
        EXPECT_EQ(got->count(), c.want) << c.in;
    }
}

TEST(ParseDuration, RejectsWithGoErrorTexts) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    // A space does not end a unit, so "1s x" reports "s x". A bare 0 is accepted in the table
    // above, but a bare 3 is not. Values past the range fail instead of wrapping:
    // 9223372036854775808ns is one above kMaxNs, though the same digits with a minus sign parse.
    // Inside the raw strings \xc2\xb5 is literal text, because the message escapes those bytes.
    const Case cases[] = {
        {"", R"(time: invalid duration "")"},
        {"3", R"(time: missing unit in duration "3")"},
        {"5", R"(time: missing unit in duration "5")"},
        {"-", R"(time: invalid duration "-")"},
        {"s", R"(time: invalid duration "s")"},
        {".", R"(time: invalid duration ".")"},
        {"-.", R"(time: invalid duration "-.")"},
        {".s", R"(time: invalid duration ".s")"},
        {"+.s", R"(time: invalid duration "+.s")"},
        {"abc", R"(time: invalid duration "abc")"},
        {"1d", R"(time: unknown unit "d" in duration "1d")"},
        {"5x", R"(time: unknown unit "x" in duration "5x")"},
        {"1s x", R"(time: unknown unit "s x" in duration "1s x")"},
        {"5\xC2\xB5", R"(time: unknown unit "\xc2\xb5" in duration "5\xc2\xb5")"},
        {"3000000h", R"(time: invalid duration "3000000h")"},
        {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
        {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
        {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
        {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
        {"18446744073709551616ns", R"(time: invalid duration "18446744073709551616ns")"},
    };
    for (const auto& c : cases) {
        auto got = ParseDuration(c.in);
        ASSERT_FALSE(got) << c.in;
        EXPECT_EQ(got.error().text(), c.want);
    }
}

TEST(ParseDuration, RoundTripsFormattedDurations) {
    // kMinNs is the hard one: its magnitude, 9223372036854775808, does not fit in int64_t, so
    // neither direction may build it as a positive int64_t.
    for (int64_t ns : {int64_t{1}, int64_t{1'100}, int64_t{2'200'000}, int64_t{90'000'000'000},
                       int64_t{4'000'000'000'001}, kMaxNs, kMinNs, int64_t{-3'723'004'005'006}}) {
        auto parsed = ParseDuration(FormatDuration(Duration(ns)));
        ASSERT_TRUE(parsed) << ns;
        EXPECT_EQ(parsed->count(), ns);
    }
}

TEST(RFC3339, ParsesOffsetsAndFractions) {
    struct Case {
        std::string_view in;
        int64_t unix;
        int32_t nanos, offset;
        std::string_view seconds, nano;  // FormatRFC3339, FormatRFC3339Nano
    };
    // The unix value is the clock reading minus the offset: 14:07:09+01:00 comes 3600 s before
    // 14:07:09Z, 1772716029 against 1772719629, and -07:30 adds 27000 s. The nanos count forward
    // from the whole second even before 1970, so the last millisecond of 1969 is -1 and
    // 999,000,000. On output a zero offset becomes Z and trailing zeros of the fraction are
    // dropped.
    const Case cases[] = {
        {"2026-03-05T14:07:09Z", 1772719629, 0, 0, "2026-03-05T14:07:09Z", "2026-03-05T14:07:09Z"},
        {"2026-03-05T14:07:09+01:00", 1772716029, 0, 3600, "2026-03-05T14:07:09+01:00", "2026-03-05T14:07:09+01:00"},
        {"2026-03-05T14:07:09.5-07:30", 1772746629, 500'000'000, -27000, "2026-03-05T14:07:09-07:30",
         "2026-03-05T14:07:09.5-07:30"},
        {"2026-03-05T14:07:09.123456789+05:45", 1772698929, 123'456'789, 20700, "2026-03-05T14:07:09+05:45",
         "2026-03-05T14:07:09.123456789+05:45"},
        {"2026-03-05T14:07:09.120000+00:00", 1772719629, 120'000'000, 0, "2026-03-05T14:07:09Z",
         "2026-03-05T14:07:09.12Z"},
        // Digits beyond nanoseconds are dropped, not rounded.
        {"2026-03-05T14:07:09.1234567899Z", 1772719629, 123'456'789, 0, "2026-03-05T14:07:09Z",
         "2026-03-05T14:07:09.123456789Z"},
        // The offset moves the instant across a day, month and year boundary.
        {"2024-01-01T00:30:00+02:00", 1704061800, 0, 7200, "2024-01-01T00:30:00+02:00", "2024-01-01T00:30:00+02:00"},
        {"2024-02-29T23:59:59-23:59", 1709337539, 0, -86340, "2024-02-29T23:59:59-23:59", "2024-02-29T23:59:59-23:59"},
        {"1969-12-31T23:59:59.999Z", -1, 999'000'000, 0, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
        {"0001-01-01T00:00:00Z", Time::kZeroUnix, 0, 0, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto t = ParseRFC3339(c.in);
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(t->unix, c.unix);
        EXPECT_EQ(t->nanos, c.nanos);
        EXPECT_EQ(t->offset, c.offset);
        EXPECT_EQ(FormatRFC3339(*t), c.seconds);
        EXPECT_EQ(FormatRFC3339Nano(*t), c.nano);
        auto again = ParseRFC3339(FormatRFC3339Nano(*t));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *t);
        // Equality compares instants and ignores the offset, so the offset needs its own check.
        EXPECT_EQ(again->offset, t->offset);
    }
    auto zero = ParseRFC3339("0001-01-01T00:00:00Z");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->IsZero());
}

TEST(RFC3339, RejectsInvalidText) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    // Syntax errors quote the layout, the input left where parsing stopped and the layout element
    // wanted there: 2026-3-05 stops at "3-05T14:07:09Z", wanting "01". Well-formed text with a
    // value out of range gets a shorter message naming the field. 29 February fails here because
    // 2026 is no leap year, while the 2024 one parses above. Second 60 and hour 24 are refused as
    // well.
    const Case cases[] = {
        {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
        {"not a time",
         R"(parsing time "not a time" as "2006-01-02T15:04:05Z07:00": cannot parse "not a time" as "2006")"},
        {"2026-03-05", R"(parsing time "2026-03-05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
        {"2026-03-05 14:07:09Z",
         R"(parsing time "2026-03-05 14:07:09Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 14:07:09Z" as "T")"},
        {"2026-3-05T14:07:09Z",
         R"(parsing time "2026-3-05T14:07:09Z" as "2006-01-02T15:04:05Z07:00": cannot parse "3-05T14:07:09Z" as "01")"},
        {"2026-03-05T14:07:09",
         R"(parsing time "2026-03-05T14:07:09" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
        {"2026-03-05T14:07:09+0100",
         R"(parsing time "2026-03-05T14:07:09+0100" as "2006-01-02T15:04:05Z07:00": cannot parse "+0100" as "Z07:00")"},
        {"2026-03-05T14:07:09.Z",
         R"(parsing time "2026-03-05T14:07:09.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
        {"2026-03-05T14:07:09z",
         R"(parsing time "2026-03-05T14:07:09z" as "2006-01-02T15:04:05Z07:00": cannot parse "z" as "Z07:00")"},
        {"2026-03-05T14:07:09+01:00 ", R"(parsing time "2026-03-05T14:07:09+01:00 ": extra text: " ")"},
        {"2026-13-05T14:07:09Z", R"(parsing time "2026-13-05T14:07:09Z": month out of range)"},
        {"2026-02-29T14:07:09Z", R"(parsing time "2026-02-29T14:07:09Z": day out of range)"},
        {"2026-04-31T14:07:09Z", R"(parsing time "2026-04-31T14:07:09Z": day out of range)"},
        {"2026-03-05T24:00:00Z", R"(parsing time "2026-03-05T24:00:00Z": hour out of range)"},
        {"2026-03-05T14:60:00Z", R"(parsing time "2026-03-05T14:60:00Z": minute out of range)"},
        {"2026-03-05T14:07:60Z", R"(parsing time "2026-03-05T14:07:60Z": second out of range)"},
        {"2026-03-05T14:07:09+25:00",
         R"(parsing time "2026-03-05T14:07:09+25:00": time zone offset hour out of range)"},
        {"2026-03-05T14:07:09-01:61",
         R"(parsing time "2026-03-05T14:07:09-01:61": time zone offset minute out of range)"},
    };
    for (const auto& c : cases) {
        auto t = ParseRFC3339(c.in);
        ASSERT_FALSE(t) << c.in;
        EXPECT_EQ(t.error().text(), c.want);
    }
}

TEST(Time, FormatsDatesInItsOwnZone) {
    // 2026-03-05T23:30:00Z is already the 6th in Tokyo and still the 5th in Los Angeles.
    const int64_t instant = 1772753400;
    struct Case {
        int32_t offset;
        std::string_view dateTime, date;
    };
    const Case cases[] = {
        {0, "2026-03-05 23:30:00", "2026-03-05"},
        {9 * 3600, "2026-03-06 08:30:00", "2026-03-06"},
        {-8 * 3600, "2026-03-05 15:30:00", "2026-03-05"},
    };
    for (const auto& c : cases) {
        // The instant stays fixed while the offset varies: 23:30 plus 9 hours is 08:30 on the 6th.
        Time t = FromUnix(instant, 0, c.offset);
        EXPECT_EQ(FormatDateTime(t), c.dateTime);
        EXPECT_EQ(FormatDate(t), c.date);
    }
    EXPECT_EQ(FormatDate(Time{}), "0001-01-01");
    // 1969 has 365 days, so going back that many from the epoch lands on its first day.
    EXPECT_EQ(FormatRFC3339(FromUnix(-86400 * 365)), "1969-01-01T00:00:00Z");
}

TEST(Time, ArithmeticAcrossSecondsAndSaturation) {
    Time t = FromUnix(100, 900'000'000, 3600);
    // 900 ms + 200 ms is 1100 ms, so one second carries over and 100 ms stay. The negative step
    // below borrows: 100.9 s - 1.95 s is 98.95 s.
    Time later = t.Add(Duration(200ms));
    EXPECT_EQ(later.unix, 101);
    EXPECT_EQ(later.nanos, 100'000'000);
    EXPECT_EQ(later.offset, 3600);
    Time earlier = t.Add(Duration(-1'950ms));
    EXPECT_EQ(earlier.unix, 98);
    EXPECT_EQ(earlier.nanos, 950'000'000);

    EXPECT_EQ(later.Sub(t), Duration(200ms));
    EXPECT_EQ(earlier.Sub(t), Duration(-1'950ms));
    EXPECT_TRUE(earlier.Before(t));
    EXPECT_FALSE(t.Before(t));
    // Same instant in different zones is the same time.
    EXPECT_EQ(FromUnix(100, 0, 0), FromUnix(100, 0, 7200));

    // Nearly 9,999 years lie between the two, while int64_t nanoseconds reach about 292, so the
    // difference is clamped to the end of the range on its side.
    EXPECT_EQ(FromUnix(253402300799).Sub(Time{}), Duration(kMaxNs));
    EXPECT_EQ(Time{}.Sub(FromUnix(253402300799)), Duration(kMinNs));

    // One nanosecond before second 10 is stored as second 9 plus 999,999,999, which keeps nanos
    // from going negative.
    Time normalized = FromUnix(10, -1);
    EXPECT_EQ(normalized.unix, 9);
    EXPECT_EQ(normalized.nanos, 999'999'999);
}

TEST(Time, NowCarriesTheLocalOffset) {
    // A fixed zone through TZ would change the process for other tests; check consistency instead.
    Time now = Now();
    EXPECT_GT(now.unix, 1'700'000'000);
    EXPECT_GE(now.nanos, 0);
    EXPECT_LT(now.nanos, 1'000'000'000);
    time_t secs = static_cast<time_t>(now.unix);
    struct tm local {};
    ASSERT_NE(localtime_r(&secs, &local), nullptr);
    // localtime_r is asked about the second that Now() returned, not a fresh clock reading, so a
    // zone change between the two calls cannot make them differ.
    EXPECT_EQ(now.offset, local.tm_gmtoff);
    auto parsed = ParseRFC3339(FormatRFC3339Nano(now));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, now);
}

}  // namespace
}  // namespace zil
