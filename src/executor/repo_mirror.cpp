/*
 * Holds the rules for adding a push mirror: whether a sync interval is acceptable, which host's
 * login applies and which stored account supplies it. Hosts are brought to the form the auth store
 * uses as keys, so that a URL, a host:port or a bare host can find the same login.
 * ExecuteRepoMirrorAdd validates the interval first, then asks whether the address may carry
 * stored credentials, and only then derives the host and resolves the login. Nothing here contacts
 * the forge; the auth store is only read.
 */
#include "executor/repo_mirror.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/normalize_host.hpp"
#include "config/parse_url.hpp"
#include "executor/operation.hpp"
#include "util/format.hpp"

namespace zil::executor {

namespace {

// Shared by the three interval errors so that they all point at the same field.
constexpr std::string_view kIntervalField = "interval";

// The authority of a parsed URL as the auth store keys it: host, with the port only when it is
// not the scheme's default (a login for "host" is one for https://host:443, not for host:4444).
std::string storeHostOf(const config::ParsedURL& url) {
    std::string_view hostPort = url.Host;
    auto colon = hostPort.rfind(':');
    // A "]" after the last colon means the colon belongs to an IPv6 address: "[::1]" has no port
    // and stays whole, while "[::1]:443" under https becomes "[::1]".
    if (colon != std::string_view::npos && hostPort.find(']', colon) == std::string_view::npos) {
        std::string_view port = hostPort.substr(colon + 1);
        // An empty port, as in "h:", is dropped like a default one, so no key ends in a bare
        // colon.
        if (port.empty() || (url.Scheme == "https" && port == "443") || (url.Scheme == "http" && port == "80")) {
            hostPort = hostPort.substr(0, colon);
        }
    }
    return std::string(hostPort);
}

// The URL's host (with a port that is not the default) when text parses as a URL with a host.
std::string urlHost(std::string_view text) {
    auto parsed = config::parseURL(text);
    if (!parsed || parsed->Host.empty()) {
        return {};
    }
    return storeHostOf(*parsed);
}

// Milliseconds of a duration made of <integer><unit> groups (units h, m, s, ms) or "0"; empty
// when the text is not such a duration.
std::optional<int64_t> parseIntervalMillis(std::string_view text) {
    // The only number accepted without a unit; "30" is refused by the loop below.
    if (text == "0") {
        return 0;
    }
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr int64_t kMaxMillis = INT64_MAX / 4;  // far beyond any sensible interval
    int64_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        int64_t value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (i - start >= 15) {
                return std::nullopt;  // overflow: not a representable duration
            }
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        // A group needs digits and then a unit: "h" fails for want of digits, "30" because the
        // text ends before a unit.
        if (i == start || i == text.size()) {
            return std::nullopt;
        }
        int64_t unit = 0;
        // Must come before the test for 'm'. Otherwise "5ms" would read as 5 minutes and then fail
        // on an "s" without digits.
        if (text.substr(i, 2) == "ms") {
            unit = 1;
            i += 2;
        } else if (text[i] == 'h') {
            unit = 3600 * 1000;
            ++i;
        } else if (text[i] == 'm') {
            unit = 60 * 1000;
            ++i;
        } else if (text[i] == 's') {
            unit = 1000;
            ++i;
        } else {
            return std::nullopt;
        }
        // Groups simply add up, in whatever order and however often a unit occurs: "1h30m" is
        // 3,600,000 + 1,800,000 = 5,400,000 ms.
        total += value * unit;
        if (total > kMaxMillis) {
            return std::nullopt;
        }
    }
    return total;
}

std::string joinComma(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) {
            out += ", ";
        }
        out += item;
    }
    return out;
}

Error noStoredCredentials(std::string_view host) {
    return validationError(
        Sprintf("no stored credentials found for %s; run zil auth login --host %s or provide --username with --password",
                host, host),
        "auth");
}

}  // namespace

Error validateRepoMirrorInterval(std::string_view interval) {
    // Catches texts such as "1.5h", "-5m" or "1d" first, to name the allowed units instead of
    // giving the general format error. An empty text passes this loop and is refused by the
    // parser.
    for (char c : interval) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != 'h' && c != 'm' && c != 's') {
            return validationError("mirror interval must use only h, m, and s time units", kIntervalField);
        }
    }
    auto millis = parseIntervalMillis(interval);
    if (!millis) {
        return validationError("mirror interval must be a valid duration such as 8h0m0s, 30m, or 0", kIntervalField);
    }
    // The limit is 600,000 ms: "9m59s" is 599,000 and refused, "10m" just passes. Zero is let
    // through however it is written, so "0h0m" is as good as "0".
    if (*millis != 0 && *millis < 10 * 60 * 1000) {
        return validationError("mirror interval must be 0 or at least 10m0s", kIntervalField);
    }
    return {};
}

