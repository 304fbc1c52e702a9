#pragma once

// The errors that forge adapters return. Callers test for them by kind:
//     if (const auto* nf = As<models::ErrNotFound>(err)) { ... nf->Resource ... }

#include <string>
#include <utility>

#include "models/platform.hpp"
#include "util/error.hpp"

namespace zil::models {

// The forge cannot do what was asked: "<DisplayName> does not support <Feature>".
class ErrNotSupported final : public ErrorBase {
public:
    ErrNotSupported(PlatformType platform, std::string feature)
        : Platform(std::move(platform)), Feature(std::move(feature)) {}
    std::string text() const override;

    PlatformType Platform;
    std::string Feature;
};

// An error answer of a forge's HTTP API. Adapters' API errors derive from it, so that callers
// can tell a credential the forge rejected (401) from a forge that could not answer. Its cause,
// when it has one, is the domain kind of the answer (ErrAuth, ErrNotFound, ErrRateLimit).
class ErrHTTPStatus : public WrappingError {
public:
    virtual int HTTPStatus() const = 0;
    Error unwrap() const override { return {}; }
};

// Authentication failed: "auth error for <Host>: <Message>".
class ErrAuth final : public ErrorBase {
public:
    ErrAuth(std::string host, std::string message) : Host(std::move(host)), Message(std::move(message)) {}
    std::string text() const override;

    std::string Host;
    std::string Message;
};

// "<Resource> not found: <ID>".
class ErrNotFound final : public ErrorBase {
public:
    ErrNotFound(std::string resource, std::string id) : Resource(std::move(resource)), ID(std::move(id)) {}
    std::string text() const override;

    std::string Resource;
    std::string ID;
};

// "rate limited on <Host>, resets at <ResetAt>".
class ErrRateLimit final : public ErrorBase {
public:
    ErrRateLimit(std::string host, std::string resetAt) : Host(std::move(host)), ResetAt(std::move(resetAt)) {}
    std::string text() const override;

    std::string Host;
    std::string ResetAt;
};

// An ErrNotSupported for the platform and feature.
Error NotSupported(PlatformType platform, std::string feature);
// An ErrAuth for the host with the message.
Error AuthError(std::string host, std::string message);
// An ErrNotFound for the resource kind and id.
Error NotFound(std::string resource, std::string id);
// An ErrRateLimit for the host with the reset time as text.
Error RateLimited(std::string host, std::string resetAt);

}  // namespace zil::models
