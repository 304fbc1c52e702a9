/*
 * Keeps an optional value on the heap behind a unique_ptr, with a null pointer meaning no value.
 * Copies allocate a new T, moves hand over the pointer, and the access operators all go through
 * value().
 */
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <utility>

namespace zil::models {

// A nullable value with value semantics (deep copy) that, unlike std::optional, may hold
// a type that is still incomplete, so that a record can refer to a record of its own type
// (Repository::Parent). Reads like std::optional.
template <class T>
class Nullable {
public:
    using value_type = T;

    Nullable() = default;
    Nullable(std::nullopt_t) {}
    Nullable(const T& value) : ptr_(std::make_unique<T>(value)) {}
    Nullable(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Nullable(const Nullable& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    // A moved-from Nullable is empty, whereas a moved-from std::optional still holds a value.
    Nullable(Nullable&&) noexcept = default;
    ~Nullable() = default;

    Nullable& operator=(const Nullable& other) {
        if (this != &other) {
            // The copy is made before the old value is released, so the old one survives if
            // copying throws.
            ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
        }
        return *this;
    }
    Nullable& operator=(Nullable&&) noexcept = default;
    Nullable& operator=(std::nullopt_t) {
        ptr_.reset();
        return *this;
    }
    // Goes through a temporary, so value may even refer to the T held here.
    Nullable& operator=(const T& value) { return *this = Nullable(value); }
    Nullable& operator=(T&& value) { return *this = Nullable(std::move(value)); }

    bool has_value() const { return ptr_ != nullptr; }
    explicit operator bool() const { return has_value(); }

    T& value() {
        // Callers check has_value() first: nothing is thrown on empty, and NDEBUG removes the
        // assert.
        assert(ptr_);
        return *ptr_;
    }
    const T& value() const {
        assert(ptr_);
        return *ptr_;
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class... Args>
    T& emplace(Args&&... args) {
        // Replaces the whole object, so earlier references to the held value become invalid.
        ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *ptr_;
    }
    void reset() { ptr_.reset(); }

    friend bool operator==(const Nullable& a, const Nullable& b) {
        // Two empty values are equal; an empty one never equals a held one.
        if (!a.ptr_ || !b.ptr_) {
            return !a.ptr_ && !b.ptr_;
        }
        return *a.ptr_ == *b.ptr_;
    }

private:
    std::unique_ptr<T> ptr_;
};

}  // namespace zil::models
