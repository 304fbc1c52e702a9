/*
 * Converts between instants, calendar text and duration text. Formatting shifts the instant by its
 * offset, splits it into days and seconds of the day, turns the days into a date and appends the
 * parts. Parsing runs the other way and checks the fields before the date arithmetic, which relies
 * on a valid month. Duration text is built from right to left in a stack buffer, and read as a sum
 * of number and unit pairs held as an unsigned magnitude, with the sign applied last.
 */
#include "util/time.hpp"

#include <charconv>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "util/format.hpp"

namespace zil {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Rounds toward negative infinity where C++ division truncates toward zero, so a - q * b is never
// negative for a positive b. floorDiv(-1, 86400) is -1, which leaves second 86399 of the day
// before the epoch; plain division would give day 0 and second -1.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

struct Civil {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's civil_from_days).
Civil civilFromDays(int64_t z) {
    // Counting from 0000-03-01 puts the leap day at the end of the year, so one formula covers the
    // month lengths; 146097 is the number of days in 400 years. Day 0 becomes 719468, which gives
    // era 4, day 135080 of the era, year 369 of the era, day 306 of the year and month index 10: 1
    // January 1970.
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // The divisions take out the leap days passed so far; the last term keeps the final day of the
    // era, 146096, in year 399, where it would otherwise come out as year 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<int>(m), static_cast<int>(d)};
}

// The inverse of civilFromDays.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // January and February count as the end of the year before, as in civilFromDays. A day past
    // the end of its month would silently run on into the next.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool isLeap(int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int daysIn(int month, int64_t year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

struct Wall {
    Civil date;
    int hour, minute, second;
};

// Date and clock in the time's own zone. With unix -1 and offset 0, days is -1 and secs is 86399,
// which gives 1969-12-31 23:59:59.
Wall wallClock(const Time& t) {
    int64_t local = t.unix + t.offset;
    int64_t days = floorDiv(local, kSecondsPerDay);
    int64_t secs = local - days * kSecondsPerDay;
    return {civilFromDays(days), static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
            static_cast<int>(secs % 60)};
}

void append2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

// "2006-01-02"; years below 1000 are zero-padded to four digits, negative years get a sign.
void appendCivilDate(std::string& out, const Civil& c) {
    int64_t year = c.year;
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
    append2(out, c.month);
    out += '-';
    append2(out, c.day);
}

void appendClock(std::string& out, const Wall& w) {
    append2(out, w.hour);
    out += ':';
    append2(out, w.minute);
    out += ':';
    append2(out, w.second);
}

// "Z" for UTC, otherwise "+hh:mm" (seconds of an offset are not shown, as in Go's layout).
void appendZone(std::string& out, int32_t offset) {
    if (offset == 0) {
        out += 'Z';
        return;
    }
    // The sign comes from the whole offset, before the division, so -1800 gives -00:30 and does
    // not lose its minus with the zero hour. 19800 gives +05:30.
    int32_t abs = offset < 0 ? -offset : offset;
    out += offset < 0 ? '-' : '+';
    append2(out, abs / 3600 % 100);
    out += ':';
    append2(out, abs / 60 % 60);
}

// Go's Duration.String helpers: write the fraction of v with prec digits (trailing zeros dropped)
// and the integer part, right to left into buf ending at w.
int fmtFrac(char* buf, int w, uint64_t& v, int prec) {
    // Stays false while only trailing zeros have been seen. With v 1500000000 and prec 9, eight
    // zeros are skipped, the 5 and the point are written, and v is left at 1 for fmtInt to write
    // in front. A zero fraction writes neither digits nor point.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        uint64_t digit = v % 10;
        print = print || digit != 0;
        if (print) {
            buf[--w] = static_cast<char>('0' + digit);
        }
        v /= 10;
    }
    if (print) {
        buf[--w] = '.';
    }
    return w;
}

int fmtInt(char* buf, int w, uint64_t v) {
    if (v == 0) {
        buf[--w] = '0';
        return w;
    }
    while (v > 0) {
        buf[--w] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return w;
}

// The time package's own quoting: bytes outside printable ASCII become \x.., quotes and backslashes
// are escaped.
std::string timeQuote(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x80 || c < ' ') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

Error invalidDuration(std::string_view orig) {
    return NewError("time: invalid duration " + timeQuote(orig));
}

// The magnitude of the smallest int64_t, one more than the largest. The parsers accept it, and
// ParseDuration decides by the sign whether it fits.
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// Consumes [0-9]* from s; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& x) {
    x = 0;
    size_t i = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') {
            break;
        }
        // Tested before multiplying: x is at most 922337203685477580 after this, so x * 10 + 9
        // still fits in 64 bits and the second test sees the true value.
        if (x > kTwo63 / 10) {
            return false;
        }
        x = x * 10 + static_cast<uint64_t>(c - '0');
        if (x > kTwo63) {
            return false;
        }
    }
    s.remove_prefix(i);
    return true;
}

