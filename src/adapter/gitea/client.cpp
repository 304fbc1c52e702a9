/*
 * Turns a stored token, a server address and an error body into what the shared REST client needs
 * to speak to this API. NewClient passes Policy to the client, and Policy carries AuthFor and
 * ErrorMessage as callbacks, so credentials and error texts take their form here. ServerAddress
 * cuts off the API path that NewClient appends again, so the two have to agree on its spelling.
 */
#include "adapter/gitea/client.hpp"

#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/format.hpp"

namespace zil::adapter::gitea {

namespace {

// Used in both directions: ParseCredential strips it and AuthFor puts it back before the secret,
// so the trailing space is part of it.
constexpr std::string_view kTokenPrefix = "token ";

}  // namespace

// A message "Invalid" with the errors ["a", "b"] gives "Invalid (a; b)"; entries that are not
// strings are skipped. Without a usable message the details are dropped too.
std::string ErrorMessage(int /*status*/, const std::string& body) {
    try {
        auto j = nlohmann::json::parse(body);
        if (j.is_object() && j.contains("message") && j["message"].is_string()) {
            std::string msg = j["message"].get<std::string>();
            if (j.contains("errors") && j["errors"].is_array()) {
                std::string details;
                for (const auto& e : j["errors"]) {
                    if (e.is_string()) {
                        details += (details.empty() ? "" : "; ") + e.get<std::string>();
                    }
                }
                // A lone detail that equals the message would only say the same thing twice.
                if (!details.empty() && details != msg) {
                    msg += " (" + details + ")";
                }
            }
            if (!msg.empty()) {
                return msg;
            }
        }
    } catch (const nlohmann::json::exception&) {
        // Not JSON (an HTML error page, a proxy's text): the status text stands in.
    }
    return {};
}

rest::Policy Policy() {
    return rest::Policy{
        .name = "gitea",
        .auth = AuthFor,
        .accept = "application/json",
        .errorMessage = ErrorMessage,
        .next = rest::NextRule::LinkHeader,
    };
}

Credential ParseCredential(const Secret& token) {
    const std::string& text = token.reveal();
    // Tested before the colon, so "token a:b" is the access token "a:b" and not a user called
    // "token a".
    if (text.starts_with(kTokenPrefix)) {
        return Credential{.secret = Secret(text.substr(kTokenPrefix.size()))};
    }
    // The password may itself hold colons: "dev:a:b" gives user "dev" and password "a:b".
    auto colon = text.find(':');
    if (colon != std::string::npos) {
        return Credential{.basic = true, .user = text.substr(0, colon), .secret = Secret(text.substr(colon + 1))};
    }
    return Credential{.secret = token};
}

http::Auth AuthFor(const Secret& token) {
    if (token.empty()) {
        return {};
    }
    Credential cred = ParseCredential(token);
    if (cred.basic) {
        return http::Auth::Basic(std::move(cred.user), std::move(cred.secret));
    }
    return http::Auth::CustomHeader("Authorization", std::move(cred.secret), std::string(kTokenPrefix));
}

std::string ServerAddress(std::string_view host, std::string_view apiBase, std::string_view fallback) {
    std::string address(!apiBase.empty() ? apiBase : !host.empty() ? host : fallback);
    if (address.find("://") == std::string::npos) {
        address = "https://" + address;
    }
    // Has to come before the suffix test: "host/api/v1/" ends in a slash and would otherwise keep
    // its API path, which NewClient would then append a second time.
    while (address.ends_with('/')) {
        address.pop_back();
    }
    if (address.ends_with("/api/v1")) {
        address.resize(address.size() - std::string_view("/api/v1").size());
    }
    return address;
}

std::unique_ptr<Client> NewClient(const std::string& serverAddress, const Secret& token, Duration requestTimeout) {
    return std::make_unique<Client>(Policy(), serverAddress + "/api/v1", token, requestTimeout);
}

}  // namespace zil::adapter::gitea
