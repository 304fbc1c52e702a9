#pragma once

// The one REST client of the forge adapters. Each forge gives a small Policy (how the credential
// is sent, default headers, how an error body reads, where the next page is); the client does the
// rest the same way for all: addresses, status to error kind, retries of idempotent requests,
// downloads into place, and the origin rule for full addresses.

#include <chrono>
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
#include "progress/writer.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::adapter::rest {

using Query = std::vector<std::pair<std::string, std::string>>;

// A multipart/form-data body held in memory: text fields, then file parts of the form field
// "file" whose file names are already the final path elements.
struct MultipartBody {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::pair<std::string, std::string>> files;  // file name, content
};

// One API call. path is relative to the base address; a full https:// or http:// address (a
// next link, an upload or download address) is used as it is.
struct Call {
    std::string method = "GET";
    Path path{};  // user text in it only through Path::Segment
    Query query{};
    std::optional<std::string> jsonBody{};  // sent with Content-Type application/json
    std::optional<std::string> rawBody{};   // sent with contentType instead of a JSON body
    std::string contentType{};
    std::optional<MultipartBody> multipart{};
    std::string accept{};                   // empty: the policy's
    std::optional<bool> followRedirects{};  // unset: follow
    std::optional<bool> withCredentials{};  // unset: yes; false: the request goes without them
    std::string downloadPath{};             // a 2xx body goes to this file
    http::ProgressFunc downloadProgress{};
    // A download kept in memory (a job log): like one to downloadPath, it never goes over plain
    // HTTP off loopback, redirects included.
    bool download = false;
    Duration timeout{0};      // zero: the client's request timeout
    size_t maxBodyBytes = 0;  // zero: kMaxJSONBody (a body kept in memory), kMaxDownload (a file)
};

struct Response {
    int StatusCode = 0;
    std::string Status{};  // "404 Not Found"
    http::Headers Headers{};
    std::string Body{};
    std::string URL{};      // the address that answered
    int NextPage = 0;       // the page number the forge names as the next one; 0 when none
    std::string NextURL{};  // the full next address, for forges that give one in the body
};

// What an error answer means, whatever the forge.
enum class StatusKind {
    Auth,        // 401: the credential was refused
    Permission,  // 403 without an exhausted rate budget
    NotFound,    // 404
    Rejected,    // 409, 422: the forge refused the change, its message says why
    RateLimit,   // 429, or 403 with an exhausted rate budget
    Failed,      // 5xx: the forge failed
    Other,
};

// An HTTP error answer of a forge's API: "<METHOD> <url>: <status> <message>". Its cause is the
// domain kind where one exists (ErrAuth, ErrNotFound, ErrRateLimit), so that callers test
// Is<models::ErrAuth>(err) instead of reading the text.
class APIError final : public models::ErrHTTPStatus {
public:
    APIError(std::string method, std::string url, int statusCode, std::string message, StatusKind kind, Error cause)
        : Method(std::move(method)),
          URL(std::move(url)),
          StatusCode(statusCode),
          Message(std::move(message)),
          Kind(kind),
          cause_(std::move(cause)) {}
    std::string text() const override;
    int HTTPStatus() const override { return StatusCode; }
    Error unwrap() const override { return cause_; }

    std::string Method;
    std::string URL;
    int StatusCode = 0;
    std::string Message;  // the forge's own message, or the status text when the body carries none
    StatusKind Kind = StatusKind::Other;
    Duration RetryAfter{0};  // the answer's Retry-After in seconds; zero when it has none

private:
    Error cause_;
};

// The kind of an answer's status; headers tell a 403 of an exhausted rate budget from a refusal.
StatusKind KindOf(int statusCode, const http::Headers& headers);

// Where a forge names the next page of a listing.
enum class NextRule {
    LinkHeader,      // the page number of the Link header's rel="next"
    NextPageHeader,  // X-Next-Page, else the Link header
    BodyNext,        // the "next" member of the answer object: a full address
};

// What differs between forges below their routes.
struct Policy {
    std::string_view name;  // in debug logs: "github"
    // The credential on the wire for a stored token text (empty token: none).
    std::function<http::Auth(const Secret&)> auth;
    std::string accept = "application/json";  // when a call asks for none
    http::Headers headers{};                  // sent with every request
    // The forge's message of an error answer's body, or "" when it carries none.
    std::function<std::string(int status, const std::string& body)> errorMessage;
    NextRule next = NextRule::LinkHeader;
    bool blankAsPlus = true;  // a blank in a query value as "+" (else "%20")
    // Every full address must share the base address's origin (a forge whose answers carry the
    // addresses to follow).
    bool sameOriginOnly = false;
};

// When a request is tried again: only GET and HEAD, after a connection that was never made, an
// answer of 502, 503 or 504, or a 429 (after its Retry-After); at most maxTries tries within
// budget, waiting firstWait, then twice as long each time. Nothing that changes state is retried.
struct RetryPolicy {
    int maxTries = 3;
    Duration budget = std::chrono::seconds(10);
    Duration firstWait = std::chrono::milliseconds(250);
    // empty: a real sleep that ends early when the context ends
    std::function<void(Duration)> sleep{};
};

// A download file larger than this is refused: the transfer stops and the file is removed.
inline constexpr size_t kMaxDownload = size_t{4} << 30;

// How a download shows its progress: a bar on writer when writer is a terminal and quiet says no.
struct DownloadProgress {
    std::string label{};                    // "Downloading checksums.txt"; empty: no progress at all
    progress::Writer writer{};              // empty: standard error
    std::function<bool()> quiet{};          // empty: the global -q option
    std::function<bool(int)> isTerminal{};  // empty: the descriptor is a terminal
};

class Client {
public:
    // base: the address relative paths hang under. requestTimeout bounds each exchange (zero: only
    // the context does).
    Client(Policy policy, std::string base, Secret token, Duration requestTimeout = Duration{0},
           RetryPolicy retry = {});
    virtual ~Client();

    // Sends call, retrying as the retry policy says. A status of 400 or more becomes an APIError;
    // a 3xx that was not followed is returned as it is. A refused path segment fails before
    // anything is sent.
    Result<Response> Do(const Context& ctx, const Call& call);
    // The same client bound to another token.
    std::unique_ptr<Client> WithToken(Secret token) const;

    // Fetches call's answer into dest: into a fresh file beside it, created with the mode a plain
    // create gets under the process's umask, and renamed over dest only after a complete 200
    // answer; on anything else the file is removed and dest left as it was. The transfer stops past
    // maxBodyBytes (zero: kMaxDownload). The answer is returned for its status.
    Result<Response> Download(const Context& ctx, Call call, const std::string& dest,
                              const DownloadProgress& progress = {});

    // The absolute address of a relative path.
    std::string URLFor(std::string_view path, const Query& query = {}) const;
    // The origin of the base address; full addresses that leave it get no credentials from
    // listings and, under sameOriginOnly, none at all.
    const std::string& origin() const { return origin_; }
    const std::string& baseURL() const { return base_; }
    const Policy& policy() const { return policy_; }
    const Secret& token() const { return token_; }
    Duration requestTimeout() const { return timeout_; }
    const RetryPolicy& retryPolicy() const { return retry_; }

private:
    Result<Response> once(const Context& ctx, const Call& call, const std::string& url);

    Policy policy_;
    std::string base_;
    std::string origin_;
    Secret token_;
    Duration timeout_;
    RetryPolicy retry_;
    std::unique_ptr<http::Client> http_;
};

}  // namespace zil::adapter::rest
