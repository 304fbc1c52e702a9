#pragma once

// Gitea's REST API (v1) on the shared client, also used for Forgejo: the server address, token or
// basic authentication and the server's error body.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/rest/calls.hpp"
#include "adapter/rest/client.hpp"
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

using APIError = rest::APIError;
using APIResponse = rest::Response;
using Call = rest::Call;
using Query = rest::Query;
using Client = rest::Client;

// The server's "message" of an error body, with its "errors" details when given; "" when none.
std::string ErrorMessage(int status, const std::string& body);

// How Gitea and Forgejo are spoken to: "token" or basic credentials, JSON, Link header paging.
rest::Policy Policy();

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

// A client for serverAddress (as ServerAddress makes it); requestTimeout bounds each exchange
// (zero: only the context does).
std::unique_ptr<Client> NewClient(const std::string& serverAddress, const Secret& token,
                                  Duration requestTimeout = Duration{0});

}  // namespace zil::adapter::gitea
