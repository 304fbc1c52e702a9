#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/auth_deps.hpp"
#include "util/error.hpp"

namespace zil::config {

// Storage types of the auth store.
inline constexpr std::string_view kStoragePlaintext = "plaintext";
inline constexpr std::string_view kStorageSSHKey = "ssh-key";
inline constexpr std::string_view kStorageKeyring = "keyring";

// The auth type of the repository pins this program writes.
inline constexpr std::string_view kAuthTypeZilFile = "zil-file";

// One stored account.
struct HostAuth {
    std::string Token{};     // token
    std::string User{};      // user; may be empty
    std::string Protocol{};  // protocol: carried through load and save
    std::string Source{};    // source: carried through load and save
    std::string Platform{};  // platform (left out when empty): the platform kind given at login

    bool operator==(const HostAuth&) const = default;
};

// A repository pin: the account to use for one repository.
struct RepoAuth {
    std::string Host{};      // host
    std::string User{};      // user
    std::string AuthType{};  // authType

    bool operator==(const RepoAuth&) const = default;
};

// The three sections of the auth store.
struct AuthSections {
    std::map<std::string, HostAuth> Hosts{};              // entry key ("host" or "user@host") -> account
    std::map<std::string, RepoAuth> RepoToAuth{};         // "owner/repo" -> pin
    std::map<std::string, std::string> ActiveAccounts{};  // host -> user

    bool operator==(const AuthSections&) const = default;
};

// The auth store: accounts, pins and active accounts, with the storage it was loaded from. One
// reader/writer lock guards it, so a single store may be shared between tasks of the process.
// Nothing here saves by itself; Save and SaveWithoutKeyring write explicitly.
class AuthConfig {
public:
    AuthConfig() = default;
    AuthConfig(AuthSections sections, std::string storageType);
    AuthConfig(const AuthConfig& other);
    AuthConfig(AuthConfig&& other) noexcept;
    AuthConfig& operator=(const AuthConfig& other);
    AuthConfig& operator=(AuthConfig&& other) noexcept;

    // Token of the host's default entry.
    std::optional<std::string> GetToken(std::string_view host) const;
    // The user entry of `user`, else the default entry when it fits, else the first user entry
    // of the host whose User equals `user`.
    std::optional<std::string> GetTokenForUser(std::string_view host, std::string_view user) const;
    // Platform kind of the default entry, else of the first user entry of the host that has one.
    std::optional<std::string> GetPlatformForHost(std::string_view host) const;
    // The default entry's user first, then the users of the user entries, no duplicates or blanks.
    std::vector<std::string> ListUsersForHost(std::string_view host) const;
    // A copy of the account map (keys are entry keys).
    std::map<std::string, HostAuth> ListHosts() const;
    // Stores a fresh account under the host, or under "user@host" when the default entry belongs
    // to another user; a given user becomes the host's active account.
    void SetToken(std::string_view host, std::string_view token, std::string_view user, std::string_view platform);
    // Removes the host's default and user entries, its active account and every pin of it.
    void RemoveHost(std::string_view host);
    // Removes the entries of user on host (the default entry when it is user's, and "user@host"),
    // and the host's active account and pins when they name user. False when there was none.
    bool RemoveAccount(std::string_view host, std::string_view user);

    std::optional<RepoAuth> GetRepoAuth(std::string_view repoKey) const;
    void SetRepoAuth(std::string_view repoKey, std::string_view host, std::string_view user, std::string_view authType);
    std::map<std::string, RepoAuth> ListRepoToAuth() const;

    std::optional<std::string> GetActiveAccount(std::string_view host) const;
    // "user is required"; "account %q is not configured for %s" when no entry has that user.
    Error SetActiveAccount(std::string_view host, std::string_view user);

    // "plaintext", "ssh-key" or "keyring".
    std::string GetStorageType() const;
    // A consistent copy of all three sections.
    AuthSections Sections() const;

    // Validates every entry and pin, then writes to the storage the store came from, falling
    // back to the plaintext file (with one warning on standard error) when that fails.
    Error Save(const AuthDeps& deps = {});
    // The same save without the system keyring: a store loaded from the keyring goes to the
    // plaintext file, one loaded from the SSH-key encrypted file back there.
    Error SaveWithoutKeyring(const AuthDeps& deps = {});

private:
    Error save(bool withoutKeyring, const AuthDeps& deps);

    mutable std::shared_mutex mu_;
    AuthSections data_{};
    std::string storageType_{kStoragePlaintext};
};

}  // namespace zil::config
