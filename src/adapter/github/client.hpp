#pragma once

// A small GitHub REST API (v3) client: base and upload addresses, bearer authentication,
// errors that carry the method, the address, the status and GitHub's message, and the next
// page from the Link header.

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

namespace zil::adapter::github {

inline constexpr std::string_view kPublicHost = "github.com";
inline constexpr std::string_view kPublicAPIBase = "https://api.github.com/";
inline constexpr std::string_view kPublicUploadBase = "https://uploads.github.com/";
using rest::kMaxJSONBody;  // larger JSON answers are refused rather than decoded

// An HTTP error answer of the GitHub API: "<METHOD> <url>: <status> <message>".
class APIError final : public models::ErrHTTPStatus {
public:
    APIError(std::string method, std::string url, int statusCode, std::string message)
        : Method(std::move(method)), URL(std::move(url)), StatusCode(statusCode), Message(std::move(message)) {}
    std::string text() const override;
    int HTTPStatus() const override { return StatusCode; }

    std::string Method;
    std::string URL;
    int StatusCode = 0;
    std::string Message;  // GitHub's "message", or the status text when the body carries none
};

using Query = std::vector<std::pair<std::string, std::string>>;

// One API call. path is relative to the base address ("repos/o/r/pulls"); a full https://
// address is used as it is.
struct Call {
    std::string method = "GET";
    rest::Path path{};  // user text in it only through rest::Path::Segment
    Query query{};
    std::optional<std::string> jsonBody{};  // sent with Content-Type application/json
    std::optional<std::string> rawBody{};   // sent with contentType instead of a JSON body
    std::string contentType{};
    std::string accept{};                   // empty: application/vnd.github+json
    std::optional<bool> followRedirects{};  // unset: follow
    std::string downloadPath{};             // a 2xx body goes to this file
    Duration timeout{0};                    // zero: the client's request timeout
};

struct APIResponse {
    int StatusCode = 0;
    http::Headers Headers{};
    std::string Body{};
    std::string URL{};  // the address that answered
    int NextPage = 0;   // from the Link header's rel="next"; 0 when there is none
};

// The base and upload addresses the client talks to.
struct Endpoints {
    std::string BaseURL = std::string(kPublicAPIBase);
    std::string UploadURL = std::string(kPublicUploadBase);
};

// The enterprise addresses for apiBase: the base as given and its upload address, each with a
// trailing "/" and "api/v3/" or "api/uploads/" appended unless already there or the host is an
// API host ("api." prefix or ".api." inside). Fails when an address does not parse.
Result<Endpoints> EnterpriseEndpoints(std::string_view apiBase);

class Client {
public:
    // requestTimeout bounds each exchange (zero: only the context does).
    Client(Endpoints endpoints, Secret token, Duration requestTimeout = Duration{0});

    // Sends call; a status of 400 or more becomes an APIError, a 3xx that was not followed is
    // returned as it is.
    Result<APIResponse> Do(const Context& ctx, const Call& call);
    // The same client bound to another token.
    std::unique_ptr<Client> WithToken(Secret token) const;

    // The absolute address of a relative path.
    std::string URLFor(std::string_view path, const Query& query = {}) const;
    const Endpoints& endpoints() const { return endpoints_; }

private:
    Endpoints endpoints_;
    Secret token_;
    Duration timeout_;
    std::unique_ptr<http::Client> http_;
};

using rest::NextPageFromLinks;

}  // namespace zil::adapter::github