// Consumes [0-9]* from s as a fraction; stops gaining precision instead of overflowing.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
    x = 0;
    scale = 1;
    bool overflow = false;
    size_t i = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') {
            break;
        }
        // Digits beyond the precision limit are still consumed, so that the unit after them is
        // found, but change neither x nor scale.
        if (overflow) {
            continue;
        }
        if (x > (kTwo63 - 1) / 10) {
            overflow = true;
            continue;
        }
        uint64_t y = x * 10 + static_cast<uint64_t>(c - '0');
        if (y > kTwo63) {
            overflow = true;
            continue;
        }
        x = y;
        scale *= 10;
    }
    s.remove_prefix(i);
}

uint64_t unitNanos(std::string_view u) {
    if (u == "ns") {
        return 1;
    }
    if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") {  // "µs" (micro sign) and "μs" (Greek mu)
        return 1'000;
    }
    if (u == "ms") {
        return 1'000'000;
    }
    if (u == "s") {
        return 1'000'000'000;
    }
    if (u == "m") {
        return 60'000'000'000;
    }
    if (u == "h") {
        return 3'600'000'000'000;
    }
    return 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Parses exactly n digits at s[pos..] into v.
bool digits(std::string_view s, size_t pos, size_t n, int& v) {
    if (pos + n > s.size()) {
        return false;
    }
    v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (!isDigit(s[i])) {
            return false;
        }
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// Moves whole seconds out of nanos so that it ends within 0 to 999999999, as the comparisons and
// the fraction printer need. Unix 0 with nanos -1 becomes unix -1 with nanos 999999999.
Time normalized(int64_t unix, int64_t nanos, int32_t offset) {
    unix += floorDiv(nanos, kNanosPerSecond);
    nanos -= floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond;
    return Time{unix, static_cast<int32_t>(nanos), offset};
}

}  // namespace

Duration Time::Sub(const Time& other) const {
    // In nanoseconds, times more than about 292 years apart overflow 64 bits, as a zero Time and a
    // present date do, so the difference is formed in 128 bits and then clamped. The zone offsets
    // play no part.
    __extension__ using Int128 = __int128;
    Int128 ns = (Int128(unix) - other.unix) * kNanosPerSecond + (nanos - other.nanos);
    if (ns > std::numeric_limits<int64_t>::max()) {
        return Duration(std::numeric_limits<int64_t>::max());
    }
    if (ns < std::numeric_limits<int64_t>::min()) {
        return Duration(std::numeric_limits<int64_t>::min());
    }
    return Duration(static_cast<int64_t>(ns));
}

Time Time::Add(Duration d) const {
    // The remainder takes the sign of d, so the nanosecond sum can be negative. Adding -500 ms to
    // nanos 200000000 gives -300000000, which normalized turns into 700000000 of the second
    // before.
    int64_t ns = d.count();
    return normalized(unix + ns / kNanosPerSecond, int64_t{nanos} + ns % kNanosPerSecond, offset);
}

Time Now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm local {};
    int32_t offset = 0;
    if (localtime_r(&secs, &local) != nullptr) {
        offset = static_cast<int32_t>(local.tm_gmtoff);
    }
    return Time{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec), offset};
}

Time FromUnix(int64_t unixSeconds, int32_t nanos, int32_t offset) {
    return normalized(unixSeconds, nanos, offset);
}

void AppendRFC3339(std::string& out, const Time& t) {
    Wall w = wallClock(t);
    appendCivilDate(out, w.date);
    out += 'T';
    appendClock(out, w);
    appendZone(out, t.offset);
}

