#pragma once

#include <cstdint>
#include <vector>

#include "models/options.hpp"
#include "models/ssh_key.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// SSH public keys of the authenticated user.
class SSHKeyService {
public:
    virtual ~SSHKeyService() = default;

    // Adds a key; returns it as the forge stored it.
    virtual Result<models::SSHKey> Add(const Context& ctx, const models::SSHKeyAddOptions& opts) = 0;
    // Deletes the key with id keyID.
    virtual Error Delete(const Context& ctx, int64_t keyID) = 0;
    // The keys of the authenticated user.
    virtual Result<std::vector<models::SSHKey>> List(const Context& ctx) = 0;
};

}  // namespace zil::service
