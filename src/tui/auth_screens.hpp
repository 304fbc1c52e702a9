#pragma once

// The screens of the "Account & Auth" and "Advanced Auth" menus: the auth health summary, the
// account list, adding, removing and switching accounts, the Git credential doctor and set-up,
// and the credential storage. They use the same operations as `zil auth`, on the auth store
// without the system keyring, and share the login flows through authflow::UI.

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authflow/flows.hpp"
#include "config/credential_helper.hpp"
#include "executor/auth_accounts.hpp"
#include "executor/auth_login.hpp"
#include "output/format_result.hpp"
#include "tui/prompts.hpp"
#include "util/result.hpp"

namespace zil::tui {

// The outside world of the screens; empty entries use the real one.
struct AuthScreenDeps {
    executor::AccountDeps accounts{};  // the store, environment, git and the forges' CLIs, probes
    executor::LoginDeps login{};
    authflow::FlowDeps flow{};
    std::ostream* out = nullptr;  // what the login flow prints; null: standard output
};

// Whether action is one of the auth screens.
bool isAuthAction(std::string_view action);

// Runs the auth screen of action: a text, or nothing for switch, login and logout.
Result<output::ResultValue> RunAuthAction(std::string_view action, const Prompts& prompts, const AuthScreenDeps& deps);

// The data the auth health summary renders.
struct authHomeSnapshot {
    std::string storageType{};
    std::string storageError{};  // empty when the storage type was found
    std::optional<config::CredentialHelperInfo> helper{};
    std::vector<executor::AuthStatusEntry> entries{};  // without the credential helper's
    std::optional<executor::DetectedRepoInfo> repo{};
    int warnings = 0;
};

// The auth health summary text (no final line feed).
std::string renderAuthHome(const authHomeSnapshot& snap);

// One account of the account list.
struct tuiAccountInfo {
    std::string user{};
    bool active = false;
    std::string source{};
    bool authorized = false;
    std::string authError{};
};

// The account list text (no final line feed); hosts in ascending order.
std::string renderAccounts(const std::map<std::string, std::vector<tuiAccountInfo>>& accounts);

// The display name used for a platform kind in the method question ("GitHub", ...; others as given).
std::string platformDisplayName(std::string_view platform);

// The authflow::UI that asks through prompts and prints to out.
authflow::UI tuiAuthUI(const Prompts& prompts, std::ostream& out);

}  // namespace zil::tui
