/*
 * Turns a Time into text appended to the caller's string. Each public function has wallClock shift
 * the Unix seconds by the zone offset and split them into calendar fields, which appendDate and
 * appendClock write as zero-padded digits. Only the RFC 3339 form adds the fraction and the zone,
 * and it reads both from the Time because Wall carries neither.
 */
#include "output/time_text.hpp"

#include <charconv>
#include <cstdint>

namespace zil::output {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Rounds towards negative infinity, where plain division rounds towards zero. Second -1 thus falls
// on day -1 with 86399 seconds left, which is 23:59:59 on the day before the epoch.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

struct Wall {
    int64_t year;
    int month, day, hour, minute, second;
};

// The wall clock of t in its own zone (H. Hinnant's civil_from_days).
Wall wallClock(const Time& t) {
    int64_t local = t.unix + t.offset;
    int64_t days = floorDiv(local, kSecondsPerDay);
    int64_t secs = local - days * kSecondsPerDay;
    // Counts days from 0000-03-01, so that a leap day comes last in its year. Day 0 becomes
    // 719468: era 4, year 369 of it, day 306, month index 10, hence 1970-01-01.
    int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<int>(m),          static_cast<int>(d),
            static_cast<int>(secs / 3600),       static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

// Needs v in 0 to 99, as it writes exactly two digits.
void append2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

void appendDate(std::string& out, const Wall& w) {
    int64_t year = w.year;
    if (year < 0) {
        out += '-';
        year = -year;
    }
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, year);
    for (auto n = res.ptr - buf; n < 4; ++n) {
        out += '0';
    }
    out.append(buf, res.ptr);
    out += '-';
    append2(out, w.month);
    out += '-';
    append2(out, w.day);
}

void appendClock(std::string& out, const Wall& w) {
    append2(out, w.hour);
    out += ':';
    append2(out, w.minute);
    out += ':';
    append2(out, w.second);
}

}  // namespace

void AppendRFC3339Nano(std::string& out, const Time& t) {
    Wall w = wallClock(t);
    appendDate(out, w);
    out += 'T';
    appendClock(out, w);
    if (t.nanos != 0) {
        char digits[9];
        int32_t n = t.nanos;
        for (int i = 8; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
        // The non-zero check above guarantees that this loop meets a digit to stop at: 500000000
        // becomes ".5".
        int len = 9;
        while (digits[len - 1] == '0') {
            --len;
        }
        out += '.';
        out.append(digits, static_cast<size_t>(len));
    }
    if (t.offset == 0) {
        out += 'Z';
    } else {
        int32_t abs = t.offset < 0 ? -t.offset : t.offset;
        out += t.offset < 0 ? '-' : '+';
        append2(out, abs / 3600 % 100);
        out += ':';
        append2(out, abs / 60 % 60);
    }
}

void AppendDateTime(std::string& out, const Time& t) {
    Wall w = wallClock(t);
    appendDate(out, w);
    out += ' ';
    appendClock(out, w);
}

void AppendDate(std::string& out, const Time& t) { appendDate(out, wallClock(t)); }

}  // namespace zil::output
