#pragma once

#include <string>

#include "util/secret.hpp"

namespace zil::gitcred {

// One credential as Git's credential machinery hands it out.
struct Credential {
    std::string Username{};
    Secret Password{};

    // "user:masked" or just the masked password; the masked password is "****" for 8 bytes or
    // fewer, else its first 4 bytes, "****" and its last 4 bytes.
    std::string Display() const;
};

}  // namespace zil::gitcred
