/*
 * Builds the domain errors and their message texts: each factory moves its arguments into a new
 * error object, and text() composes the message afresh from those fields on every call.
 */
#include "models/domain_errors.hpp"

namespace zil::models {

std::string ErrNotSupported::text() const {
    std::string out(DisplayName(Platform));
    out += " does not support ";
    out += Feature;
    return out;
}

std::string ErrAuth::text() const {
    return "auth error for " + Host + ": " + Message;
}

std::string ErrNotFound::text() const {
    return Resource + " not found: " + ID;
}

// ResetAt is inserted as given, with no parsing or check, so an empty one leaves the message
// ending right after "at ".
std::string ErrRateLimit::text() const {
    return "rate limited on " + Host + ", resets at " + ResetAt;
}

Error NotSupported(PlatformType platform, std::string feature) {
    return MakeError<ErrNotSupported>(std::move(platform), std::move(feature));
}

Error AuthError(std::string host, std::string message) {
    return MakeError<ErrAuth>(std::move(host), std::move(message));
}

Error NotFound(std::string resource, std::string id) {
    return MakeError<ErrNotFound>(std::move(resource), std::move(id));
}

Error RateLimited(std::string host, std::string resetAt) {
    return MakeError<ErrRateLimit>(std::move(host), std::move(resetAt));
}

}  // namespace zil::models
