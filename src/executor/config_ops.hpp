#pragma once

// Configuration operations: no App and no forge. Keys are the short names of the `defaults`
// section: "output", "editor", "browser", "remote", "color", "prompt".

#include <string>
#include <vector>

#include "config/auth_deps.hpp"
#include "config/config.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

Result<std::string> ExecuteConfigGet(const std::string& key, const config::ConfigDeps& deps = {});
Error ExecuteConfigSet(const std::string& key, const std::string& value, const config::ConfigDeps& deps = {});
Result<config::Config> ExecuteConfigList(const config::ConfigDeps& deps = {});
// Validates the configuration and the auth store; returns the report lines. The configuration is
// read from deps.dirs.
Result<std::vector<std::string>> ExecuteConfigValidate(const config::AuthDeps& deps = {});

}  // namespace zil::executor
