#include "adapter/bitbucket/client.hpp"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "logger/logger.hpp"
#include "util/format.hpp"

namespace zil::adapter::bitbucket {

namespace {

// Bitbucket's {"type": "error", "error": {"message": ..., "detail": ...}}, as "message (detail)".
std::string errorMessage(int status, const std::string& body) {
    try {
        auto j = nlohmann::json::parse(body);
        if (j.is_object() && j.contains("error") && j["error"].is_object()) {
            const auto& e = j["error"];
            std::string msg = e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "";
            if (e.contains("detail") && e["detail"].is_string()) {
                const std::string detail = e["detail"].get<std::string>();
                if (!detail.empty() && detail != msg) {
                    msg += msg.empty() ? detail : " (" + detail + ")";
                }
            }
            if (!msg.empty()) {
                return msg;
            }
        }
    } catch (const nlohmann::json::exception&) {
        // Not JSON (an HTML error page, a proxy's text): the status text stands in.
    }
    auto text = http::StatusText(status);
    return text.empty() ? std::string("unexpected answer") : std::string(text);
}

// A boundary that occurs in no part of body.
std::string boundaryFor(const MultipartBody& body) {
    std::random_device rd;
    for (;;) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "zil-%08x%08x", rd(), rd());
        const std::string b = buf;
        bool clash = false;
        for (const auto& [k, v] : body.fields) {
            clash = clash || k.find(b) != std::string::npos || v.find(b) != std::string::npos;
        }
        for (const auto& [k, v] : body.files) {
            clash = clash || k.find(b) != std::string::npos || v.find(b) != std::string::npos;
        }
        if (!clash) {
            return b;
        }
    }
}

// A form field or file name inside a quoted header parameter.
std::string quotedParam(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

std::string encodeMultipart(const MultipartBody& body, const std::string& boundary) {
    std::string out;
    for (const auto& [name, value] : body.fields) {
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quotedParam(name) + "\"\r\n\r\n";
        out += value + "\r\n";
    }
    for (const auto& [filename, content] : body.files) {
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
               quotedParam(filename) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        out += content + "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace

std::string APIError::text() const {
    return Sprintf("%s %s: bitbucket API returned status %d: %s", Method, URL, StatusCode, Message);
}

http::Auth AuthFor(const Secret& token) {
    const std::string& text = token.reveal();
    if (text.empty()) {
        return {};
    }
    auto colon = text.find(':');
    if (colon == std::string::npos) {
        return http::Auth::Bearer(token);
    }
    return http::Auth::Basic(text.substr(0, colon), Secret(text.substr(colon + 1)));
}

std::string BaseURL(std::string_view apiBase, std::string_view publicBase) {
    std::string base(apiBase.empty() ? publicBase : apiBase);
    if (base.find("://") == std::string::npos) {
        base = "https://" + base;
    }
    while (base.ends_with('/')) {
        base.pop_back();
    }
    return base;
}

std::string NextLink(std::string_view body) {
    int depth = 0;
    bool expectKey = false;
    size_t i = 0;
    // Reads the JSON string starting at body[i] == '"'; returns it unescaped (\uXXXX kept as it
    // is: links carry none) and leaves i after the closing quote.
    auto readString = [&](std::string* out) {
        for (++i; i < body.size(); ++i) {
            char c = body[i];
            if (c == '"') {
                ++i;
                return;
            }
            if (c == '\\' && i + 1 < body.size()) {
                char e = body[++i];
                if (out != nullptr) {
                    if (e == 'u') {
                        *out += '\\';
                    }
                    *out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
                continue;
            }
            if (out != nullptr) {
                *out += c;
            }
        }
    };
    while (i < body.size()) {
        char c = body[i];
        if (c == '"') {
            if (depth == 1 && expectKey) {
                std::string key;
                readString(&key);
                expectKey = false;
                if (key != "next") {
                    continue;
                }
                while (i < body.size() && (std::isspace(static_cast<unsigned char>(body[i])) || body[i] == ':')) {
                    ++i;
                }
                if (i < body.size() && body[i] == '"') {
                    std::string value;
                    readString(&value);
                    return value;
                }
                return {};  // null or another type: no next page
            }
            readString(nullptr);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            expectKey = depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            if (--depth <= 0) {
                return {};
            }
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        }
        ++i;
    }
    return {};
}

std::string OriginOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    auto end = url.find_first_of("/?#", scheme + 3);
    std::string origin(url.substr(0, end));
    for (auto& c : origin) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // user info never belongs to an origin
    if (auto at = origin.find('@', scheme + 3); at != std::string::npos) {
        origin.erase(scheme + 3, at - scheme - 2);
    }
    return origin;
}

Client::Client(std::string baseURL, const Secret& token, Duration requestTimeout)
    : base_(std::move(baseURL)), timeout_(requestTimeout) {
    http::ClientOptions opts;
    opts.auth = AuthFor(token);
    http_ = std::make_unique<http::Client>(std::move(opts));
}

std::string Client::URLFor(std::string_view path, const Query& query) const {
    std::string url;
    if (path.starts_with("https://") || path.starts_with("http://")) {
        url = std::string(path);
    } else {
        url = base_ + (path.starts_with('/') ? "" : "/") + std::string(path);
    }
    return rest::WithQuery(std::move(url), query, /*blankAsPlus=*/false);
}

Result<APIResponse> Client::Do(const Context& ctx, const Call& call) {
    http::Request req;
    req.method = call.method;
    auto path = call.path.Text();
    if (!path) {
        return path.error();
    }
    req.url = URLFor(*path, call.query);
    // A link from an answer may point anywhere; the credentials go only to the API's own origin.
    if (OriginOf(req.url) != OriginOf(base_)) {
        return Errorf("%s %s: refusing to follow a link away from %s", call.method, req.url, OriginOf(base_));
    }
    req.headers.Set("Accept", call.accept);
    if (call.jsonBody) {
        req.body = *call.jsonBody;
        req.headers.Set("Content-Type", "application/json");
    } else if (call.multipart) {
        const std::string boundary = boundaryFor(*call.multipart);
        req.body = encodeMultipart(*call.multipart, boundary);
        req.headers.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
    }
    req.maxBodyBytes = call.maxBodyBytes > 0 ? call.maxBodyBytes : kMaxJSONBody;
    req.downloadPath = call.downloadPath;
    req.httpsOnly = call.download || !call.downloadPath.empty();
    req.timeout = call.timeout.count() > 0 ? call.timeout : timeout_;
    auto resp = http_->Do(ctx, req);
    if (!resp) {
        logger::Debug("bitbucket request failed", "method", call.method, "url", req.url, "error", resp.error());
        return resp.error();
    }
    logger::Debug("bitbucket request", "method", call.method, "url", req.url, "status", resp->statusCode);
    APIResponse out;
    out.StatusCode = resp->statusCode;
    out.Headers = std::move(resp->headers);
    out.Body = std::move(resp->body);
    out.URL = resp->url.empty() ? req.url : resp->url;
    if (out.StatusCode >= 400 || out.StatusCode < 100) {
        return MakeError<APIError>(call.method, req.url, out.StatusCode, errorMessage(out.StatusCode, out.Body));
    }
    return out;
}

}  // namespace zil::adapter::bitbucket