std::string normalizeRepoMirrorHost(std::string_view text) {
    std::string_view trimmed = config::trimSpace(text);
    if (std::string host = urlHost(trimmed); !host.empty()) {
        return host;
    }
    // Reached when the text did not parse as a URL with a host, such as a bare host name. Here a
    // port stays as written, since no scheme is known to tell whether it is the default.
    for (std::string_view scheme : {"https://", "http://"}) {
        if (trimmed.substr(0, scheme.size()) == scheme) {
            trimmed.remove_prefix(scheme.size());
            break;
        }
    }
    // Without a "/" cut is npos and substr keeps the rest of the text.
    auto cut = trimmed.find('/');
    return std::string(trimmed.substr(0, cut));
}

bool repoMirrorTakesStoredCredentials(std::string_view remoteURL) {
    auto parsed = config::parseURL(config::trimSpace(remoteURL));
    return parsed && parsed->Scheme == "https" && !parsed->Host.empty();
}

std::string repoMirrorCredentialHost(std::string_view remoteURL, std::string_view authFrom) {
    // An authFrom of blanks only counts as not given, so the URL's own host is used.
    if (!config::trimSpace(authFrom).empty()) {
        return normalizeRepoMirrorHost(authFrom);
    }
    return urlHost(config::trimSpace(remoteURL));
}

// Tries the sources from most to least specific: the named account, the user name, the host's
// active account, the host's own entry, then a sole account with a token. A named account or user
// name without a token is an error at once, so a different login is never put in its place.
Result<RepoMirrorCredentials> resolveRepoMirrorStoredAuth(const config::AuthConfig* store, std::string_view host,
                                                          std::string_view destAccount, std::string_view username,
                                                          bool explicitChoice) {
    const std::string user(config::trimSpace(username));
    const std::string account(config::trimSpace(destAccount));
    const std::string target = normalizeRepoMirrorHost(host);
    if (target.empty()) {
        // Without a host there is nothing to look up, so the user name comes back alone, whatever
        // explicitChoice says.
        return RepoMirrorCredentials{.Username = user};
    }
    if (store == nullptr) {
        if (!explicitChoice) {
            return RepoMirrorCredentials{.Username = user};
        }
        return noStoredCredentials(target);
    }
    if (!account.empty()) {
        // destAccount wins over username when both are given, and the returned Username is then
        // the account.
        auto token = store->GetTokenForUser(target, account);
        if (!token || token->empty()) {
            return validationError(Sprintf("no stored credentials found for %s account %s", target, account),
                                   "dest-account");
        }
        return RepoMirrorCredentials{.Username = account, .Password = *token};
    }
    if (!user.empty()) {
        auto token = store->GetTokenForUser(target, user);
        if (!token || token->empty()) {
            return validationError(Sprintf("no stored token found for %s account %s", target, user), "username");
        }
        return RepoMirrorCredentials{.Username = user, .Password = *token};
    }
    if (auto active = store->GetActiveAccount(target); active && !active->empty()) {
        // An active account without a token is no error; the search goes on with the host entry.
        if (auto token = store->GetTokenForUser(target, *active); token && !token->empty()) {
            return RepoMirrorCredentials{.Username = *active, .Password = *token};
        }
    }
    // Kept in a local variable so that the iterator found in it stays valid while the entry is
    // read.
    const auto hosts = store->ListHosts();
    if (auto entry = hosts.find(target); entry != hosts.end() && !entry->second.Token.empty()) {
        return RepoMirrorCredentials{.Username = entry->second.User, .Password = entry->second.Token};
    }
    std::vector<std::string> users;
    std::vector<std::string> tokens;
    for (const auto& candidate : store->ListUsersForHost(target)) {
        // Accounts without a token are left out before counting. With a token for "a" but none for
        // "b", "a" is the only candidate and is used without asking.
        if (auto token = store->GetTokenForUser(target, candidate); token && !token->empty()) {
            users.push_back(candidate);
            tokens.push_back(*token);
        }
    }
    if (users.size() == 1) {
        return RepoMirrorCredentials{.Username = users.front(), .Password = tokens.front()};
    }
    // Guessing could send the wrong account's token, so this is an error even when explicitChoice
    // is false.
    if (users.size() > 1) {
        return validationError(Sprintf("multiple accounts are configured for %s; use --dest-account to choose one: %s",
                                       target, joinComma(users)),
                               "dest-account");
    }
    // No usable token was found. user is empty by now, since a given one has already returned
    // above, so both fields come back empty.
    if (!explicitChoice) {
        return RepoMirrorCredentials{.Username = user};
    }
    return noStoredCredentials(target);
}

}  // namespace zil::executor
