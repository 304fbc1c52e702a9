#pragma once

#include <string>

#include "util/secret.hpp"

namespace zil::service {

// What the adapter factory table hands to a REST adapter's constructor.
struct AdapterConfig {
    // The host the adapter serves; an adapter may substitute its forge's public host for "".
    std::string Host{};
    // The API base address resolved for platform and host; "" means the forge's public API.
    std::string APIBaseURL{};
    // The credential as stored: a token, or for Bitbucket also "user:app-password".
    Secret Token{};
};

}  // namespace zil::service
