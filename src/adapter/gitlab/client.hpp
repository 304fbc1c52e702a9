#pragma once

// GitLab's REST API (v4) on the shared client: the base address, the private-token header, GitLab's
// error body, the next page from X-Next-Page, and the project id as one path segment.

#include <cstdint>
#include <functional>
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

namespace zil::adapter::gitlab {

inline constexpr std::string_view kPublicHost = "gitlab.com";
using rest::kMaxJSONBody;  // larger JSON answers are refused rather than decoded

using APIError = rest::APIError;
using APIResponse = rest::Response;
using Call = rest::Call;
using Query = rest::Query;
using RetryPolicy = rest::RetryPolicy;
using Client = rest::Client;

// GitLab's message of an error body ("message" as a text, field problems as "field text; ..." or
// a list; else "error"), without the status GitLab puts in front; "" when it carries none.
std::string ErrorMessage(int status, const std::string& body);

// How GitLab is spoken to: PRIVATE-TOKEN, JSON, X-Next-Page paging.
rest::Policy Policy();

// A client for the API base baseURL; requestTimeout bounds each exchange (zero: only the context does).
std::unique_ptr<Client> NewClient(std::string baseURL, Secret token, Duration requestTimeout = Duration{0},
                                  RetryPolicy retry = {});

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

}  // namespace zil::adapter::gitlab