void AppendRFC3339Nano(std::string& out, const Time& t) {
    Wall w = wallClock(t);
    appendCivilDate(out, w.date);
    out += 'T';
    appendClock(out, w);
    // Fills nine digits from the right, leading zeros included, then cuts the zeros at the end:
    // 120000000 becomes .12 and 5000 becomes .000005. The trimming loop needs no bound because
    // nanos is not zero here.
    if (t.nanos != 0) {
        char digits[9];
        int32_t n = t.nanos;
        for (int i = 8; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
        int len = 9;
        while (digits[len - 1] == '0') {
            --len;
        }
        out += '.';
        out.append(digits, static_cast<size_t>(len));
    }
    appendZone(out, t.offset);
}

void AppendDateTime(std::string& out, const Time& t) {
    Wall w = wallClock(t);
    appendCivilDate(out, w.date);
    out += ' ';
    appendClock(out, w);
}

void AppendDate(std::string& out, const Time& t) { appendCivilDate(out, wallClock(t).date); }

std::string FormatRFC3339(const Time& t) {
    std::string out;
    AppendRFC3339(out, t);
    return out;
}

std::string FormatRFC3339Nano(const Time& t) {
    std::string out;
    AppendRFC3339Nano(out, t);
    return out;
}

std::string FormatDateTime(const Time& t) {
    std::string out;
    AppendDateTime(out, t);
    return out;
}

std::string FormatDate(const Time& t) {
    std::string out;
    AppendDate(out, t);
    return out;
}

Result<Time> ParseRFC3339(std::string_view text) {
    static constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
    // pos must not exceed text.size(), or substr throws; the calls below clamp it or have already
    // matched the text before it.
    auto cannotParse = [&](size_t pos, std::string_view elem) {
        return Errorf("parsing time %s as %s: cannot parse %s as %s", timeQuote(text), timeQuote(kLayout),
                      timeQuote(text.substr(pos)), timeQuote(elem));
    };
    auto outOfRange = [&](std::string_view what) {
        return Errorf("parsing time %s: %s out of range", timeQuote(text), what);
    };

    // Element by element, so that a failure names the part of the layout that did not match.
    struct Field {
        size_t pos;
        size_t width;
        std::string_view elem;
        char sep;  // expected after the field, 0 for none
        std::string_view sepElem;
    };
    static constexpr Field kFields[] = {
        {0, 4, "2006", '-', "-"}, {5, 2, "01", '-', "-"},  {8, 2, "02", 'T', "T"},
        {11, 2, "15", ':', ":"},  {14, 2, "04", ':', ":"}, {17, 2, "05", 0, ""},
    };
    int values[6] = {};
    for (size_t i = 0; i < 6; ++i) {
        const Field& f = kFields[i];
        if (!digits(text, f.pos, f.width, values[i])) {
            return cannotParse(std::min(f.pos, text.size()), f.elem);
        }
        if (f.sep != 0 && (text.size() <= f.pos + f.width || text[f.pos + f.width] != f.sep)) {
            return cannotParse(f.pos + f.width, f.sepElem);
        }
    }
    const int year = values[0], month = values[1], day = values[2];
    const int hour = values[3], minute = values[4], second = values[5];
    if (month < 1 || month > 12) {
        return outOfRange("month");
    }
    if (hour > 23) {
        return outOfRange("hour");
    }
    if (minute > 59) {
        return outOfRange("minute");
    }
    if (second > 59) {
        return outOfRange("second");
    }
    // Must follow the month test, since daysIn indexes its table with the month. 2023-02-29 fails
    // and 2024-02-29 passes.
    if (day < 1 || day > daysIn(month, year)) {
        return outOfRange("day");
    }

    // The fields above take up the first 19 characters. A point with no digit after it is left in
    // place and makes the zone check fail.
    size_t pos = 19;
    int64_t nanos = 0;
    if (pos + 1 < text.size() && text[pos] == '.' && isDigit(text[pos + 1])) {
        size_t end = pos + 1;
        while (end < text.size() && isDigit(text[end])) {
            ++end;
        }
        // Digits beyond nanoseconds are dropped, as Go does.
        int64_t scale = kNanosPerSecond;
        // Each digit is worth a tenth of the one before it: .123 adds 100000000, 20000000 and
        // 3000000. scale reaches 1 at the ninth digit and ends the loop, while end already lies
        // past the rest.
        for (size_t i = pos + 1; i < end && scale > 1; ++i) {
            scale /= 10;
            nanos += (text[i] - '0') * scale;
        }
        pos = end;
    }

    int32_t offset = 0;
    std::string_view zone = text.substr(pos);
    if (zone == "Z") {
        offset = 0;
    } else {
        int hh = 0, mm = 0;
        // The length test comes first so that the indexing after it stays inside zone, which is
        // empty when the text ends with the seconds.
        if (zone.size() < 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, hh) || zone[3] != ':' ||
            !digits(zone, 4, 2, mm)) {
            return cannotParse(pos, "Z07:00");
        }
        if (zone.size() > 6) {
            return Errorf("parsing time %s: extra text: %s", timeQuote(text), timeQuote(zone.substr(6)));
        }
        // Go lets offsets reach 24 hours and 60 minutes, as some writers produce them.
        if (hh > 24) {
            return outOfRange("time zone offset hour");
        }
        if (mm > 60) {
            return outOfRange("time zone offset minute");
        }
        offset = (hh * 60 + mm) * 60 * (zone[0] == '-' ? -1 : 1);
    }

    int64_t days = daysFromCivil(year, month, day);
    // The fields are local time, so the offset is subtracted to reach UTC: 14:07:09+01:00 is
    // 13:07:09Z. The offset is kept, so that formatting gives back the zone of the text.
    int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return Time{local - offset, static_cast<int32_t>(nanos), offset};
}

