#include "adapter/gitlab/client.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/parse_url.hpp"
#include "logger/logger.hpp"
#include "util/format.hpp"

namespace zil::adapter::gitlab {

namespace {


// GitLab's message of an error body: {"message": "404 Project Not Found"}, {"message": {"title":
// ["can't be blank"]}}, {"message": ["..."]} or {"error": "title is missing"}.
std::string errorMessage(const APIResponse& r) {
    try {
        auto j = nlohmann::json::parse(r.Body);
        if (j.is_object()) {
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
                        for (const auto& p : problems.is_array() ? problems : nlohmann::json::array({problems})) {
                            if (p.is_string()) {
                                joined += (joined.empty() ? "" : ", ") + p.get<std::string>();
                            }
                        }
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
                        const std::string status = std::to_string(r.StatusCode) + " ";
                        return t.starts_with(status) ? t.substr(status.size()) : t;
                    }
                }
            }
        }
    } catch (const nlohmann::json::exception&) {
        // Not JSON (an HTML error page, a proxy's text): the status text stands in.
    }
    auto text = http::StatusText(r.StatusCode);
    return text.empty() ? std::string("unexpected answer") : std::string(text);
}

// The page number of X-Next-Page, else of the Link header's rel="next".
int nextPage(const http::Headers& headers) {
    if (std::string next = headers.Get("X-Next-Page"); !next.empty()) {
        char* end = nullptr;
        long n = std::strtol(next.c_str(), &end, 10);
        return (end != next.c_str() && *end == '\0' && n > 0 && n < 1'000'000) ? static_cast<int>(n) : 0;
    }
    return rest::NextPageFromLinks(headers.Values("Link"));
}

bool shouldRetry(const std::string& method, const Result<APIResponse>& r) {
    if (r) {
        return false;
    }
    if (const auto* api = As<APIError>(r.error())) {
        return api->StatusCode == 429 || (api->StatusCode >= 500 && method != "POST");
    }
    // Only a connection that was never made: any later failure may have reached the server.
    const auto* net = As<http::NetError>(r.error());
    return net != nullptr && net->kind() == http::NetError::Kind::Connect && !net->Timeout();
}

}  // namespace

std::string APIError::text() const {
    return Sprintf("%s %s: %d %s", Method, URL, StatusCode, Message);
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
        out += Segment(what, value.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) {
            return out;
        }
        out += "%2F";
        start = slash + 1;
    }
}

rest::Path ProjectPath(std::string_view owner, std::string_view repo) {
    return NamespaceSegment("owner", owner) + "%2F" + Segment("repository", repo);
}

std::string OriginOf(std::string_view url) {
    auto u = config::parseURL(url);
    if (!u || u->Host.empty() || u->Scheme.empty()) {
        return "";
    }
    std::string host = u->Host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (u->Scheme == "https" && host.ends_with(":443")) {
        host.resize(host.size() - 4);
    } else if (u->Scheme == "http" && host.ends_with(":80")) {
        host.resize(host.size() - 3);
    }
    return u->Scheme + "://" + host;
}

Client::Client(std::string baseURL, Secret token, Duration requestTimeout, RetryPolicy retry)
    : base_(std::move(baseURL)), token_(std::move(token)), timeout_(requestTimeout), retry_(std::move(retry)) {
    http::ClientOptions opts;
    if (!token_.empty()) {
        opts.auth = http::Auth::CustomHeader("PRIVATE-TOKEN", token_);
    }
    http_ = std::make_unique<http::Client>(std::move(opts));
}

std::unique_ptr<Client> Client::WithToken(Secret token) const {
    return std::make_unique<Client>(base_, std::move(token), timeout_, retry_);
}

std::string Client::origin() const {
    return OriginOf(base_);
}

std::string Client::URLFor(std::string_view path, const Query& query) const {
    std::string url = path.starts_with("https://") || path.starts_with("http://") ? std::string(path)
                                                                                  : base_ + std::string(path);
    return rest::WithQuery(std::move(url), query);
}

Result<APIResponse> Client::once(const Context& ctx, const Call& call, const std::string& url) {
    http::Request req;
    req.method = call.method;
    req.url = url;
    req.headers.Set("Accept", call.accept);
    if (call.jsonBody) {
        req.body = *call.jsonBody;
        req.headers.Set("Content-Type", "application/json");
    }
    req.downloadPath = call.downloadPath;
    req.httpsOnly = call.download || !call.downloadPath.empty();
    req.maxBodyBytes = kMaxJSONBody;
    req.timeout = call.timeout.count() > 0 ? call.timeout : timeout_;
    auto resp = http_->Do(ctx, req);
    if (!resp) {
        logger::Debug("gitlab request failed", "method", call.method, "url", url, "error", resp.error());
        return resp.error();
    }
    logger::Debug("gitlab request", "method", call.method, "url", url, "status", resp->statusCode);
    APIResponse out;
    out.StatusCode = resp->statusCode;
    out.Headers = std::move(resp->headers);
    out.Body = std::move(resp->body);
    out.URL = resp->url.empty() ? url : resp->url;
    out.NextPage = nextPage(out.Headers);
    if (out.StatusCode >= 400 || out.StatusCode < 100) {
        return MakeError<APIError>(call.method, url, out.StatusCode, errorMessage(out));
    }
    return out;
}

Result<APIResponse> Client::Do(const Context& ctx, const Call& call) {
    auto path = call.path.Text();
    if (!path) {
        return path.error();
    }
    const std::string url = URLFor(*path, call.query);
    Duration wait = retry_.MinWait;
    for (int attempt = 0;; ++attempt) {
        auto r = once(ctx, call, url);
        if (attempt >= retry_.MaxRetries || !shouldRetry(call.method, r) || ctx.Err()) {
            return r;
        }
        logger::Debug("gitlab request retried", "method", call.method, "url", url, "attempt", attempt + 1);
        if (retry_.sleep) {
            retry_.sleep(wait);
        } else {
            const auto until = std::chrono::steady_clock::now() + wait;
            while (std::chrono::steady_clock::now() < until && !ctx.Err()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (auto err = ctx.Err()) {
            return err;
        }
        wait = std::min(retry_.MaxWait, wait * 2);
    }
}

}  // namespace zil::adapter::gitlab
