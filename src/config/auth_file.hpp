#pragma once

#include <string>
#include <string_view>

#include "config/auth_config.hpp"
#include "config/config.hpp"
#include "util/result.hpp"

namespace zil::config {

// What the tolerant decoder made of an auth file.
struct DecodedAuthFile {
    AuthSections Sections{};
    bool AnySection = false;  // at least one of hosts, repoToAuth, activeAccounts was present
    bool Repaired = false;    // the content needed repair (duplicates merged, or recovered line by line)
};

// Decodes auth-file bytes: YAML with case-insensitive section names, duplicates merged (later wins,
// marked repaired); when the YAML does not parse, the line parser recovers what it can. White
// space only counts as no sections.
Result<DecodedAuthFile> DecodeAuthFile(std::string_view data);

// Recovers sections line by line from a damaged file; "auth config could not be recovered" when
// nothing was found.
Result<DecodedAuthFile> ParseAuthLines(std::string_view data);

// The plaintext file as a normal save writes it: activeaccounts, hosts, repotoauth (the first
// and last only when non-empty).
std::string EncodeAuthFile(const AuthSections& sections);
// The sections as hosts, repoToAuth, activeAccounts (the last two only when non-empty): what the
// repair writes and what the encrypted file holds.
std::string EncodeAuthSections(const AuthSections& sections);

// <data dir>/auth.yml and <home>/.zil/auth.yml.
Result<std::string> PrimaryAuthPath(const ConfigDeps& deps = {});
Result<std::string> LegacyAuthPath(const ConfigDeps& deps = {});

// Takes the auth store's lock, <data dir>/.auth.lock (creating the directory with mode 0700), held
// until the returned object goes. Whoever loads the store, changes it and saves it holds the lock
// throughout, so that concurrent changes are not lost (UpdateAuth does this for every writer);
// Save itself does not take it. Waits at most 10 s for another holder. Not reentrant: a process
// that holds it must not take it again, nor wait for a child (Git calling zil's helper) that does.
Result<FileLock> LockAuthStore(const ConfigDeps& deps = {});

struct RepairOutcome {
    bool Repaired = false;
    std::string Path{};  // the file examined (the primary path when there is none)
};

// Rewrites the active plaintext file in clean form when it needed repair (keeping its permission
// bits, 0600 when they cannot be read). The write is atomic: the damaged file stays until the
// repaired one is complete. Holds LockAuthStore meanwhile.
Result<RepairOutcome> RepairPlaintextAuthFile(const ConfigDeps& deps = {});

}  // namespace zil::config
