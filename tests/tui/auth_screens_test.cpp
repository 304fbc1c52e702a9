// The texts of the auth health summary and the account list, as tables of snapshots.
#include "tui/auth_screens.hpp"

#include <gtest/gtest.h>

namespace zil::tui {
namespace {

// An empty user gives an entry known only by its host, which the summary then shows without a
// login.
executor::AuthStatusEntry entry(std::string host, std::string user, bool active, bool authorized,
                                bool unreachable = false) {
    executor::AuthStatusEntry e;
    e.Host = std::move(host);
    e.Auth.User = std::move(user);
    e.IsActive = active;
    e.Authorized = authorized;
    e.AuthProbeUnavailable = unreachable;
    return e;
}

// A helper made with tokens false is not the same as no helper: the first is expected to read "git
// configured but not usable for tokens", a snapshot whose helper is never set "not configured for
// zil".
config::CredentialHelperInfo helper(bool tokens) {
    config::CredentialHelperInfo h;
    h.Name = tokens ? "zil" : "";
    h.SupportsTokens = tokens;
    return h;
}

TEST(AuthHome, SummaryAndRecommendation) {
    struct Case {
        const char* name;
        authHomeSnapshot snap;
        std::string want;
    };
    authHomeSnapshot none;
    none.storageType = "plaintext";
    // Base for several and gitOnly below, which copy it once it is filled in; a change here shows
    // in their expected texts too.
    authHomeSnapshot good;
    good.storageType = "keyring";
    good.helper = helper(true);
    good.entries = {entry("github.com", "alice", true, true)};
    authHomeSnapshot several = good;
    // With two entries the expected text gives only the count, "2 configured", and names alice on
    // the active line because her entry is the active one. The warning count is set by hand to
    // match the one unauthorized entry.
    several.entries.push_back(entry("gitlab.com", "", false, false));
    several.warnings = 1;
    several.repo = executor::DetectedRepoInfo{"alice", "looking-glass", "zil-file"};
    authHomeSnapshot broken;
    broken.storageError = "keyring locked";
    // The lone entry is not marked active, yet the expected text names gitlab.com as the active
    // account. The storage error takes the place of the storage type and also steers the
    // recommendation to Change Storage.
    broken.entries = {entry("gitlab.com", "", false, true)};
    authHomeSnapshot gitOnly = good;
    // Only the helper differs from good, so it alone turns "looks configured" into the advice to
    // run Fix Auth.
    gitOnly.helper = helper(false);
    const Case cases[] = {
        {"nothing yet", none,
         "Auth:\n\n  Storage: plaintext storage\n  Accounts: none found\n  Git HTTPS: not configured for zil\n\n"
         "Recommended next action: Run Setup Auth."},
        {"one good account", good,
         "Auth:\n\n  Storage: system keychain\n  Accounts: 1 configured (alice on github.com)\n"
         "  Active account: alice on github.com\n  Git HTTPS: zil configured\n\n"
         "Recommended next action: Authentication looks configured."},
        {"two with a warning", several,
         "Auth:\n\n  Storage: system keychain\n  Accounts: 2 configured\n  Active account: alice on github.com\n"
         "  Repository: alice/looking-glass (zil-file)\n  Git HTTPS: zil configured\n"
         "  Warnings: 1 account(s) failed authorization checks\n\nRecommended next action: Run Fix Auth."},
        {"storage unknown, lone host entry", broken,
         "Auth:\n\n  Storage: unavailable (keyring locked)\n  Accounts: 1 configured on gitlab.com\n"
         "  Active account: gitlab.com\n  Git HTTPS: not configured for zil\n\n"
         "Recommended next action: Run Setup Auth or Auth Advanced > Change Storage."},
        {"helper without tokens", gitOnly,
         "Auth:\n\n  Storage: system keychain\n  Accounts: 1 configured (alice on github.com)\n"
         "  Active account: alice on github.com\n  Git HTTPS: git configured but not usable for tokens\n\n"
         "Recommended next action: Run Fix Auth or Auth Advanced > Git Push/Pull Setup."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole strings are compared, so blank lines and indentation count; a mismatch does not
        // stop the remaining cases.
        EXPECT_EQ(renderAuthHome(c.snap), c.want);
    }
}

TEST(Accounts, ListText) {
    EXPECT_EQ(renderAccounts({}), "No accounts configured.\n\nTo add an account, run: zil auth login");
    // github.com is listed first here but codeberg.org is expected first, since std::map iterates
    // in key order. Bob's empty source must leave out the bracketed part, and the "401" must show
    // only as [unauthorized].
    std::map<std::string, std::vector<tuiAccountInfo>> table = {
        {"github.com",
         {{"alice", true, "zil-file", true, ""}, {"GITHUB_TOKEN", false, "env:GITHUB_TOKEN", false, "401"}}},
        {"codeberg.org", {{"bob", true, "", true, ""}}},
    };
    EXPECT_EQ(renderAccounts(table),
              "Configured Accounts:\n\n"
              "  codeberg.org\n    ★ bob (active)\n\n"
              "  github.com\n    ★ alice (active) [zil-file]\n      GITHUB_TOKEN [env:GITHUB_TOKEN] [unauthorized]\n\n"
              "To switch accounts: zil auth switch --host <host> --account <user>\nTo add an account: zil auth login");
    EXPECT_EQ(platformDisplayName("forgejo"), "Forgejo");
    // A platform without a display name of its own comes back unchanged.
    EXPECT_EQ(platformDisplayName("other"), "other");
}

}  // namespace
}  // namespace zil::tui
