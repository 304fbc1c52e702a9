#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace zil {

// Whether text holds a C0 control character (line breaks and tabs included) or DEL. None belongs
// in a token, a password or a user name: a line break would end a request header or a line of
// Git's credential protocol early and start one of the sender's choosing.
bool HasControlCharacters(std::string_view text);

// The error kind of a refused credential: "<source> contains control characters", where source
// names where it came from ("GITLAB_TOKEN", "the auth store (alice)"); never the value.
class ControlCharactersError final : public ErrorBase {
public:
    explicit ControlCharactersError(std::string source) : source_(std::move(source)) {}
    std::string text() const override { return source_ + " contains control characters"; }

private:
    std::string source_;
};

// Null when value may serve as a credential; otherwise a ControlCharactersError for source.
Error CheckCredentialText(std::string_view source, std::string_view value);

}  // namespace zil
