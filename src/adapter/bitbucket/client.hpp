#pragma once

// A small Bitbucket Cloud REST API (2.0) client: the API base address, bearer or basic
// authentication, errors that carry the method, the address, the status and Bitbucket's message,
// and the "next" link of paged answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/rest/calls.hpp"
#include "adapter/rest/escape.hpp"
#include "models/domain_errors.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::adapter::bitbucket {

using rest::kMaxJSONBody;  // larger JSON answers are refused rather than decoded

// An HTTP error answer of the API: "<METHOD> <url>: bitbucket API returned status <code>: <message>".
class APIError final : public models::ErrHTTPStatus {
public:
    APIError(std::string method, std::string url, int statusCode, std::string message)
        : Method(std::move(method)), URL(std::move(url)), StatusCode(statusCode), Message(std::move(message)) {}
    std::string text() const override;
    int HTTPStatus() const override { return StatusCode; }

    std::string Method;
    std::string URL;
    int StatusCode = 0;
    std::string Message;  // Bitbucket's error.message (with its detail), or the status text
};

using Query = std::vector<std::pair<std::string, std::string>>;

// A multipart/form-data body held in memory: text fields, then file parts of the form field
// "file" whose file names are already the final path elements.
struct MultipartBody {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::pair<std::string, std::string>> files;  // file name, content
};

// One API call. path is relative to the API base and starts with "/"; a full https:// or http://
// address (a "next" link) is used as it is.
struct Call {
    std::string method = "GET";
    rest::Path path{};  // user text in it only through rest::Path::Segment
    Query query{};
    std::optional<std::string> jsonBody{};  // sent with Content-Type application/json
    std::optional<MultipartBody> multipart{};
    std::string accept = "application/json";
    Duration timeout{0};     // zero: the client's request timeout
    size_t maxBodyBytes = 0;  // zero: kMaxJSONBody
    std::string downloadPath{};  // a 2xx body goes to this file instead of APIResponse::Body
    // A download kept in memory (a step log): like one to downloadPath, it never goes over plain
    // HTTP off loopback, redirects included.
    bool download = false;
};

struct APIResponse {
    int StatusCode = 0;
    http::Headers Headers{};
    std::string Body{};
    std::string URL{};  // the address that answered
};

// The credential of a stored token text: without ":" a bearer token, with ":" a user name and an
// app password split at the first ":" (the password may hold more). Empty: no credentials.
http::Auth AuthFor(const Secret& token);

// The API base for apiBase (empty: publicBase): without trailing "/", with "https://" in front when
// it names no scheme.
std::string BaseURL(std::string_view apiBase, std::string_view publicBase);

// The top-level "next" member of a paged answer, or "" when there is none. Reads only the
// object's outer level, so that the next page can be asked for before the values are decoded.
std::string NextLink(std::string_view body);

// The origin ("scheme://host[:port]", lower-case) of an absolute address, or "" when it has none.
std::string OriginOf(std::string_view url);

class Client {
public:
    // requestTimeout bounds each exchange (zero: only the context does).
    Client(std::string baseURL, const Secret& token, Duration requestTimeout = Duration{0});

    // Sends call; a status of 400 or more becomes an APIError.
    Result<APIResponse> Do(const Context& ctx, const Call& call);

    // The absolute address of an API path.
    std::string URLFor(std::string_view path, const Query& query = {}) const;
    const std::string& baseURL() const { return base_; }
    Duration requestTimeout() const { return timeout_; }

private:
    std::string base_;
    Duration timeout_;
    std::unique_ptr<http::Client> http_;
};

}  // namespace zil::adapter::bitbucket
