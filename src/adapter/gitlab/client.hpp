#pragma once

// A small GitLab REST API (v4) client: the base address, the private-token header, errors that
// carry the method, the address, the status and GitLab's message, the next page from X-Next-Page
// or the Link header, and a bounded retry of answers that say "try again".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/rest/calls.hpp"
#include "adapter/rest/escape.hpp"
#include "adapter/rest/links.hpp"
#include "models/domain_errors.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::adapter::gitlab {

inline constexpr std::string_view kPublicHost = "gitlab.com";
using rest::kMaxJSONBody;  // larger JSON answers are refused rather than decoded

// An HTTP error answer of the GitLab API: "<METHOD> <url>: <status> <message>".
class APIError final : public models::ErrHTTPStatus {
public:
    APIError(std::string method, std::string url, int statusCode, std::string message)
        : Method(std::move(method)), URL(std::move(url)), StatusCode(statusCode), Message(std::move(message)) {}
    std::string text() const override;
    int HTTPStatus() const override { return StatusCode; }

    std::string Method;
    std::string URL;
    int StatusCode = 0;
    // GitLab's "message" (a text, or field problems as "field text; ...") or "error", or the
    // status text when the body carries none.
    std::string Message;
};

using Query = std::vector<std::pair<std::string, std::string>>;

// One API call. path is relative to the base address ("projects/a%2Fb/issues"); a full https://
// address is used as it is.
struct Call {
    std::string method = "GET";
    rest::Path path{};  // user text in it only through rest::Path::Segment
    Query query{};
    std::optional<std::string> jsonBody{};  // sent with Content-Type application/json
    std::string accept = "application/json";
    std::string downloadPath{};  // a 2xx body goes to this file
    Duration timeout{0};         // zero: the client's request timeout
    // A download kept in memory (a job log): like one to downloadPath, it never goes over plain
    // HTTP off loopback, redirects included.
    bool download = false;
};

struct APIResponse {
    int StatusCode = 0;
    http::Headers Headers{};
    std::string Body{};
    std::string URL{};  // the address that answered
    int NextPage = 0;   // X-Next-Page, else the Link header's rel="next"; 0 when there is none
};

// When the client tries a request again: an answer of 429 (any method), of 500 or above (any
// method but POST, which the server may have applied before it failed), or a connection that
// could not be made (nothing was sent). At most MaxRetries more tries, waiting MinWait, doubling
// up to MaxWait between them; a cancelled context stops the retries.
struct RetryPolicy {
    int MaxRetries = 5;
    Duration MinWait = std::chrono::milliseconds(100);
    Duration MaxWait = std::chrono::milliseconds(400);
    // empty: a real sleep that ends early when the context ends
    std::function<void(Duration)> sleep{};
};

// The API base for host and apiBase: "https://" + host + "/api/v4/" when apiBase is empty, else
// apiBase with a trailing "/" and "api/v4/" appended unless its path already ends with it. Fails
// when the address does not parse.
Result<std::string> BaseURL(std::string_view host, std::string_view apiBase);

// value as one path segment (a label name, a tag ...): rest::PathSegment's encoding and refusals,
// with "." encoded too, as GitLab wants it.
rest::Path Segment(std::string_view what, std::string_view value);
// A namespace ("group/sub") as one segment: every part a Segment, joined by "%2F". An empty part,
// "." or ".." is refused.
rest::Path NamespaceSegment(std::string_view what, std::string_view value);
// The project id of owner (possibly a nested group path) and repo as it goes into a request path:
// one segment, "/" as "%2F" and "." as "%2E".
rest::Path ProjectPath(std::string_view owner, std::string_view repo);

class Client {
public:
    // requestTimeout bounds each exchange (zero: only the context does).
    Client(std::string baseURL, Secret token, Duration requestTimeout = Duration{0}, RetryPolicy retry = {});

    // Sends call, retrying as the policy says; a status of 400 or more becomes an APIError.
    Result<APIResponse> Do(const Context& ctx, const Call& call);
    // The same client bound to another token.
    std::unique_ptr<Client> WithToken(Secret token) const;

    // The absolute address of a relative path.
    std::string URLFor(std::string_view path, const Query& query = {}) const;
    const std::string& baseURL() const { return base_; }
    // "https://host:port" of the base address.
    std::string origin() const;
    Duration requestTimeout() const { return timeout_; }

private:
    Result<APIResponse> once(const Context& ctx, const Call& call, const std::string& url);

    std::string base_;
    Secret token_;
    Duration timeout_;
    RetryPolicy retry_;
    std::unique_ptr<http::Client> http_;
};

// The origin ("scheme://host[:port]", lower-case) of an absolute address, or "" when it has none.
std::string OriginOf(std::string_view url);

}  // namespace zil::adapter::gitlab
