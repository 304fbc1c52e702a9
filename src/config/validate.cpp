/*
 * Checks hosts, credentials, URLs, program paths and repository names, and builds the error text
 * for them. The single-value checks return at the first broken rule, and an empty Error means the
 * value passed. ValidateConfig, ValidateAuthConfig and ValidateRepoInfo instead collect a message
 * per problem and join them into one error, so that a reader can mend several at once.
 * validateProgramPath looks at the file system, so its outcome for the same path can change
 * between calls.
 */
#include "config/validate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "config/normalize_host.hpp"
#include "config/parse_url.hpp"
#include "models/forge.hpp"
#include "util/credential_text.hpp"
#include "util/format.hpp"

namespace zil::config {
namespace {

// Works on any range whose items compare with a string_view, both the constant lists and
// models::ForgeKinds(). The match is exact, so "GitHub" does not match "github".
template <class Set>
bool contains(const Set& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Fills the "valid:" part of messages: items "a" and "b" give "a, b".
template <class Set>
std::string joined(const Set& set) {
    std::string out;
    for (auto item : set) {
        if (!out.empty()) {
            out += ", ";
        }
        out += item;
    }
    return out;
}

// The "; " stands apart from the ", " that joined puts inside a single problem.
std::string joinProblems(const std::vector<std::string>& problems) {
    std::string out;
    for (const auto& p : problems) {
        if (!out.empty()) {
            out += "; ";
        }
        out += p;
    }
    return out;
}

// Comparing lengths is enough, because trimSpace returns a part of s. Text made of blanks alone
// trims to size 0 and counts as surrounded; empty text does not.
bool hasSurroundingSpace(std::string_view s) {
    return trimSpace(s).size() != s.size();
}

// The text of a failed stat, as "stat <path>: <reason>".
Error statError(std::string_view path, int err) {
    std::string reason = std::strerror(err);
    // strerror gives texts such as "No such file or directory"; the first letter is lowered so
    // that the reason reads on after the colon.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    return Errorf("stat %s: %s", path, reason);
}

// Only an absolute path is looked up on disk; a bare command such as "vim" or a relative path
// passes untested.
Error validateProgramPath(std::string_view path, std::string_view what) {
    if (!path.starts_with("/")) {
        return {};
    }
    // stat needs a terminated C string, which a string_view does not guarantee.
    std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
        return {};
    }
    // Saved at once, because later library calls may overwrite errno.
    int err = errno;
    if (err == ENOENT) {
        return Errorf("%s path does not exist: %s", what, path);
    }
    return Errorf("failed to access %s path: %w", what, statError(path, err));
}

bool containsSlash(std::string_view s) {
    return s.find_first_of("/\\") != std::string_view::npos;
}

}  // namespace

Error validateHost(std::string_view host) {
    if (host.empty()) {
        return NewError("host cannot be empty");
    }
    if (host.find("://") != std::string_view::npos) {
        auto url = parseURL(host);
        if (!url) {
            return Errorf("failed to parse host as URL: %w", url.error());
        }
        if (url->Host.empty()) {
            return NewError("host has no valid domain");
        }
        return {};
    }
    // Bare text is not given to parseURL, which would read "example.com:8080" as scheme
    // "example.com" with the rest "8080".
    if (host.find("..") != std::string_view::npos) {
        return NewError("host contains invalid path components");
    }
    return {};
}

Error validateUser(std::string_view user) {
    if (user.empty()) {
        return NewError("user cannot be empty");
    }
    if (hasSurroundingSpace(user)) {
        return NewError("user cannot start or end with whitespace");
    }
    // size() counts bytes, so a letter that takes two bytes in UTF-8 uses two of the 256.
    if (user.size() > 256) {
        return NewError("user is too long (max 256 characters)");
    }
    if (HasControlCharacters(user)) {
        return NewError("user contains invalid characters");
    }
    return {};
}

Error validateToken(std::string_view token) {
    constexpr size_t kMinTokenLength = 8;
    constexpr size_t kMaxTokenLength = 1024;
    // Both bounds are inclusive: 8 and 1024 bytes pass, 7 and 1025 fail. An empty token fails here
    // too, so a caller for whom it is optional must test for that first, as ValidateAuthConfig
    // does.
    if (token.size() < kMinTokenLength) {
        return Errorf("token is too short (min %d characters)", kMinTokenLength);
    }
    if (token.size() > kMaxTokenLength) {
        return Errorf("token is too long (max %d characters)", kMaxTokenLength);
    }
    if (hasSurroundingSpace(token)) {
        return NewError("token cannot start or end with whitespace");
    }
    if (HasControlCharacters(token)) {
        return NewError("token contains invalid characters");
    }
    return {};
}

Error validateOutputFormat(std::string_view format) {
    if (format.empty()) {
        return NewError("output format cannot be empty");
    }
    if (!contains(kOutputFormats, format)) {
        return Errorf("invalid output format: %s (valid: %s)", format, joined(kOutputFormats));
    }
    return {};
}

Error validateEditorPath(std::string_view path) {
    return validateProgramPath(path, "editor");
}

Error validateBrowserPath(std::string_view path) {
    return validateProgramPath(path, "browser");
}

Error validateURL(std::string_view url) {
    // An empty URL passes as "not set"; a caller that needs one must test for it.
    if (url.empty()) {
        return {};
    }
    auto parsed = parseURL(url);
    if (!parsed) {
        return Errorf("failed to parse URL: %w", parsed.error());
    }
    // A relative reference such as "example.com/api" parses without error, so the scheme has to be
    // asked for. For "example.com:8080" the scheme is "example.com", which the next test refuses.
    if (parsed->Scheme.empty()) {
        return NewError("URL must include a scheme (http or https)");
    }
    if (parsed->Scheme != "http" && parsed->Scheme != "https") {
        return NewError("URL scheme must be http or https");
    }
    if (parsed->Host.empty()) {
        return NewError("URL must include a host");
    }
    return {};
}

Error ValidateStorageType(std::string_view storage) {
    if (storage.empty()) {
        return NewError("storage type cannot be empty");
    }
    if (!contains(kStorageTypes, storage)) {
        return Errorf("invalid storage type: %s (valid: %s)", storage, joined(kStorageTypes));
    }
    return {};
}

// A null config returns at once, as there is nothing to look at. Otherwise a failed check does not
// stop the later ones, and the message lists the problems in the order defaults, polish,
// platforms, aliases.
Error ValidateConfig(const Config* cfg) {
    if (cfg == nullptr) {
        return NewError("config cannot be nil");
    }
    std::vector<std::string> problems;
    const auto& d = cfg->Defaults;
    if (auto err = validateOutputFormat(d.Output)) {
        problems.push_back(err.text());
    }
    // Empty means that no editor is configured. validateEditorPath would accept it as well, since
    // it does not begin with "/".
    if (!d.Editor.empty()) {
        if (auto err = validateEditorPath(d.Editor)) {
            problems.push_back(Sprintf("invalid editor: %v", err));
        }
    }
    if (!d.Browser.empty()) {
        if (auto err = validateBrowserPath(d.Browser)) {
            problems.push_back(Sprintf("invalid browser: %v", err));
        }
    }
    if (d.Remote.empty()) {
        problems.emplace_back("remote cannot be empty");
    }
    if (!contains(kColorModes, d.Color)) {
        problems.push_back(Sprintf("invalid color mode: %s (valid: %s)", d.Color, joined(kColorModes)));
    }
    if (!contains(kPromptModes, d.Prompt)) {
        problems.push_back(Sprintf("invalid prompt mode: %s (valid: %s)", d.Prompt, joined(kPromptModes)));
    }
    // Only a failure matters here; the timeout itself is dropped.
    if (auto timeout = NetworkTimeoutOf(d); !timeout) {
        problems.push_back(timeout.error().text());
    }
    const auto& p = cfg->Polish;
    if (p.CacheSize < 0) {
        problems.emplace_back("polish.cache_size must be non-negative");
    }
    if (p.MaxRetries < 0) {
        problems.emplace_back("polish.max_retries must be non-negative");
    }
    // With the test for negative sizes above, 0 and anything from 10 up pass, while 1 to 9 fail.
    // The > 0 keeps a negative size from being reported twice.
    if (p.CacheSize > 0 && p.CacheSize < 10) {
        problems.emplace_back("polish.cache_size must be at least 10 when enabled");
    }
    // Together with the lower bound above, 0 to 10 retries pass.
    if (p.MaxRetries > 10) {
        problems.emplace_back("polish.max_retries must not exceed 10");
    }
    // The index in the messages counts from 0, so the second platform is reported as platforms[1].
    for (size_t i = 0; i < cfg->Platforms.size(); ++i) {
        const auto& platform = cfg->Platforms[i];
        // validateHost refuses an empty host too; testing it apart gives the plain "cannot be
        // empty" message instead of "is invalid" with a reason behind it.
        if (platform.Host.empty()) {
            problems.push_back(Sprintf("platforms[%d].host cannot be empty", i));
        } else if (auto err = validateHost(platform.Host)) {
            problems.push_back(Sprintf("platforms[%d].host is invalid: %v", i, err));
        }
        if (platform.Type.empty()) {
            problems.push_back(Sprintf("platforms[%d].type cannot be empty", i));
        } else if (!contains(models::ForgeKinds(), platform.Type)) {
            problems.push_back(Sprintf("platforms[%d].type is invalid: %s (valid: %s)", i, platform.Type,
                                       joined(models::ForgeKinds())));
        }
        // The API URL is optional; without it ResolveAPIBaseURL falls back on the forge's own
        // rule.
        if (!platform.APIURL.empty()) {
            if (auto err = validateURL(platform.APIURL)) {
                problems.push_back(Sprintf("platforms[%d].api_url is invalid: %v", i, err));
            }
        }
    }
    // Both tests run for each entry, so an alias with an empty key and an empty value gives two
    // problems.
    for (const auto& [name, value] : cfg->Aliases) {
        if (name.empty()) {
            problems.emplace_back("alias key cannot be empty");
        }
        if (value.empty()) {
            problems.push_back(Sprintf("alias value for '%s' cannot be empty", name));
        }
    }
    if (!problems.empty()) {
        return Errorf("config validation failed: %s", joinProblems(problems));
    }
    return {};
}

// Only the host is required. Platform, user and token may be empty and are then left unchecked.
Error ValidateAuthConfig(std::string_view host, std::string_view platform, std::string_view user,
                         std::string_view token) {
    std::vector<std::string> problems;
    if (host.empty()) {
        problems.emplace_back("host cannot be empty");
    } else if (auto err = validateHost(host)) {
        problems.push_back(Sprintf("invalid host: %v", err));
    }
    if (!platform.empty() && !contains(models::ForgeKinds(), platform)) {
        problems.push_back(
            Sprintf("unsupported platform type: %s (valid: %s)", platform, joined(models::ForgeKinds())));
    }
    if (!user.empty()) {
        if (auto err = validateUser(user)) {
            problems.push_back(Sprintf("invalid user: %v", err));
        }
    }
    if (!token.empty()) {
        // The message names only the rule that failed, never the token itself.
        if (auto err = validateToken(token)) {
            problems.push_back(Sprintf("invalid token: %v", err));
        }
    }
    if (!problems.empty()) {
        return Errorf("auth config validation failed: %s", joinProblems(problems));
    }
    return {};
}

// The argument what goes into the messages, such as "owner" or "repository". Slashes are not
// looked at here; ValidateRepoInfo deals with them before it calls.
Error ValidateRepoName(std::string_view name, std::string_view what) {
    if (name.empty()) {
        return Errorf("%s name cannot be empty", what);
    }
    // These two names would act as directory steps if they became a segment of a path or URL. Only
    // the exact names are refused, so "..a" passes.
    if (name == "." || name == "..") {
        return Errorf("%s name %q is not allowed", what, name);
    }
    // unsigned char matters: where char is signed, the bytes of UTF-8 letters would be negative
    // and fall under 0x20.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            return Errorf("%s name %q contains a control character", what, name);
        }
    }
    return {};
}

