#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>

namespace zil {

// A token or password. It prints as "***", never converts to text by itself and wipes its
// buffer when it is destroyed or overwritten; reveal() hands out the text where it must go
// (a request header, a child's environment, Git's credential answer).
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(const Secret& other) : text_(other.text_) {}
    Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {}
    Secret& operator=(const Secret& other) {
        if (this != &other) {
            wipe();
            text_ = other.text_;
        }
        return *this;
    }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
        }
        return *this;
    }
    ~Secret() { wipe(); }

    // The secret text itself.
    const std::string& reveal() const { return text_; }
    bool empty() const { return text_.empty(); }

    // Compares in time that depends only on the lengths, not on where the texts differ.
    friend bool operator==(const Secret& a, const Secret& b) {
        if (a.text_.size() != b.text_.size()) {
            return false;
        }
        unsigned char diff = 0;
        for (size_t i = 0; i < a.text_.size(); ++i) {
            diff |= static_cast<unsigned char>(a.text_[i] ^ b.text_[i]);
        }
        return diff == 0;
    }

    friend std::ostream& operator<<(std::ostream& out, const Secret&) { return out << "***"; }

private:
    // Zeroes the whole buffer, including bytes beyond the current length that an earlier, longer
    // value or a moved-out short value may have left behind.
    void wipe() noexcept {
        text_.resize(text_.capacity());
        explicit_bzero(text_.data(), text_.size());
        text_.clear();
    }

    std::string text_;
};

}  // namespace zil
