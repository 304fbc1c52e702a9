/*
 * Keeps the logins for forge hosts in memory, behind one reader-writer lock. An account sits under
 * the bare host name or, when another named user already holds that key, under "user@host";
 * lookups by host therefore try the bare key first and then scan the user entries. The active
 * account per host and the login tied to each repository are kept beside them and pruned when
 * their host or account is removed. Readers take the lock shared and return copies, so a result
 * stays valid after later writes.
 */
#include "config/auth_config.hpp"

#include <algorithm>
#include <mutex>

#include "util/format.hpp"

namespace zil::config {
namespace {

// The size test must come first: without it, the unsigned subtraction would wrap for a text
// shorter than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string userKey(std::string_view user, std::string_view host) {
    return std::string(user) + "@" + std::string(host);
}

// True for the keys of the host's user entries: anything ending in "@" + host.
bool isUserEntryOf(std::string_view key, std::string_view host) {
    return key.size() > host.size() + 1 && endsWith(key, host) && key[key.size() - host.size() - 1] == '@';
}

}  // namespace

AuthConfig::AuthConfig(AuthSections sections, std::string storageType)
    : data_(std::move(sections)), storageType_(std::move(storageType)) {}

// The mutex is not copied; each object has its own. Only the source needs locking, since no other
// thread can see the new object yet.
AuthConfig::AuthConfig(const AuthConfig& other) {
    std::shared_lock lock(other.mu_);
    data_ = other.data_;
    storageType_ = other.storageType_;
}

AuthConfig::AuthConfig(AuthConfig&& other) noexcept {
    // Exclusive even though this object is the one being built, because moving changes the source.
    std::unique_lock lock(other.mu_);
    data_ = std::move(other.data_);
    storageType_ = std::move(other.storageType_);
}

AuthConfig& AuthConfig::operator=(const AuthConfig& other) {
    if (this != &other) {
        std::unique_lock mine(mu_, std::defer_lock);
        std::shared_lock theirs(other.mu_, std::defer_lock);
        // Takes both locks without deadlock, even if another thread assigns the same two objects
        // in the opposite direction. The self-assignment test above keeps one mutex from being
        // locked twice.
        std::lock(mine, theirs);
        data_ = other.data_;
        storageType_ = other.storageType_;
    }
    return *this;
}

AuthConfig& AuthConfig::operator=(AuthConfig&& other) noexcept {
    if (this != &other) {
        std::unique_lock mine(mu_, std::defer_lock);
        std::unique_lock theirs(other.mu_, std::defer_lock);
        std::lock(mine, theirs);
        data_ = std::move(other.data_);
        storageType_ = std::move(other.storageType_);
    }
    return *this;
}

// Looks at the bare host entry alone; accounts stored under "user@host" and the active account
// play no part.
std::optional<std::string> AuthConfig::GetToken(std::string_view host) const {
    std::shared_lock lock(mu_);
    auto it = data_.Hosts.find(std::string(host));
    if (it == data_.Hosts.end()) {
        return std::nullopt;
    }
    return it->second.Token;
}

// Goes from the most exact match to the loosest: the "user@host" key, the bare host entry, then a
// scan by the User field.
std::optional<std::string> AuthConfig::GetTokenForUser(std::string_view host, std::string_view user) const {
    std::shared_lock lock(mu_);
    if (!user.empty()) {
        if (auto it = data_.Hosts.find(userKey(user, host)); it != data_.Hosts.end()) {
            return it->second.Token;
        }
    }
    if (auto it = data_.Hosts.find(std::string(host)); it != data_.Hosts.end()) {
        const auto& entry = it->second;
        // A bare entry without a user name serves whichever user is asked for, but one that names
        // somebody else is passed over.
        if (user.empty() || entry.User.empty() || entry.User == user) {
            return entry.Token;
        }
    }
    // Reaches entries whose User field matches although the name in their key differs.
    for (const auto& [key, entry] : data_.Hosts) {
        if (isUserEntryOf(key, host) && entry.User == user) {
            return entry.Token;
        }
    }
    return std::nullopt;
}

std::optional<std::string> AuthConfig::GetPlatformForHost(std::string_view host) const {
    std::shared_lock lock(mu_);
    if (auto it = data_.Hosts.find(std::string(host)); it != data_.Hosts.end() && !it->second.Platform.empty()) {
        return it->second.Platform;
    }
    for (const auto& [key, entry] : data_.Hosts) {
        if (isUserEntryOf(key, host) && !entry.Platform.empty()) {
            return entry.Platform;
        }
    }
    return std::nullopt;
}

