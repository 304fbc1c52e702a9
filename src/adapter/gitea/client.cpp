#include "adapter/gitea/client.hpp"

#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "logger/logger.hpp"
#include "util/format.hpp"

namespace zil::adapter::gitea {

namespace {

constexpr std::string_view kTokenPrefix = "token ";

// The server's "message" of an error body, with its "errors" details when given.
std::string errorMessage(const APIResponse& r) {
    try {
        auto j = nlohmann::json::parse(r.Body);
        if (j.is_object() && j.contains("message") && j["message"].is_string()) {
            std::string msg = j["message"].get<std::string>();
            if (j.contains("errors") && j["errors"].is_array()) {
                std::string details;
                for (const auto& e : j["errors"]) {
                    if (e.is_string()) {
                        details += (details.empty() ? "" : "; ") + e.get<std::string>();
                    }
                }
                if (!details.empty() && details != msg) {
                    msg += " (" + details + ")";
                }
            }
            if (!msg.empty()) {
                return msg;
            }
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

Credential ParseCredential(const Secret& token) {
    const std::string& text = token.reveal();
    if (text.starts_with(kTokenPrefix)) {
        return Credential{.secret = Secret(text.substr(kTokenPrefix.size()))};
    }
    auto colon = text.find(':');
    if (colon != std::string::npos) {
        return Credential{.basic = true, .user = text.substr(0, colon), .secret = Secret(text.substr(colon + 1))};
    }
    return Credential{.secret = token};
}

http::Auth AuthFor(const Secret& token) {
    if (token.empty()) {
        return {};
    }
    Credential cred = ParseCredential(token);
    if (cred.basic) {
        return http::Auth::Basic(std::move(cred.user), std::move(cred.secret));
    }
    return http::Auth::CustomHeader("Authorization", std::move(cred.secret), std::string(kTokenPrefix));
}

std::string ServerAddress(std::string_view host, std::string_view apiBase, std::string_view fallback) {
    std::string address(!apiBase.empty() ? apiBase : !host.empty() ? host : fallback);
    if (address.find("://") == std::string::npos) {
        address = "https://" + address;
    }
    while (address.ends_with('/')) {
        address.pop_back();
    }
    if (address.ends_with("/api/v1")) {
        address.resize(address.size() - std::string_view("/api/v1").size());
    }
    return address;
}

Client::Client(std::string serverAddress, const Secret& token, Duration requestTimeout)
    : server_(std::move(serverAddress)), timeout_(requestTimeout) {
    http::ClientOptions opts;
    opts.auth = AuthFor(token);
    http_ = std::make_unique<http::Client>(std::move(opts));
}

std::string Client::URLFor(std::string_view path, const Query& query) const {
    std::string url = path.starts_with("https://") || path.starts_with("http://") ? std::string(path)
                                                                                   : server_ + "/api/v1" + std::string(path);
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
    req.headers.Set("Accept", call.accept.empty() ? "application/json" : call.accept);
    if (call.jsonBody) {
        req.body = *call.jsonBody;
        req.headers.Set("Content-Type", "application/json");
    }
    req.downloadPath = call.downloadPath;
    req.httpsOnly = !call.downloadPath.empty();
    req.downloadProgress = call.downloadProgress;
    req.maxBodyBytes = kMaxJSONBody;
    req.timeout = call.timeout.count() > 0 ? call.timeout : timeout_;
    auto send = [&]() -> Result<http::Response> {
        if (call.withCredentials.value_or(true)) {
            return http_->Do(ctx, req);
        }
        http::Client plain;
        return plain.Do(ctx, req);
    };
    auto resp = send();
    if (!resp) {
        logger::Debug("gitea request failed", "method", call.method, "url", req.url, "error", resp.error());
        return resp.error();
    }
    logger::Debug("gitea request", "method", call.method, "url", req.url, "status", resp->statusCode);
    APIResponse out;
    out.StatusCode = resp->statusCode;
    out.Status = std::move(resp->status);
    out.Headers = std::move(resp->headers);
    out.Body = std::move(resp->body);
    out.URL = resp->url.empty() ? req.url : resp->url;
    out.NextPage = NextPageFromLinks(out.Headers.Values("Link"));
    if (out.StatusCode >= 400 || out.StatusCode < 100) {
        return MakeError<APIError>(call.method, req.url, out.StatusCode, errorMessage(out));
    }
    return out;
}

}  // namespace zil::adapter::gitea
