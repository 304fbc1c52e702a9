#include "adapter/github/client.hpp"

#include "config/platform_routing.hpp"

#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "logger/logger.hpp"
#include "util/format.hpp"

namespace zil::adapter::github {

namespace {

struct ParsedURL {
    std::string scheme;
    std::string host;  // without port
    std::string authority;
    std::string path;
};

std::optional<ParsedURL> parseURL(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) {
        return std::nullopt;
    }
    ParsedURL u;
    u.scheme = std::string(url.substr(0, sep));
    for (char c : u.scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    auto rest = url.substr(sep + 3);
    auto slash = rest.find_first_of("/?#");
    u.authority = std::string(rest.substr(0, slash));
    u.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    if (u.authority.empty() || u.authority.find_first_of(" \t\r\n") != std::string::npos) {
        return std::nullopt;
    }
    auto at = u.authority.rfind('@');
    std::string hostPort = at == std::string::npos ? u.authority : u.authority.substr(at + 1);
    if (!hostPort.empty() && hostPort[0] == '[') {
        auto close = hostPort.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        u.host = hostPort.substr(0, close + 1);
    } else {
        u.host = hostPort.substr(0, hostPort.find(':'));
    }
    if (u.host.empty()) {
        return std::nullopt;
    }
    return u;
}

Result<std::string> withSuffix(std::string_view address, std::string_view suffix) {
    auto u = parseURL(address);
    if (!u) {
        return Errorf("invalid GitHub API address %s", Quote(address));
    }
    std::string out(address);
    if (!out.ends_with('/')) {
        out += '/';
    }
    std::string path = u->path.empty() ? "/" : u->path;
    if (!path.ends_with('/')) {
        path += '/';
    }
    const std::string full = "/" + std::string(suffix);
    if (path.ends_with(full) || u->host.starts_with("api.") || u->host.find(".api.") != std::string::npos) {
        return out;
    }
    return out + std::string(suffix);
}

// GitHub's "message" of an error body, with the "errors" details when given.
std::string errorMessage(const APIResponse& r) {
    try {
        auto j = nlohmann::json::parse(r.Body);
        if (j.is_object() && j.contains("message") && j["message"].is_string()) {
            std::string msg = j["message"].get<std::string>();
            if (j.contains("errors") && j["errors"].is_array()) {
                std::vector<std::string> details;
                for (const auto& e : j["errors"]) {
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
    auto text = http::StatusText(r.StatusCode);
    return text.empty() ? std::string("unexpected answer") : std::string(text);
}

}  // namespace

std::string APIError::text() const {
    return Sprintf("%s %s: %d %s", Method, URL, StatusCode, Message);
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

Client::Client(Endpoints endpoints, Secret token, Duration requestTimeout)
    : endpoints_(std::move(endpoints)), token_(std::move(token)), timeout_(requestTimeout) {
    http::ClientOptions opts;
    if (!token_.empty()) {
        opts.auth = http::Auth::Bearer(token_);
    }
    opts.headers.Set("X-GitHub-Api-Version", "2022-11-28");
    http_ = std::make_unique<http::Client>(std::move(opts));
}

std::unique_ptr<Client> Client::WithToken(Secret token) const {
    return std::make_unique<Client>(endpoints_, std::move(token), timeout_);
}

std::string Client::URLFor(std::string_view path, const Query& query) const {
    std::string url = path.starts_with("https://") || path.starts_with("http://")
                          ? std::string(path)
                          : endpoints_.BaseURL + std::string(path);
    return rest::WithQuery(std::move(url), query);
}

Result<APIResponse> Client::Do(const Context& ctx, const Call& call) {
    http::Request req;
    req.method = call.method;
    auto path = call.path.Text();
    if (!path) {
        return path.error();
    }
    req.url = URLFor(*path, call.query);
    req.headers.Set("Accept", call.accept.empty() ? "application/vnd.github+json" : call.accept);
    if (call.jsonBody) {
        req.body = *call.jsonBody;
        req.headers.Set("Content-Type", "application/json");
    }
    if (call.rawBody) {
        req.body = *call.rawBody;
        req.headers.Set("Content-Type", call.contentType.empty() ? "application/octet-stream" : call.contentType);
    }
    req.followRedirects = call.followRedirects.value_or(true);
    req.downloadPath = call.downloadPath;
    req.httpsOnly = !call.downloadPath.empty();
    req.maxBodyBytes = kMaxJSONBody;
    req.timeout = call.timeout.count() > 0 ? call.timeout : timeout_;
    auto resp = http_->Do(ctx, req);
    if (!resp) {
        logger::Debug("github request failed", "method", call.method, "url", req.url, "error", resp.error());
        return resp.error();
    }
    logger::Debug("github request", "method", call.method, "url", req.url, "status", resp->statusCode);
    APIResponse out;
    out.StatusCode = resp->statusCode;
    out.Headers = std::move(resp->headers);
    out.Body = std::move(resp->body);
    out.URL = resp->url.empty() ? req.url : resp->url;
    out.NextPage = NextPageFromLinks(out.Headers.Values("Link"));
    if (out.StatusCode >= 400 || out.StatusCode < 100) {
        return MakeError<APIError>(call.method, req.url, out.StatusCode, errorMessage(out));
    }
    return out;
}

}  // namespace zil::adapter::github