// Lists the bare entry's user first and each name once. Entries with an empty User field are left
// out, even if their key carries a name.
std::vector<std::string> AuthConfig::ListUsersForHost(std::string_view host) const {
    std::shared_lock lock(mu_);
    std::vector<std::string> users;
    auto add = [&](const std::string& user) {
        if (!user.empty() && std::find(users.begin(), users.end(), user) == users.end()) {
            users.push_back(user);
        }
    };
    if (auto it = data_.Hosts.find(std::string(host)); it != data_.Hosts.end()) {
        add(it->second.User);
    }
    for (const auto& [key, entry] : data_.Hosts) {
        if (isUserEntryOf(key, host)) {
            add(entry.User);
        }
    }
    return users;
}

std::map<std::string, HostAuth> AuthConfig::ListHosts() const {
    std::shared_lock lock(mu_);
    return data_.Hosts;
}

void AuthConfig::SetToken(std::string_view host, std::string_view token, std::string_view user,
                          std::string_view platform) {
    std::unique_lock lock(mu_);
    std::string key(host);
    if (!user.empty()) {
        if (auto it = data_.Hosts.find(key);
            it != data_.Hosts.end() && !it->second.User.empty() && it->second.User != user) {
            key = userKey(user, host);
        }
    }
    data_.Hosts[key] =
        HostAuth{.Token = std::string(token), .User = std::string(user), .Platform = std::string(platform)};
    // Storing a named account also makes it the host's active one; a nameless token leaves the
    // active account as it was.
    if (!user.empty()) {
        data_.ActiveAccounts[std::string(host)] = std::string(user);
    }
}

void AuthConfig::RemoveHost(std::string_view host) {
    std::unique_lock lock(mu_);
    data_.Hosts.erase(std::string(host));
    data_.ActiveAccounts.erase(std::string(host));
    std::erase_if(data_.Hosts, [&](const auto& item) { return isUserEntryOf(item.first, host); });
    std::erase_if(data_.RepoToAuth, [&](const auto& item) { return item.second.Host == host; });
}

// Returns false, with nothing changed, when no entry of the host belongs to the user.
bool AuthConfig::RemoveAccount(std::string_view host, std::string_view user) {
    std::unique_lock lock(mu_);
    const size_t before = data_.Hosts.size();
    std::erase_if(data_.Hosts, [&](const auto& item) {
        const auto& [key, entry] = item;
        const bool ofHost = key == host || isUserEntryOf(key, host);
        const std::string owner =
            !entry.User.empty() || key == host ? entry.User : key.substr(0, key.size() - host.size() - 1);
        return ofHost && owner == user;
    });
    if (data_.Hosts.size() == before) {
        return false;
    }
    // No other account is promoted, so the host has no active account until one is set.
    if (auto active = data_.ActiveAccounts.find(std::string(host));
        active != data_.ActiveAccounts.end() && active->second == user) {
        data_.ActiveAccounts.erase(active);
    }
    std::erase_if(data_.RepoToAuth,
                  [&](const auto& item) { return item.second.Host == host && item.second.User == user; });
    return true;
}

std::optional<RepoAuth> AuthConfig::GetRepoAuth(std::string_view repoKey) const {
    std::shared_lock lock(mu_);
    auto it = data_.RepoToAuth.find(std::string(repoKey));
    if (it == data_.RepoToAuth.end()) {
        return std::nullopt;
    }
    return it->second;
}

void AuthConfig::SetRepoAuth(std::string_view repoKey, std::string_view host, std::string_view user,
                             std::string_view authType) {
    std::unique_lock lock(mu_);
    data_.RepoToAuth[std::string(repoKey)] =
        RepoAuth{.Host = std::string(host), .User = std::string(user), .AuthType = std::string(authType)};
}

std::map<std::string, RepoAuth> AuthConfig::ListRepoToAuth() const {
    std::shared_lock lock(mu_);
    return data_.RepoToAuth;
}

std::optional<std::string> AuthConfig::GetActiveAccount(std::string_view host) const {
    std::shared_lock lock(mu_);
    auto it = data_.ActiveAccounts.find(std::string(host));
    if (it == data_.ActiveAccounts.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Accepts just an account that has its own "user@host" key or is named by the bare entry, so a
// nameless bare entry does not qualify. An empty Error means success.
Error AuthConfig::SetActiveAccount(std::string_view host, std::string_view user) {
    if (user.empty()) {
        return NewError("user is required");
    }
    std::unique_lock lock(mu_);
    bool configured = data_.Hosts.contains(userKey(user, host));
    if (auto it = data_.Hosts.find(std::string(host)); it != data_.Hosts.end() && it->second.User == user) {
        configured = true;
    }
    if (!configured) {
        return Errorf("account %q is not configured for %s", user, host);
    }
    data_.ActiveAccounts[std::string(host)] = std::string(user);
    return {};
}

std::string AuthConfig::GetStorageType() const {
    std::shared_lock lock(mu_);
    return storageType_;
}

// Copies all sections under one lock, so they agree with each other; separate calls to the list
// methods could have a write fall between them.
AuthSections AuthConfig::Sections() const {
    std::shared_lock lock(mu_);
    return data_;
}

}  // namespace zil::config
