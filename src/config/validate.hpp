#pragma once

#include <array>
#include <string_view>

#include "config/config.hpp"
#include "util/error.hpp"

namespace zil::config {

// Output formats, in the order messages list them. The platform kinds are the forge registry's
// (models/forge.hpp).
inline constexpr std::array<std::string_view, 5> kOutputFormats = {"table", "json", "yaml", "xml", "csv"};
inline constexpr std::array<std::string_view, 3> kColorModes = {"auto", "always", "never"};
inline constexpr std::array<std::string_view, 2> kPromptModes = {"enabled", "disabled"};
inline constexpr std::array<std::string_view, 3> kStorageTypes = {"keyring", "ssh-key", "plaintext"};

// Collects every problem of `cfg` into one "config validation failed: a; b" error;
// "config cannot be nil" for a null record.
Error ValidateConfig(const Config* cfg);

// Checks an auth entry; empty platform, user and token are not checked. Problems are joined
// into "auth config validation failed: a; b".
Error ValidateAuthConfig(std::string_view host, std::string_view platform, std::string_view user,
                         std::string_view token);

// Checks a repository target; an empty platform is not checked. Problems are joined into
// "repo info validation failed: a; b".
Error ValidateRepoInfo(std::string_view owner, std::string_view repo, std::string_view host, std::string_view platform);

// Fails for an owner or repository name that no forge holds and that would change the path of a
// request built from it: empty, "." or "..", or containing a control character. what names the
// part ("owner", "repository") in the message.
Error ValidateRepoName(std::string_view name, std::string_view what);

// Fails for an empty text or one outside keyring, ssh-key, plaintext.
Error ValidateStorageType(std::string_view storage);

// Field validators; each returns a null Error when the value passes.
Error validateHost(std::string_view host);
Error validateUser(std::string_view user);
Error validateToken(std::string_view token);
Error validateOutputFormat(std::string_view format);
// Only absolute paths are checked, for existence.
Error validateEditorPath(std::string_view path);
Error validateBrowserPath(std::string_view path);
// An empty URL passes; otherwise an http or https URL with a host.
Error validateURL(std::string_view url);

}  // namespace zil::config
