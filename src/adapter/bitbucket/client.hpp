#pragma once

// Bitbucket Cloud's REST API (2.0) on the shared client: the API base address, bearer or basic
// authentication, Bitbucket's error body and the "next" link of paged answers.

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

namespace zil::adapter::bitbucket {

using rest::kMaxJSONBody;  // larger JSON answers are refused rather than decoded

using APIError = rest::APIError;
using APIResponse = rest::Response;
using Call = rest::Call;
using Client = rest::Client;
using MultipartBody = rest::MultipartBody;
using Query = rest::Query;
using rest::NextLink;

// Bitbucket's {"type": "error", "error": {"message": ..., "detail": ...}} as "message (detail)";
// "" when the body carries none.
std::string ErrorMessage(int status, const std::string& body);

// How Bitbucket is spoken to: bearer or basic credentials, JSON, the "next" link of the answer,
// blanks in queries as "%20", and no full address away from the API's origin.
rest::Policy Policy();

// A client for the API base baseURL; requestTimeout bounds each exchange (zero: only the context does).
std::unique_ptr<Client> NewClient(std::string baseURL, const Secret& token, Duration requestTimeout = Duration{0});

// The credential of a stored token text: without ":" a bearer token, with ":" a user name and an
// app password split at the first ":" (the password may hold more). Empty: no credentials.
http::Auth AuthFor(const Secret& token);

// The API base for apiBase (empty: publicBase): without trailing "/", with "https://" in front when
// it names no scheme.
std::string BaseURL(std::string_view apiBase, std::string_view publicBase);

}  // namespace zil::adapter::bitbucket
