/*
 * Supplies what the shared REST client needs to talk to GitHub: the request policy, the reading of
 * error bodies and the base addresses of enterprise servers. Policy hands ErrorMessage to
 * rest::Client, which the Client constructor sets up with the API base address.
 * EnterpriseEndpoints derives the API and upload addresses through withSuffix, and the Client
 * keeps both so that WithToken can build a sibling from them.
 */
#include "adapter/github/client.hpp"

#include <nlohmann/json.hpp>

#include "config/parse_url.hpp"
#include "config/platform_routing.hpp"
#include "util/format.hpp"

namespace zil::adapter::github {

namespace {

Result<std::string> withSuffix(std::string_view address, std::string_view suffix) {
    auto u = config::parseURL(address);
    if (!u || u->Scheme.empty() || u->Host.empty()) {
        return Errorf("invalid GitHub API address %s", Quote(address));
    }
    std::string host = u->Host;
    // Cuts off a port, but leaves a bracketed IPv6 address whole, as its first colon is part of
    // the address.
    if (!host.starts_with('[')) {
        host = host.substr(0, host.find(':'));
    }
    std::string out(address);
    if (!out.ends_with('/')) {
        out += '/';
    }
    std::string path = u->Path.empty() ? "/" : u->Path;
    if (!path.ends_with('/')) {
        path += '/';
    }
    // The leading slash makes the match begin at a segment: "/myapi/v3/" does not count as ending
    // in "api/v3/".
    const std::string full = "/" + std::string(suffix);
    if (path.ends_with(full) || host.starts_with("api.") || host.find(".api.") != std::string::npos) {
        return out;
    }
    return out + std::string(suffix);
}

}  // namespace

// Joins GitHub's message with the details from its errors list. A message "Validation Failed" with
// one entry of field "title" and code "missing_field" gives "Validation Failed (title
// missing_field)".
std::string ErrorMessage(int /*status*/, const std::string& body) {
    try {
        auto j = nlohmann::json::parse(body);
        if (j.is_object() && j.contains("message") && j["message"].is_string()) {
            std::string msg = j["message"].get<std::string>();
            if (j.contains("errors") && j["errors"].is_array()) {
                std::vector<std::string> details;
                for (const auto& e : j["errors"]) {
                    // An entry's own message wins over its code, and entries of other shapes are
                    // skipped. The contains checks must come first, because reading a missing key
                    // of a const JSON object is undefined.
                    if (e.is_object() && e.contains("message") && e["message"].is_string()) {
                        details.push_back(e["message"].get<std::string>());
                    } else if (e.is_object() && e.contains("code") && e["code"].is_string()) {
                        std::string field =
                            e.contains("field") && e["field"].is_string() ? e["field"].get<std::string>() + " " : "";
                        details.push_back(field + e["code"].get<std::string>());
                    } else if (e.is_string()) {
                        details.push_back(e.get<std::string>());
                    }
                }
                if (!details.empty()) {
                    msg += " (";
                    for (size_t i = 0; i < details.size(); ++i) {
                        msg += (i ? "; " : "") + details[i];
                    }
                    msg += ")";
                }
            }
            return msg;
        }
    } catch (const nlohmann::json::exception&) {
        // Not JSON (an HTML error page, a proxy's text): the status text stands in.
    }
    // Also reached by valid JSON that has no string message.
    return {};
}

rest::Policy Policy() {
    return rest::Policy{
        .name = "github",
        .auth = [](const Secret& token) { return http::Auth::Bearer(token); },
        .accept = "application/vnd.github+json",
        .headers = {{"X-GitHub-Api-Version", "2022-11-28"}},
        .errorMessage = ErrorMessage,
        .next = rest::NextRule::LinkHeader,
    };
}

Result<Endpoints> EnterpriseEndpoints(std::string_view apiBase) {
    auto base = withSuffix(apiBase, "api/v3/");
    if (!base) {
        return base.error();
    }
    auto upload = withSuffix(config::ResolveGitHubUploadURL(apiBase), "api/uploads/");
    if (!upload) {
        return upload.error();
    }
    return Endpoints{.BaseURL = *base, .UploadURL = *upload};
}

// The base class is initialised before endpoints_, so BaseURL is read before endpoints is moved
// from.
Client::Client(Endpoints endpoints, Secret token, Duration requestTimeout, rest::RetryPolicy retry)
    : rest::Client(Policy(), endpoints.BaseURL, std::move(token), requestTimeout, std::move(retry)),
      endpoints_(std::move(endpoints)) {}

// The new client has the same addresses, timeout and retry policy; this one keeps its own token.
std::unique_ptr<Client> Client::WithToken(Secret token) const {
    return std::make_unique<Client>(endpoints_, std::move(token), requestTimeout(), retryPolicy());
}

}  // namespace zil::adapter::github
