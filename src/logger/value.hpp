#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "util/error.hpp"
#include "util/time.hpp"

namespace zil::logger {

// One key or value of a log entry: text, a signed or unsigned integer, a flag, a floating-point
// number, a duration, an error or a point in time. Built implicitly from those kinds.
class Value {
public:
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(bool b) : v_(b) {}
    Value(char c) : v_(std::string(1, c)) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> && std::is_signed_v<I>)
        Value(I i)
        : v_(static_cast<int64_t>(i)) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> && std::is_unsigned_v<I>)
        Value(I i)
        : v_(static_cast<uint64_t>(i)) {}
    Value(double d) : v_(d) {}
    template <class Rep, class Period>
    Value(std::chrono::duration<Rep, Period> d) : v_(std::chrono::duration_cast<Duration>(d)) {}
    Value(const zil::Error& e) : v_(e) {}
    Value(const Time& t) : v_(t) {}

    // The default text form: text as is, numbers as Go prints them with %v, a duration in its
    // short form ("1.5s"), an error's text ("<nil>" for success), a time in RFC 3339.
    std::string text() const;
    // Appends the JSON form; fails (returns false, with the reason in why) for NaN and infinities,
    // which JSON cannot hold.
    bool appendJSON(std::string& out, std::string& why) const;

private:
    std::variant<std::string, int64_t, uint64_t, bool, double, Duration, zil::Error, Time> v_;
};

}  // namespace zil::logger
