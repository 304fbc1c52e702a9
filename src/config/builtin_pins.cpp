#include "config/builtin_pins.hpp"

namespace zil::config {

std::span<const BuiltinRepoPin> BuiltinRepoPins() {
    // No repository is pinned by the program itself; users pin repositories in their auth store.
    return {};
}

std::optional<BuiltinRepoPin> LookupBuiltinRepoPin(std::string_view repoKey, std::span<const BuiltinRepoPin> table) {
    for (const auto& pin : table) {
        if (pin.Repo == repoKey) {
            return pin;
        }
    }
    return std::nullopt;
}

}  // namespace zil::config
