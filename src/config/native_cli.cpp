/*
 * Learns hosts, tokens and user names from the GitHub and GitLab command line programs. Hosts come
 * from environment variables and the programs' YAML files, and go through one HostList that cleans
 * them and keeps their first-seen order. Tokens and users come from running gh or glab through
 * runCLILookup, which bounds time and output. Token output must pass tokenFromOutput before it is
 * returned, while status reports are searched line by line for a user name. Unreadable files are
 * skipped, but a failed run is returned as an error.
 */
#include "config/native_cli.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>

#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "util/credential_text.hpp"
#include "util/format.hpp"

namespace zil::config {
namespace {

// Collects cleaned, non-empty host names in first-seen order.
class HostList {
public:
    void Add(std::string_view raw) {
        auto host = cleanCLIHost(raw);
        if (!host.empty() && std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
            hosts_.push_back(std::move(host));
        }
    }
    void AddEnv(const DiscoveryDeps& deps, const std::string& name) {
        if (auto value = discoveryGetenv(deps, name)) {
            Add(*value);
        }
    }
    // Moves the list out, so this must be the last call on the object.
    std::vector<std::string> Take() { return std::move(hosts_); }

private:
    std::vector<std::string> hosts_;
};

// The root mapping of a YAML file, or an undefined node when the file is missing, unreadable, not
// YAML or not a mapping: the CLIs' files are only hints, so every such failure is skipped.
YAML::Node loadMapping(const std::filesystem::path& path) {
    // The error_code overload reports a missing or unreachable path as false instead of throwing
    // outside the try block below.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return YAML::Node(YAML::NodeType::Undefined);
    }
    try {
        auto root = YAML::LoadFile(path.string());
        // An empty file loads as a null node, not a mapping, and so ends up as undefined too.
        if (root.IsMap()) {
            return root;
        }
    } catch (const std::exception&) {
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

// The text of a scalar key; other key kinds have no host name.
std::optional<std::string> scalarKey(const YAML::Node& key) {
    if (key.IsScalar()) {
        return key.Scalar();
    }
    return std::nullopt;
}

// The token in a forge program's output: one line of visible ASCII characters, or "" when it
// printed nothing. Anything else is no token (a banner, a flood, a line break that would start a
// request header of its own); the message names the program, never the output.
Result<std::string> tokenFromOutput(std::string_view command, std::string_view output) {
    // Trimming comes first because a program normally ends its line with a line feed; a line feed
    // still present after that separates two lines.
    auto token = trimSpace(output);
    if (token.find('\n') != std::string_view::npos) {
        return Errorf("the output of %s is not a token: more than one line", command);
    }
    if (Error e = CheckCredentialText(Sprintf("the output of %s", command), token)) {
        return e;
    }
    // Accepts "!" to "~" only. Reading the bytes as unsigned puts the non-ASCII ones, 128 and up,
    // above "~".
    for (unsigned char c : token) {
        if (c <= ' ' || c > '~') {
            return Errorf("the output of %s is not a token: it holds blanks or non-ASCII characters", command);
        }
    }
    return std::string(token);
}

// The option is left out for an empty host and for the public one, leaving the choice of host to
// the program's own default.
bool passHostname(std::string_view host, std::string_view publicHost) {
    return !host.empty() && host != publicHost;
}

}  // namespace

std::string cleanCLIHost(std::string_view host) {
    auto h = trimSpace(host);
    if (h.starts_with("https://")) {
        h.remove_prefix(8);
    } else if (h.starts_with("http://")) {
        h.remove_prefix(7);
    }
    return std::string(h);
}

std::vector<std::string> GetGHHosts(const DiscoveryDeps& deps) {
    HostList hosts;
    // Added before the files are read, so the host named in the environment comes first and is
    // returned even when there is no home directory.
    hosts.AddEnv(deps, "GH_HOST");
    auto home = discoveryHomeDir(deps);
    if (!home || home->empty()) {
        return hosts.Take();
    }
    auto dir = std::filesystem::path(*home) / ".config" / "gh";
    for (const char* file : {"hosts.yml", "hosts.yaml"}) {
        auto root = loadMapping(dir / file);
        // An undefined node must be skipped here, since a missing file is the usual case and the
        // other file may still exist.
        if (!root.IsDefined()) {
            continue;
        }
        for (const auto& entry : root) {
            if (auto key = scalarKey(entry.first)) {
                hosts.Add(*key);
            }
        }
    }
    return hosts.Take();
}

std::vector<std::string> GetGlabHosts(const DiscoveryDeps& deps) {
    HostList hosts;
    hosts.AddEnv(deps, "GL_HOST");
    hosts.AddEnv(deps, "GITLAB_HOST");
    auto home = discoveryHomeDir(deps);
    if (!home || home->empty()) {
        return hosts.Take();
    }
    auto dir = std::filesystem::path(*home) / ".config" / "glab-cli";
    for (const char* file : {"hosts.yml", "config.yml"}) {
        auto root = loadMapping(dir / file);
        if (!root.IsDefined()) {
            continue;
        }
        for (const auto& entry : root) {
            if (auto key = scalarKey(entry.first)) {
                hosts.Add(*key);
            }
            // Hosts can sit one level down. A file with "hosts:" above "git.example.com:" adds
            // "hosts" and then "git.example.com", so the result is a list of candidates that can
            // hold setting names as well.
            if (entry.second.IsMap()) {
                for (const auto& inner : entry.second) {
                    if (auto key = scalarKey(inner.first)) {
                        hosts.Add(*key);
                    }
                }
            }
        }
    }
    return hosts.Take();
}

Result<std::string> GetGHAuthTokenForHost(std::string_view host, std::string_view user, const DiscoveryDeps& deps) {
    std::vector<std::string> argv{"gh", "auth", "token"};
    if (passHostname(host, kGitHubHost)) {
        argv.insert(argv.end(), {"--hostname", std::string(host)});
    }
    if (!user.empty()) {
        argv.insert(argv.end(), {"--user", std::string(user)});
    }
    // Standard error is kept out, so a notice printed there cannot become part of the token.
    auto out = runCLILookup(deps, std::move(argv), false);
    if (!out) {
        return Wrapf("failed to get token from gh CLI: %w", out.error());
    }
    auto token = tokenFromOutput("gh auth token", *out);
    if (!token) {
        return Wrapf("failed to get token from gh CLI: %w", token.error());
    }
    return token;
}

std::string parseGHStatusUser(std::string_view output) {
    size_t pos = 0;
    // After the last line pos is set to size + 1, which ends the loop. For "a" and a line feed the
    // size is 2: the first round sets pos to 2, the second reads an empty line and sets it to 3.
    // The "<=" also keeps the substr call within range.
    while (pos <= output.size()) {
        auto nl = output.find('\n', pos);
        auto line = trimSpace(output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        pos = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
        if (line.find("Logged in to") == std::string_view::npos) {
            continue;
        }
        auto at = line.find("account");
        if (at == std::string_view::npos) {
            continue;
        }
        // Skips the 7 letters of "account" and cuts at the bracket: "Logged in to github.com
        // account octo (keyring)" gives "octo". A line with nothing left is passed over and the
        // search goes on.
        auto rest = trimSpace(line.substr(at + 7));
        if (auto paren = rest.find('('); paren != std::string_view::npos) {
            rest = trimSpace(rest.substr(0, paren));
        }
        if (!rest.empty()) {
            return std::string(rest);
        }
    }
    return {};
}

Result<std::string> GetGHCurrentUser(std::string_view host, const DiscoveryDeps& deps) {
    std::vector<std::string> argv{"gh", "auth", "status"};
    if (passHostname(host, kGitHubHost)) {
        argv.insert(argv.end(), {"--hostname", std::string(host)});
    }
    // Standard error is joined in, so the report is found whichever stream gh writes it to. A
    // non-zero exit fails here, before the text is searched.
    auto out = runCLILookup(deps, std::move(argv), true);
    if (!out) {
        return Wrapf("failed to get user from gh CLI: %w", out.error());
    }
    auto user = parseGHStatusUser(*out);
    if (user.empty()) {
        return Errorf("no authenticated GitHub user found for host %s", host);
    }
    return user;
}

Result<std::string> GetGlabAuthToken(std::string_view host, const DiscoveryDeps& deps) {
    std::vector<std::string> argv{"glab", "auth", "status", "-t"};
    if (passHostname(host, kGitLabHost)) {
        argv.insert(argv.end(), {"--hostname", std::string(host)});
    }
    // As for gh, only standard output is judged as a token; the status report below is read from
    // both streams.
    auto out = runCLILookup(deps, std::move(argv), false);
    if (!out) {
        return Wrapf("failed to get token from glab CLI: %w", out.error());
    }
    auto token = tokenFromOutput("glab auth status -t", *out);
    if (!token) {
        return Wrapf("failed to get token from glab CLI: %w", token.error());
    }
    return token;
}

std::string parseGlabStatusUser(std::string_view output) {
    size_t pos = 0;
    while (pos <= output.size()) {
        auto nl = output.find('\n', pos);
        auto line = trimSpace(output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        pos = nl == std::string_view::npos ? output.size() + 1 : nl + 1;
        // The length test keeps substr(9) in range. Only the 9 characters of the label are
        // lowered, so "USERNAME: Bob" matches and still gives "Bob".
        if (line.size() >= 9) {
            std::string head(line.substr(0, 9));
            std::transform(head.begin(), head.end(), head.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            if (head == "username:") {
                return std::string(trimSpace(line.substr(9)));
            }
        }
        auto as = line.find(" as ");
        // A line holding " as " twice is ambiguous and is skipped. Lines are taken in order, so a
        // match here wins over a "Username:" line further down.
        if (as == std::string_view::npos || line.find(" as ", as + 4) != std::string_view::npos) {
            continue;
        }
        auto after = trimSpace(line.substr(as + 4));
        if (after.empty()) {
            continue;
        }
        // The name ends at the first blank: "Logged in to gitlab.com as alice (config.yml)" gives
        // "alice". Without a blank, end is npos and the whole rest is taken.
        auto end = after.find_first_of(" \t\r\n\v\f");
        return std::string(after.substr(0, end));
    }
    return {};
}

Result<std::string> GetGlabCurrentUser(std::string_view host, const DiscoveryDeps& deps) {
    std::vector<std::string> argv{"glab", "auth", "status"};
    if (passHostname(host, kGitLabHost)) {
        argv.insert(argv.end(), {"--hostname", std::string(host)});
    }
    auto out = runCLILookup(deps, std::move(argv), true);
    if (!out) {
        return Wrapf("failed to get user from glab CLI: %w", out.error());
    }
    auto user = parseGlabStatusUser(*out);
    // The parser signals "not found" with an empty string, which is turned into an error here so
    // that callers never receive an empty name as success.
    if (user.empty()) {
        return Errorf("no authenticated GitLab user found for host %s", host);
    }
    return user;
}

}  // namespace zil::config
