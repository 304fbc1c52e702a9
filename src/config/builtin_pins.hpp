#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zil::config {

// A repository pin compiled into the program: the account and host a repository uses.
struct BuiltinRepoPin {
    std::string_view Repo;  // owner "/" repository
    std::string_view Host;
    std::string_view User;
    std::string_view AuthType;
};

// The read-only pin table shipped with the program (currently empty).
std::span<const BuiltinRepoPin> BuiltinRepoPins();

// The pin of owner "/" repository in `table` (the built-in table by default); nullopt when absent.
std::optional<BuiltinRepoPin> LookupBuiltinRepoPin(std::string_view repoKey,
                                                   std::span<const BuiltinRepoPin> table = BuiltinRepoPins());

}  // namespace zil::config
