#pragma once

// GitHub's REST API (v3) on the shared client: base and upload addresses, bearer authentication
// with the API version header, and GitHub's error body.

#include <memory>
#include <string>
#include <string_view>

#include "adapter/rest/calls.hpp"
#include "adapter/rest/client.hpp"
#include "adapter/rest/escape.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::adapter::github {

inline constexpr std::string_view kPublicHost = "github.com";
inline constexpr std::string_view kPublicAPIBase = "https://api.github.com/";
inline constexpr std::string_view kPublicUploadBase = "https://uploads.github.com/";
using rest::kMaxJSONBody;  // larger JSON answers are refused rather than decoded

using APIError = rest::APIError;
using APIResponse = rest::Response;
using Call = rest::Call;
using Query = rest::Query;

// The base and upload addresses the client talks to.
struct Endpoints {
    std::string BaseURL = std::string(kPublicAPIBase);
    std::string UploadURL = std::string(kPublicUploadBase);
};

// The enterprise addresses for apiBase: the base as given and its upload address, each with a
// trailing "/" and "api/v3/" or "api/uploads/" appended unless already there or the host is an
// API host ("api." prefix or ".api." inside). Fails when an address does not parse.
Result<Endpoints> EnterpriseEndpoints(std::string_view apiBase);

// GitHub's "message" of an error body, with the "errors" details when given; "" when it has none.
std::string ErrorMessage(int status, const std::string& body);

// How GitHub is spoken to: bearer token, vnd.github+json, the API version, Link header paging.
rest::Policy Policy();

class Client : public rest::Client {
public:
    // requestTimeout bounds each exchange (zero: only the context does).
    Client(Endpoints endpoints, Secret token, Duration requestTimeout = Duration{0}, rest::RetryPolicy retry = {});

    // The same client bound to another token.
    std::unique_ptr<Client> WithToken(Secret token) const;
    const Endpoints& endpoints() const { return endpoints_; }

private:
    Endpoints endpoints_;
};

using rest::NextPageFromLinks;

}  // namespace zil::adapter::github
