#pragma once

// The rules behind `zil repo mirror add`: the sync interval check, the credential host of a
// mirror URL and the stored destination credentials.

#include <string>
#include <string_view>

#include "config/auth_config.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::executor {

// "0" or at least 10 minutes, written with h, m, s (and ms) units only; validation errors
// with field "interval" otherwise.
Error validateRepoMirrorInterval(std::string_view interval);

// The host of a host text, URL or host:port as the auth store keys it: trimmed, without scheme
// and path, with the port unless it is the URL scheme's default ("https://h:443/x" gives "h",
// "h:3000/x" gives "h:3000").
std::string normalizeRepoMirrorHost(std::string_view text);

// Whether a mirror to remoteURL may carry stored credentials: only an https:// address. Over
// http:// or git:// the forge would push them in clear text; ssh addresses use keys.
bool repoMirrorTakesStoredCredentials(std::string_view remoteURL);

// The host whose stored credentials a mirror to remoteURL uses: the normalised authFrom when
// given, else the URL's host with its port unless that is the default, else empty.
std::string repoMirrorCredentialHost(std::string_view remoteURL, std::string_view authFrom);

// Credentials for the mirror remote. Password is a secret: never log or print it.
struct RepoMirrorCredentials {
    std::string Username{};
    std::string Password{};
};

// The stored destination credentials for host (see ExecuteRepoMirrorAdd). store may be null.
// explicitChoice: the user named an auth host, a destination account or a user name, so a
// missing credential is an error rather than "no credentials".
Result<RepoMirrorCredentials> resolveRepoMirrorStoredAuth(const config::AuthConfig* store, std::string_view host,
                                                          std::string_view destAccount, std::string_view username,
                                                          bool explicitChoice);

}  // namespace zil::executor
