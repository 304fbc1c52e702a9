/*
 * Fills in the GitLab side of the shared REST client and builds the strings its requests start
 * from. NewClient passes the result of Policy on, and with it the token header, the paging rule
 * and ErrorMessage as the reader of error bodies. BaseURL gives the address, ending in a slash.
 * For project ids, ProjectPath goes through NamespaceSegment to Segment, and a refused part stays
 * inside the rest::Path.
 */
#include "adapter/gitlab/client.hpp"

#include <nlohmann/json.hpp>

#include "config/parse_url.hpp"
#include "util/format.hpp"

namespace zil::adapter::gitlab {

// {"message": "404 Project Not Found"}, {"message": {"title": ["can't be blank"]}}, {"message":
// ["..."]} or {"error": "title is missing"}.
std::string ErrorMessage(int status, const std::string& body) {
    try {
        auto j = nlohmann::json::parse(body);
        if (j.is_object()) {
            // Flattens a message of whatever shape into one line; other JSON types and empty
            // containers give "", so the loop below moves on to the next key.
            auto text = [](const nlohmann::json& v) -> std::string {
                if (v.is_string()) {
                    return v.get<std::string>();
                }
                std::vector<std::string> parts;
                if (v.is_array()) {
                    for (const auto& e : v) {
                        if (e.is_string()) {
                            parts.push_back(e.get<std::string>());
                        }
                    }
                } else if (v.is_object()) {
                    for (const auto& [field, problems] : v.items()) {
                        std::string joined;
                        // A lone problem is wrapped in an array so that one loop serves both
                        // shapes: {"title": ["is blank", "is short"]} gives "title is blank, is
                        // short".
                        for (const auto& p : problems.is_array() ? problems : nlohmann::json::array({problems})) {
                            if (p.is_string()) {
                                joined += (joined.empty() ? "" : ", ") + p.get<std::string>();
                            }
                        }
                        // A field without any text problem is still named on its own.
                        parts.push_back(field + (joined.empty() ? "" : " " + joined));
                    }
                }
                std::string out;
                for (const auto& p : parts) {
                    out += (out.empty() ? "" : "; ") + p;
                }
                return out;
            };
            for (const char* key : {"message", "error"}) {
                if (auto it = j.find(key); it != j.end()) {
                    if (std::string t = text(*it); !t.empty()) {
                        // GitLab puts the status in front of many messages ("404 Not Found").
                        const std::string prefix = std::to_string(status) + " ";
                        return t.starts_with(prefix) ? t.substr(prefix.size()) : t;
                    }
                }
            }
        }
    } catch (const nlohmann::json::exception&) {
        // Not JSON (an HTML error page, a proxy's text): the status text stands in.
    }
    return {};
}

rest::Policy Policy() {
    return rest::Policy{
        .name = "gitlab",
        .auth = [](const Secret& token) { return http::Auth::CustomHeader("PRIVATE-TOKEN", token); },
        .accept = "application/json",
        .errorMessage = ErrorMessage,
        .next = rest::NextRule::NextPageHeader,
    };
}

std::unique_ptr<Client> NewClient(std::string baseURL, Secret token, Duration requestTimeout, RetryPolicy retry) {
    return std::make_unique<Client>(Policy(), std::move(baseURL), std::move(token), requestTimeout, std::move(retry));
}

Result<std::string> BaseURL(std::string_view host, std::string_view apiBase) {
    std::string base = apiBase.empty() ? "https://" + std::string(host) + "/api/v4" : std::string(apiBase);
    auto u = config::parseURL(base);
    if (!u) {
        return Errorf("invalid GitLab API address %s: %v", Quote(base), u.error());
    }
    if (u->Host.empty() || (u->Scheme != "https" && u->Scheme != "http")) {
        return Errorf("invalid GitLab API address %s", Quote(base));
    }
    if (!base.ends_with('/')) {
        base += '/';
    }
    // The suffix test runs on the parsed path, closed with a slash just as base was. "/api/v4"
    // therefore counts as complete, "/gitlab" grows to "/gitlab/api/v4/", and an empty path
    // becomes "/api/v4/".
    std::string path = u->Path;
    if (!path.ends_with('/')) {
        path += '/';
    }
    if (!path.ends_with("/api/v4/")) {
        base += "api/v4/";
    }
    return base;
}

rest::Path Segment(std::string_view what, std::string_view value) {
    auto seg = rest::PathSegment(what, value);
    if (seg) {
        // Dots are replaced after the encoding, since a "%2E" put in earlier would have its own
        // percent sign encoded. "v1.2" ends as "v1%2E2".
        std::string dotted;
        for (char c : *seg) {
            dotted += c == '.' ? std::string_view("%2E") : std::string_view(&c, 1);
        }
        seg = std::move(dotted);
    }
    return rest::Path(std::move(seg));
}

rest::Path NamespaceSegment(std::string_view what, std::string_view value) {
    rest::Path out;
    for (size_t start = 0;;) {
        const size_t slash = value.find('/', start);
        // The last part passes npos as the length, which takes the rest of value. A doubled or
        // trailing slash yields an empty part, which Segment gets to refuse.
        out += Segment(what, value.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) {
            return out;
        }
        out += "%2F";
        start = slash + 1;
    }
}

rest::Path ProjectPath(std::string_view owner, std::string_view repo) {
    // Only the owner is split at slashes; "group/sub" with "my.app" gives
    // "group%2Fsub%2Fmy%2Eapp".
    return NamespaceSegment("owner", owner) + "%2F" + Segment("repository", repo);
}

}  // namespace zil::adapter::gitlab
