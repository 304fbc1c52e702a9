/*
 * Renders one logged value as plain text or as JSON, choosing the form by the kind the variant
 * currently holds. Both methods hand the variant to std::visit with one lambda per kind, so a kind
 * added to the variant needs a handler in each. Neither changes the value; the JSON side appends
 * to the caller's string and can refuse a number.
 */
#include "logger/value.hpp"

#include <charconv>
#include <cmath>

#include "util/format.hpp"
#include "util/json_string.hpp"

namespace zil::logger {
namespace {

// Gathers the call operators of several lambdas into one overload set, where an exact parameter
// match wins, so a bool reaches its own handler and not an integer one.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Go's encoding/json form of a float64: shortest digits, exponent form only for very small or very
// large magnitudes, "e-07" shortened to "e-7".
std::string jsonFloat(double d) {
    double abs = std::fabs(d);
    // Zero is kept out of the exponent form although it is below 1e-6. Using fixed notation only
    // from 1e-6 up to 1e21 also keeps the digits well within the 64 bytes of buf.
    bool exp = abs != 0 && (abs < 1e-6 || abs >= 1e21);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, exp ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, res.ptr);
    size_t n = s.size();
    // to_chars pads the exponent to two digits: 1e-7 comes out as 1e-07, where n is 5 and erasing
    // index 3 leaves 1e-7. An exponent such as e-10 has no leading zero and stays.
    if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
        s.erase(n - 2, 1);
    }
    return s;
}

}  // namespace

std::string Value::text() const {
    return std::visit(Overloaded{
                          [](const std::string& s) { return s; },
                          [](int64_t i) { return std::to_string(i); },
                          [](uint64_t u) { return std::to_string(u); },
                          [](bool b) { return std::string(b ? "true" : "false"); },
                          [](double d) { return Sprintf("%v", d); },
                          [](Duration d) { return FormatDuration(d); },
                          [](const zil::Error& e) { return e ? e.text() : std::string("<nil>"); },
                          [](const Time& t) { return FormatRFC3339Nano(t); },
                      },
                      v_);
}

bool Value::appendJSON(std::string& out, std::string& why) const {
    return std::visit(Overloaded{
                          [&](const std::string& s) {
                              AppendJSONString(out, s);
                              return true;
                          },
                          [&](int64_t i) {
                              out += std::to_string(i);
                              return true;
                          },
                          [&](uint64_t u) {
                              out += std::to_string(u);
                              return true;
                          },
                          [&](bool b) {
                              out += b ? "true" : "false";
                              return true;
                          },
                          [&](double d) {
                              // Checked before anything is appended, so on failure out is as it
                              // was and only why has been set.
                              if (!std::isfinite(d)) {
                                  why = "json: unsupported value: " + Sprintf("%v", d);
                                  return false;
                              }
                              out += jsonFloat(d);
                              return true;
                          },
                          [&](Duration d) {
                              AppendJSONString(out, FormatDuration(d));
                              return true;
                          },
                          [&](const zil::Error& e) {
                              // An Error holding success becomes a bare null, not a quoted string.
                              if (e) {
                                  AppendJSONString(out, e.text());
                              } else {
                                  out += "null";
                              }
                              return true;
                          },
                          [&](const Time& t) {
                              AppendJSONString(out, FormatRFC3339Nano(t));
                              return true;
                          },
                      },
                      v_);
}

}  // namespace zil::logger
