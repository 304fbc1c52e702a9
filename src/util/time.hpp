#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zil {

// A span of time in nanoseconds; its text form follows Go ("1m30s", "8h0m0s", "1.5s").
using Duration = std::chrono::nanoseconds;

// An instant with the zone offset it was reported in. The zero value ("unknown") is
// 0001-01-01T00:00:00Z, as forges' JSON and Go programs write it.
struct Time {
    static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

    int64_t unix = kZeroUnix;  // seconds since 1970-01-01T00:00:00Z
    int32_t nanos = 0;         // 0..999'999'999
    int32_t offset = 0;        // seconds east of UTC, for display

    bool IsZero() const { return unix == kZeroUnix && nanos == 0; }
    // Nanoseconds from other to this (saturating at the int64 range).
    Duration Sub(const Time& other) const;
    Time Add(Duration d) const;
    bool operator==(const Time& o) const { return unix == o.unix && nanos == o.nanos; }
    bool Before(const Time& o) const { return unix < o.unix || (unix == o.unix && nanos < o.nanos); }
};

// The current time in the local zone.
Time Now();
// The instant at unix seconds with the given zone offset.
Time FromUnix(int64_t unixSeconds, int32_t nanos = 0, int32_t offset = 0);

// RFC 3339 with whole seconds ("2026-03-05T14:07:09+01:00", "Z" for UTC).
std::string FormatRFC3339(const Time& t);
// RFC 3339 with the fraction when non-zero, trailing zeros removed (Go's RFC3339Nano).
std::string FormatRFC3339Nano(const Time& t);
// "2006-01-02 15:04:05" in the time's own zone.
std::string FormatDateTime(const Time& t);
// "2006-01-02" in the time's own zone.
std::string FormatDate(const Time& t);
// The same texts appended to out, without allocating (for printers of long lists).
void AppendRFC3339(std::string& out, const Time& t);
void AppendRFC3339Nano(std::string& out, const Time& t);
void AppendDateTime(std::string& out, const Time& t);
void AppendDate(std::string& out, const Time& t);
// Parses RFC 3339 with optional fraction and "Z" or "+hh:mm" offset; fails on anything else.
Result<Time> ParseRFC3339(std::string_view text);

// Go's Duration.String: "0s", "1.5s", "1m30s", "8h0m0s", "250ms", "1µs", "-2m3s".
std::string FormatDuration(Duration d);
// Go's time.ParseDuration: "300ms", "-1.5h", "2h45m", units ns, us, µs, ms, s, m, h.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace zil
