#pragma once

#include <string_view>

#include "models/user.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace zil::service {

// Users of the forge.
class UserService {
public:
    virtual ~UserService() = default;

    // The user called login (empty: the authenticated user).
    virtual Result<models::User> Get(const Context& ctx, std::string_view login) = 0;
    // The authenticated user.
    virtual Result<models::User> Me(const Context& ctx) = 0;
};

}  // namespace zil::service
