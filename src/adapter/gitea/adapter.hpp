#pragma once

// The Gitea adapter: service::Platform over Gitea's REST API v1. Forgejo speaks the same API, and
// its adapter (adapter/forgejo) is this one built for Forge::Forgejo: the few places where the two
// behave differently are marked where they are.
//
// Both adapters' repository services also offer push mirrors (service::RepoMirrorService).

#include <memory>
#include <string>
#include <string_view>

#include "adapter/gitea/client.hpp"
#include "adapter/gitea/convert.hpp"
#include "progress/writer.hpp"
#include "service/adapter_config.hpp"
#include "service/platform.hpp"
#include "util/error.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

namespace zil::adapter::gitea {

// The limit of one API exchange for adapters built by the factory table, so that a stalled
// server cannot hold a command for ever.
inline constexpr Duration kDefaultRequestTimeout = std::chrono::minutes(2);
// The limit of one asset download.
inline constexpr Duration kDownloadTimeout = std::chrono::minutes(30);

struct AdapterOptions {
    // Limit of each API exchange; zero: only the caller's context limits it.
    Duration requestTimeout{0};
    // Where download progress goes when it is a terminal; empty: standard error.
    progress::Writer progress{};
};

class Adapter;

// Builds an adapter of forge for host and apiBaseURL (see ServerAddress; without either, the
// forge's public instance: gitea.com or codeberg.org). token is an access token or "user:password" for basic authentication.
Result<std::shared_ptr<Adapter>> NewFor(Forge forge, std::string_view host, std::string_view apiBaseURL,
                                        const Secret& token, const AdapterOptions& options = {});
// A Gitea adapter.
Result<std::shared_ptr<Adapter>> New(std::string_view host, std::string_view apiBaseURL, const Secret& token,
                                     const AdapterOptions& options = {});
// The factory table's constructor.
Result<std::shared_ptr<service::Platform>> NewPlatform(const service::AdapterConfig& cfg);

// The path segment of an owner or repository name for the mirror sync address: as rest::PathSegment encodes it,
// or an error "invalid repository path segment %q" for an empty text, one holding "/", "?" or
// "#", and "." or "..", which would change the address rather than name a repository.
Result<std::string> escapeMirrorPathSegment(std::string_view segment);
// Puts the credential of token on req as ParseCredential reads it: basic authentication, or
// "Authorization: token <token>" with one leading "token " taken off first; none when empty.
void setMirrorSyncAuth(http::Request& req, const Secret& token);

struct ServicesBase;

class Adapter final : public service::Platform {
public:
    // server: the address the API hangs under (see ServerAddress).
    Adapter(Forge forge, std::string host, std::string server, Secret token, std::unique_ptr<Client> client,
            const AdapterOptions& options);
    ~Adapter() override;
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    service::AuthService& Auth() override;
    service::BoardService& Board() override;
    service::CIService& CI() override;
    service::Capabilities Capabilities() const override;
    service::GistService& Gist() override;
    std::string Host() const override { return host_; }
    service::IssueService& Issue() override;
    service::LabelService& Label() override;
    service::OrgService& Org() override;
    service::PRService& PR() override;
    service::ReleaseService& Release() override;
    service::RepoService& Repo() override;
    service::SSHKeyService& SSHKey() override;
    models::PlatformType Type() const override { return platformOf(forge_); }
    service::UserService& User() override;

    Forge forge() const { return forge_; }
    // The server address without a trailing "/" and without "/api/v1".
    const std::string& apiBaseURL() const { return server_; }
    const Secret& token() const { return token_; }
    Client& client() { return *client_; }
    const AdapterOptions& options() const { return options_; }

private:
    Forge forge_;
    std::string host_;
    std::string server_;
    Secret token_;
    std::unique_ptr<Client> client_;
    AdapterOptions options_;
    std::unique_ptr<ServicesBase> services_;
};

}  // namespace zil::adapter::gitea
