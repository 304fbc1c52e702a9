#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "executor/executor.hpp"
#include "models/ssh_key.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// SSH keys of the signed-in user; the App must be connected.
Result<std::vector<models::SSHKey>> ExecuteSSHKeyList(const Context& ctx, app::App& app);
Result<models::SSHKey> ExecuteSSHKeyAdd(const Context& ctx, app::App& app, const std::string& title,
                                        const std::string& key);
Error ExecuteSSHKeyDelete(const Context& ctx, app::App& app, int64_t keyID);

}  // namespace zil::executor
