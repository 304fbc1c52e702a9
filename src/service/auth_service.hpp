#pragma once

#include <string_view>
#include <vector>

#include "models/auth_entry.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace zil::service {

// The adapter's own credential.
class AuthService {
public:
    virtual ~AuthService() = default;

    // Succeeds when the forge at host accepts token.
    virtual Error Login(const Context& ctx, std::string_view host, const Secret& token) = 0;
    // Forgets the credential for host.
    virtual Error Logout(const Context& ctx, std::string_view host) = 0;
    // The accounts the adapter's credential stands for.
    virtual Result<std::vector<models::AuthEntry>> Status(const Context& ctx) = 0;
    // The token the adapter holds for host.
    virtual Result<Secret> Token(const Context& ctx, std::string_view host) = 0;
};

}  // namespace zil::service
