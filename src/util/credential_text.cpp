/*
 * Scans credential text byte by byte and reports a hit by its source alone.
 */
#include "util/credential_text.hpp"

namespace zil {

bool HasControlCharacters(std::string_view text) {
    // Unsigned, because UTF-8 bytes from 0x80 up could otherwise compare as negative and be
    // refused.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

Error CheckCredentialText(std::string_view source, std::string_view value) {
    if (HasControlCharacters(value)) {
        return MakeError<ControlCharactersError>(std::string(source));
    }
    return {};
}

}  // namespace zil