// Owner, repo and host are required. The platform may be empty, and then an owner with a slash is
// refused, since only "gitlab" opens the group path branch.
Error ValidateRepoInfo(std::string_view owner, std::string_view repo, std::string_view host,
                       std::string_view platform) {
    std::vector<std::string> problems;
    // A backslash sends even a GitLab owner to the containsSlash branch, which refuses it.
    if (owner.empty()) {
        problems.emplace_back("owner cannot be empty");
    } else if (platform == "gitlab" && owner.find('\\') == std::string_view::npos) {
        // GitLab owners are group paths: "group/subgroup", each segment a name of its own.
        for (size_t start = 0; start <= owner.size();) {
            // For "group/subgroup" slash is 5 and the first segment is "group". Then start becomes
            // 6, the next find gives npos, and the rest, "subgroup", is the last segment.
            size_t slash = owner.find('/', start);
            std::string_view segment = owner.substr(start, slash == std::string_view::npos ? slash : slash - start);
            if (Error err = ValidateRepoName(segment, "owner")) {
                problems.push_back(err.text());
                // One bad segment is enough to report; the segments after it are not looked at.
                break;
            }
            if (slash == std::string_view::npos) {
                break;
            }
            // After a trailing slash start equals owner.size(). The <= in the loop condition lets
            // that empty segment reach ValidateRepoName, so "group/" is refused.
            start = slash + 1;
        }
    } else if (containsSlash(owner)) {
        problems.emplace_back("owner contains invalid characters");
    } else if (Error err = ValidateRepoName(owner, "owner")) {
        problems.push_back(err.text());
    }
    // A repo has no group form, so a slash or backslash in it is refused whatever the platform.
    if (repo.empty()) {
        problems.emplace_back("repo cannot be empty");
    } else if (containsSlash(repo)) {
        problems.emplace_back("repo contains invalid characters");
    } else if (Error err = ValidateRepoName(repo, "repository")) {
        problems.push_back(err.text());
    }
    if (host.empty()) {
        problems.emplace_back("host cannot be empty");
    } else if (auto err = validateHost(host)) {
        problems.push_back(Sprintf("invalid host: %v", err));
    }
    if (!platform.empty() && !contains(models::ForgeKinds(), platform)) {
        problems.push_back(
            Sprintf("unsupported platform type: %s (valid: %s)", platform, joined(models::ForgeKinds())));
    }
    if (!problems.empty()) {
        return Errorf("repo info validation failed: %s", joinProblems(problems));
    }
    return {};
}

}  // namespace zil::config
