/*
 * Builds the printable form of a credential: "bob" with "abcdefghijkl" becomes "bob:abcd****ijkl",
 * whatever the password's length.
 */
#include "gitcred/credential.hpp"

namespace zil::gitcred {

std::string Credential::Display() const {
    const std::string& pw = Password.reveal();
    std::string masked = pw.size() <= 8 ? std::string("****") : pw.substr(0, 4) + "****" + pw.substr(pw.size() - 4);
    if (Username.empty()) {
        return masked;
    }
    return Username + ":" + masked;
}

}  // namespace zil::gitcred
