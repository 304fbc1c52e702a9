/*
 * Carries either a value or an Error in one variant, where index 0 means success and index 1
 * failure. Callers test the result before they take the value out.
 */
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "util/error.hpp"

namespace zil {

// A value or an Error, in the manner of std::expected. Conversion to bool tells success.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // A null Error stands for no error, so it must not be used to build a failure.
    Result(Error err) : state_(std::in_place_index<1>, std::move(err)) { assert(std::get<1>(state_)); }
    // Lets a function return something T can be built from, such as a string literal for
    // Result<std::string>. Errors are excluded so that they cannot be turned into a value by
    // mistake.
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Error> &&
                 !std::is_same_v<std::decay_t<U>, T> && !std::is_base_of_v<ErrorBase, std::decay_t<U>>)
    Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Requires success. With asserts compiled out, std::get throws std::bad_variant_access on a
    // failed result.
    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The error; a null Error when the result holds a value.
    Error error() const { return ok() ? Error() : std::get<1>(state_); }

    T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

private:
    std::variant<T, Error> state_;
};

}  // namespace zil
