/*
 * Supplies what the shared REST client needs to talk to Bitbucket. NewClient hands it the result
 * of Policy, which carries AuthFor and ErrorMessage as callbacks, so credentials and error bodies
 * are interpreted here while the exchange itself runs in the shared code. BaseURL brings a given
 * or public address into one form. Nothing here keeps state between calls.
 */
#include "adapter/bitbucket/client.hpp"

#include <nlohmann/json.hpp>

#include "util/format.hpp"

namespace zil::adapter::bitbucket {

std::string ErrorMessage(int /*status*/, const std::string& body) {
    try {
        auto j = nlohmann::json::parse(body);
        if (j.is_object() && j.contains("error") && j["error"].is_object()) {
            const auto& e = j["error"];
            std::string msg = e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "";
            if (e.contains("detail") && e["detail"].is_string()) {
                const std::string detail = e["detail"].get<std::string>();
                if (!detail.empty() && detail != msg) {
                    // Message "Bad request" with detail "Name taken" becomes "Bad request (Name
                    // taken)"; a detail without a message stands alone, without brackets.
                    msg += msg.empty() ? detail : " (" + detail + ")";
                }
            }
            return msg;
        }
    } catch (const nlohmann::json::exception&) {
        // Not JSON (an HTML error page, a proxy's text): the status text stands in.
    }
    return {};
}

rest::Policy Policy() {
    return rest::Policy{
        .name = "bitbucket",
        .auth = AuthFor,
        .accept = "application/json",
        .errorMessage = ErrorMessage,
        .next = rest::NextRule::BodyNext,
        .blankAsPlus = false,
        .sameOriginOnly = true,
    };
}

std::unique_ptr<Client> NewClient(std::string baseURL, const Secret& token, Duration requestTimeout) {
    return std::make_unique<Client>(Policy(), std::move(baseURL), token, requestTimeout);
}

http::Auth AuthFor(const Secret& token) {
    const std::string& text = token.reveal();
    if (text.empty()) {
        return {};
    }
    auto colon = text.find(':');
    if (colon == std::string::npos) {
        return http::Auth::Bearer(token);
    }
    // Later colons stay in the password: "ann:x:y" gives user "ann" and password "x:y".
    return http::Auth::Basic(text.substr(0, colon), Secret(text.substr(colon + 1)));
}

std::string BaseURL(std::string_view apiBase, std::string_view publicBase) {
    std::string base(apiBase.empty() ? publicBase : apiBase);
    if (base.find("://") == std::string::npos) {
        base = "https://" + base;
    }
    while (base.ends_with('/')) {
        base.pop_back();
    }
    return base;
}

}  // namespace zil::adapter::bitbucket
