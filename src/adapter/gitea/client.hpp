#pragma once

// A small Gitea REST API (v1) client, also used for Forgejo: the server address, token or basic
// authentication, errors that carry the method, the address, the status and the server's message,
// and the next page from the Link header.

#include <cstdint>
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

namespace zil::adapter::gitea {

using rest::kMaxJSONBody;  // larger JSON answers are refused rather than decoded
// The page size asked for; Gitea and Forgejo serve at most 50 records a page unless the server
// is configured otherwise, and say so through the Link header.
inline constexpr int64_t kPageSize = 50;

// An HTTP error answer of the API: "<METHOD> <url>: <status> <message>".
class APIError final : public models::ErrHTTPStatus {
public:
    APIError(std::string method, std::string url, int statusCode, std::string message)
        : Method(std::move(method)), URL(std::move(url)), StatusCode(statusCode), Message(std::move(message)) {}
    std::string text() const override;
    int HTTPStatus() const override { return StatusCode; }

    std::string Method;
    std::string URL;
    int StatusCode = 0;
    std::string Message;  // the server's "message", or the status text when the body carries none
};

using Query = std::vector<std::pair<std::string, std::string>>;

// One API call. path is relative to "<server>/api/v1" and starts with "/"; a full https:// or
// http:// address is used as it is.
struct Call {
    std::string method = "GET";
    rest::Path path{};  // user text in it only through rest::Path::Segment
    Query query{};
    std::optional<std::string> jsonBody{};  // sent with Content-Type application/json
    std::string accept{};                   // empty: application/json
    std::string downloadPath{};             // a 2xx body goes to this file
    http::ProgressFunc downloadProgress{};
    std::optional<bool> withCredentials{};  // unset: yes; false: the request goes without them
    Duration timeout{0};                    // zero: the client's request timeout
};

struct APIResponse {
    int StatusCode = 0;
    std::string Status{};  // "404 Not Found"
    http::Headers Headers{};
    std::string Body{};
    std::string URL{};  // the address that answered
    int NextPage = 0;   // from the Link header's rel="next"; 0 when there is none
};

// The credential of a stored token text. A text holding ":" that does not begin with "token "
// is a user name and a password (split at the first ":"); anything else is an access token, from
// which one leading "token " is removed so that the header never says "token token".
struct Credential {
    bool basic = false;
    std::string user{};  // basic only
    Secret secret{};     // the password or the token
};
Credential ParseCredential(const Secret& token);
// The request credentials for token: basic authentication, "Authorization: token <token>", or
// none for an empty token.
http::Auth AuthFor(const Secret& token);

// The server address the API hangs under: apiBase when given, else host, else fallback; with
// "https://" in front when it names no scheme, without trailing "/" and without "/api/v1".
std::string ServerAddress(std::string_view host, std::string_view apiBase, std::string_view fallback);

using rest::NextPageFromLinks;

class Client {
public:
    // serverAddress as ServerAddress makes it; requestTimeout bounds each exchange (zero: only the
    // context does).
    Client(std::string serverAddress, const Secret& token, Duration requestTimeout = Duration{0});

    // Sends call; a status of 400 or more becomes an APIError.
    Result<APIResponse> Do(const Context& ctx, const Call& call);

    // The absolute address of an API path.
    std::string URLFor(std::string_view path, const Query& query = {}) const;
    const std::string& serverAddress() const { return server_; }
    Duration requestTimeout() const { return timeout_; }

private:
    std::string server_;
    Duration timeout_;
    std::unique_ptr<http::Client> http_;
};

}  // namespace zil::adapter::gitea