std::string FormatDuration(Duration d) {
    // Filled from the end, with w the index of the first character in use. The longest text,
    // -2562047h47m16.854775808s, takes 25 characters.
    char buf[32];
    int w = sizeof buf;
    int64_t n = d.count();
    uint64_t u = static_cast<uint64_t>(n);
    bool neg = n < 0;
    if (neg) {
        // Negating the unsigned value gives the right magnitude even for the smallest int64_t,
        // which has no positive counterpart in the signed type.
        u = 0 - u;
    }
    if (u < static_cast<uint64_t>(kNanosPerSecond)) {
        int prec = 0;
        buf[--w] = 's';
        if (u == 0) {
            return "0s";
        }
        if (u < 1'000) {
            prec = 0;
            buf[--w] = 'n';
        } else if (u < 1'000'000) {
            prec = 3;
            buf[--w] = '\xB5';  // U+00B5 micro sign
            buf[--w] = '\xC2';
        } else {
            prec = 6;
            buf[--w] = 'm';
        }
        // prec is the number of decimal places between nanoseconds and the chosen unit: 1500 with
        // prec 3 gives 1.5, and 250000000 with prec 6 gives 250.
        w = fmtFrac(buf, w, u, prec);
        w = fmtInt(buf, w, u);
    } else {
        buf[--w] = 's';
        // Leaves whole seconds in u; each division then hands the rest to the next larger unit.
        // For 90 seconds this writes 30s and then 1m in front. Hours are not reduced further, so
        // two days read 48h0m0s.
        w = fmtFrac(buf, w, u, 9);
        w = fmtInt(buf, w, u % 60);
        u /= 60;
        if (u > 0) {
            buf[--w] = 'm';
            w = fmtInt(buf, w, u % 60);
            u /= 60;
            if (u > 0) {
                buf[--w] = 'h';
                w = fmtInt(buf, w, u);
            }
        }
    }
    if (neg) {
        buf[--w] = '-';
    }
    return std::string(buf + w, sizeof buf - static_cast<size_t>(w));
}

Result<Duration> ParseDuration(std::string_view text) {
    // [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+
    const std::string_view orig = text;
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") {
        return Duration(0);
    }
    if (s.empty()) {
        return invalidDuration(orig);
    }
    uint64_t d = 0;
    // Each round adds one number with its unit to the total. Units may come in any order and
    // repeat: 1m1h equals 1h1m.
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) {
            return invalidDuration(orig);
        }
        size_t before = s.size();
        uint64_t v = 0;
        if (!leadingInt(s, v)) {
            return invalidDuration(orig);
        }
        // The sizes show whether digits were present, since a value of 0 is valid too: .5s and 1.s
        // pass, a point with no digits on either side is refused.
        bool pre = before != s.size();
        bool post = false;
        uint64_t f = 0;
        double scale = 1;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            size_t fracBefore = s.size();
            leadingFraction(s, f, scale);
            post = fracBefore != s.size();
        }
        if (!pre && !post) {
            return invalidDuration(orig);
        }
        size_t i = 0;
        // The unit runs up to the next digit or point, so a space becomes part of it and 1h 30m
        // fails with an unknown unit.
        while (i < s.size() && !(s[i] == '.' || isDigit(s[i]))) {
            ++i;
        }
        if (i == 0) {
            return NewError("time: missing unit in duration " + timeQuote(orig));
        }
        std::string_view u = s.substr(0, i);
        s.remove_prefix(i);
        uint64_t unit = unitNanos(u);
        if (unit == 0) {
            return NewError("time: unknown unit " + timeQuote(u) + " in duration " + timeQuote(orig));
        }
        if (v > kTwo63 / unit) {
            return invalidDuration(orig);
        }
        v *= unit;
        // For 1.5h, f is 5 and scale is 10, so 5 * (3600000000000 / 10) adds 1800000000000
        // nanoseconds. The cast cuts off anything below a nanosecond.
        if (f > 0) {
            // f < scale, so the product stays below one unit (at most an hour) and fits.
            v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
            if (v > kTwo63) {
                return invalidDuration(orig);
            }
        }
        d += v;
        if (d > kTwo63) {
            return invalidDuration(orig);
        }
    }
    // Negating while unsigned turns a magnitude of exactly 2^63 into the smallest int64_t; without
    // the minus sign the same magnitude is refused below.
    if (neg) {
        return Duration(static_cast<int64_t>(0 - d));
    }
    if (d > kTwo63 - 1) {
        return invalidDuration(orig);
    }
    return Duration(static_cast<int64_t>(d));
}

}  // namespace zil
