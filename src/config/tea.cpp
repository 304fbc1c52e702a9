/*
 * Gets the Gitea CLI's logins by running tea and derives hosts, login names and tokens from them.
 * Each of these queries starts with GetTeaLogins, which runs the command and hands its output to
 * parseTeaLogins; no result is kept between calls. The decoding helpers report bad nodes by
 * throwing, and parseTeaLogins turns the exceptions into Result errors. URLs go through
 * teaLoginURL first, so that a login stored without a scheme can still be parsed.
 */
#include "config/tea.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>

#include "config/parse_url.hpp"
#include "util/format.hpp"

namespace zil::config {
namespace {

// A text field: any scalar as written, null as empty; other node kinds are a decoding error.
void decodeText(const YAML::Node& node, std::string& out) {
    if (node.IsNull()) {
        out.clear();
        return;
    }
    if (!node.IsScalar()) {
        // Caught in parseTeaLogins; the mark carries the position for the message.
        throw YAML::TypedBadConversion<std::string>(node.Mark());
    }
    out = node.Scalar();
}

TeaLogin decodeLogin(const YAML::Node& node) {
    TeaLogin login;
    if (node.IsNull()) {
        return login;
    }
    if (!node.IsMap()) {
        throw YAML::TypedBadConversion<TeaLogin>(node.Mark());
    }
    // Keys not named below are ignored, and a field whose key is absent keeps its default.
    for (const auto& field : node) {
        if (!field.first.IsScalar()) {
            continue;
        }
        const auto& key = field.first.Scalar();
        if (key == "name") {
            decodeText(field.second, login.Name);
        } else if (key == "url") {
            decodeText(field.second, login.URL);
        } else if (key == "token") {
            decodeText(field.second, login.Token);
        } else if (key == "ssh_host") {
            decodeText(field.second, login.SSHHost);
        } else if (key == "default") {
            // as<bool> throws on text that is not a YAML boolean, which fails the whole list.
            login.Default = field.second.IsNull() ? false : field.second.as<bool>();
        }
    }
    return login;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

}  // namespace

std::string teaLoginURL(const TeaLogin& login) {
    if (login.URL.starts_with("http")) {
        return login.URL;
    }
    // Without the prefix parseURL would take "git.example.com:3000" for scheme "git.example.com"
    // with the rest "3000" and find no host.
    return "https://" + login.URL;
}

Result<std::vector<TeaLogin>> parseTeaLogins(std::string_view yaml) {
    try {
        auto root = YAML::Load(std::string(yaml));
        std::vector<TeaLogin> logins;
        if (!root.IsDefined() || root.IsNull()) {
            return logins;
        }
        if (!root.IsSequence()) {
            // yaml-cpp counts lines from 0, hence the + 1.
            return Errorf("yaml: line %d: cannot decode %s into a list of logins", root.Mark().line + 1,
                          root.IsMap() ? "a mapping" : "a scalar");
        }
        // One bad item throws and discards the logins decoded before it.
        for (const auto& item : root) {
            logins.push_back(decodeLogin(item));
        }
        return logins;
    } catch (const YAML::Exception& e) {
        return NewError(e.what());
    } catch (const std::exception& e) {
        return NewError(e.what());
    }
}

Result<std::vector<TeaLogin>> GetTeaLogins(const DiscoveryDeps& deps) {
    auto out = runForOutput(deps, {"tea", "logins", "list", "-o", "yaml"}, false);
    if (!out) {
        return Wrapf("failed to get logins from tea CLI: %w", out.error());
    }
    auto logins = parseTeaLogins(*out);
    if (!logins) {
        return Wrapf("failed to parse tea logins: %w", logins.error());
    }
    return logins;
}

Result<std::vector<std::string>> GetTeaHosts(const DiscoveryDeps& deps) {
    auto logins = GetTeaLogins(deps);
    if (!logins) {
        return logins.error();
    }
    std::vector<std::string> hosts;
    for (const auto& login : *logins) {
        auto url = parseURL(teaLoginURL(login));
        // A login with an unusable URL is left out without failing the others.
        if (!url || url->Host.empty()) {
            continue;
        }
        // Several logins may share a host; the linear search keeps the place of the first.
        if (std::find(hosts.begin(), hosts.end(), url->Host) == hosts.end()) {
            hosts.push_back(url->Host);
        }
    }
    return hosts;
}

Result<std::vector<std::string>> GetTeaLoginNames(std::string_view host, const DiscoveryDeps& deps) {
    auto logins = GetTeaLogins(deps);
    if (!logins) {
        return logins.error();
    }
    std::vector<std::string> names;
    for (const auto& login : *logins) {
        if (host.empty() || contains(teaLoginURL(login), host)) {
            names.push_back(login.Name);
        }
    }
    return names;
}

Result<std::string> GetTeaAuthTokenForLogin(std::string_view host, std::string_view loginName,
                                            const DiscoveryDeps& deps) {
    auto logins = GetTeaLogins(deps);
    if (!logins) {
        return logins.error();
    }
    for (const auto& login : *logins) {
        // A named login must still match the host and hold a token, so a hit on the name alone
        // lets the loop go on.
        if (!loginName.empty() && login.Name != loginName) {
            continue;
        }
        if ((host.empty() || contains(teaLoginURL(login), host)) && !login.Token.empty()) {
            return login.Token;
        }
    }
    // A given name rules the default login out: an unmatched name ends in the error below, not in
    // another login's token.
    if (loginName.empty()) {
        for (const auto& login : *logins) {
            if (login.Default && !login.Token.empty()) {
                return login.Token;
            }
        }
    }
    return Errorf("no matching tea login found for host %s", host);
}

Result<std::string> GetTeaAuthToken(std::string_view host, const DiscoveryDeps& deps) {
    return GetTeaAuthTokenForLogin(host, "", deps);
}

}  // namespace zil::config
