#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.hpp"
#include "util/time.hpp"

namespace zil {

// One argument of Sprintf/Errorf/Wrapf. Built implicitly from the usual value kinds.
class FmtArg {
public:
    enum class Kind { Text, Int, Uint, Float, Bool, Err, Dur, Strings };

    FmtArg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
    FmtArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
    FmtArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
    FmtArg(bool b) : kind_(Kind::Bool), int_(b ? 1 : 0) {}
    FmtArg(char c) : kind_(Kind::Text), text_(1, c) {}
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> && std::is_signed_v<I>)
    FmtArg(I i) : kind_(Kind::Int), int_(static_cast<int64_t>(i)) {}
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> && std::is_unsigned_v<I>)
    FmtArg(I i) : kind_(Kind::Uint), uint_(static_cast<uint64_t>(i)) {}
    FmtArg(double d) : kind_(Kind::Float), float_(d) {}
    FmtArg(const Error& e) : kind_(Kind::Err), err_(e) {}
    FmtArg(Duration d) : kind_(Kind::Dur), int_(d.count()) {}
    FmtArg(const std::vector<std::string>& v) : kind_(Kind::Strings), list_(v) {}

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    int64_t asInt() const { return int_; }
    uint64_t asUint() const { return uint_; }
    double asFloat() const { return float_; }
    const Error& asError() const { return err_; }
    const std::vector<std::string>& asList() const { return list_; }

private:
    Kind kind_;
    std::string text_;
    int64_t int_ = 0;
    uint64_t uint_ = 0;
    double float_ = 0;
    Error err_;
    std::vector<std::string> list_;
};

// Formats with Go's verbs: %v %s %d %q %t %x %X %f %e %g %c %w %%, flags "-+ 0#", width and precision.
// %w renders like %v. A missing argument prints "%!v(MISSING)", an extra one "%!(EXTRA ...)".
std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
    return Sprintf(format, {FmtArg(args)...});
}

// strerror(err) as Go words it: the first letter in lower case ("no such file or directory").
std::string ErrnoText(int err);

// Go's strconv.Quote: double quotes with backslash escapes; valid printable UTF-8 kept as is,
// invalid bytes as \x.., control characters as \n, \t, \x.. or \u.....
std::string Quote(std::string_view s);

// A new error with the formatted text; a %w verb makes its Error argument the cause.
Error Errorf(std::string_view format, std::initializer_list<FmtArg> args);

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
    return Errorf(format, {FmtArg(args)...});
}

// Errorf, named for the common case of wrapping: Wrapf("failed to load config: %w", err).
template <class... A>
Error Wrapf(std::string_view format, const A&... args) {
    return Errorf(format, {FmtArg(args)...});
}

}  // namespace zil
