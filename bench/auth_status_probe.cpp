// `zil auth status`'s probing with a chosen number of probes at a time, for bench/auth_status.sh:
// 1 is how the command probed before (one account after another), 8 what it does now.
// Usage: auth_status_probe N   (the store and configuration come from ZIL_DATA_DIR/ZIL_CONFIG_DIR)
#include <cstdio>
#include <cstdlib>

#include "executor/auth_accounts.hpp"

int main(int argc, char** argv) {
    zil::executor::AccountDeps deps;
    deps.maxConcurrentProbes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 8;
    auto result = zil::executor::ExecuteAuthStatusWithoutKeyring(deps);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().text().c_str());
        return 1;
    }
    for (const auto& e : result->Entries) {
        std::printf("%s %s %s\n", e.Key.c_str(),
                    e.Authorized ? "authenticated" : (e.AuthProbeUnavailable ? "unreachable" : "unauthorized"),
                    e.AuthError.c_str());
    }
    return 0;
}
