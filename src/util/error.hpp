#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zil {

// One failure with its text and an optional cause. Kinds of error derive from this
// class; As<T>/Is<T> find a kind anywhere in the cause chain.
class ErrorBase {
public:
    virtual ~ErrorBase() = default;
    // The whole text of this error, causes included where the kind renders them.
    virtual std::string text() const = 0;
};

// A cheap-to-copy error value; a null Error is success.
class Error {
public:
    Error() = default;
    Error(std::shared_ptr<const ErrorBase> impl) : impl_(std::move(impl)) {}

    explicit operator bool() const { return impl_ != nullptr; }
    // The rendered text; empty for success.
    std::string text() const { return impl_ ? impl_->text() : std::string(); }
    const ErrorBase* get() const { return impl_.get(); }
    // The wrapped cause, or a null Error.
    Error cause() const;

private:
    std::shared_ptr<const ErrorBase> impl_;
};

// An error whose kind carries a cause that the chain can reach (the equivalent of Unwrap).
class WrappingError : public ErrorBase {
public:
    virtual Error unwrap() const = 0;
};

// The plain error kind: a message and an optional cause that is part of the chain.
class MessageError final : public WrappingError {
public:
    MessageError(std::string message, Error cause = {}) : message_(std::move(message)), cause_(std::move(cause)) {}
    std::string text() const override { return message_; }
    Error unwrap() const override { return cause_; }

private:
    std::string message_;
    Error cause_;
};

inline Error Error::cause() const {
    if (const auto* w = dynamic_cast<const WrappingError*>(impl_.get())) {
        return w->unwrap();
    }
    return {};
}

// Makes an Error of kind T from its constructor arguments.
template <class T, class... Args>
Error MakeError(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// A plain error with the given text and no cause.
inline Error NewError(std::string message) { return MakeError<MessageError>(std::move(message)); }

// The first error of kind T in the chain of err, or nullptr.
template <class T>
const T* As(const Error& err) {
    for (Error e = err; e; e = e.cause()) {
        if (const auto* t = dynamic_cast<const T*>(e.get())) {
            return t;
        }
    }
    return nullptr;
}

// True when the chain of err holds an error of kind T.
template <class T>
bool Is(const Error& err) {
    return As<T>(err) != nullptr;
}

// True when the chain of err holds exactly the error value target (same object).
bool IsSame(const Error& err, const Error& target);

}  // namespace zil
