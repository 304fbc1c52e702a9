#pragma once

// Builds App values over substituted collaborators: nothing here touches Git, the network, the
// user's files or the terminal.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "flags/global_options.hpp"
#include "models/domain_errors.hpp"
#include "service/mock_platform.hpp"
#include "util/format.hpp"

namespace zil::app::testing {

// Resets the global options around each test.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override { flags::Global() = flags::GlobalOptions{}; }
    void TearDown() override { flags::Global() = flags::GlobalOptions{}; }
};

// A store from entry key -> (user, token), with optional active accounts and pins.
inline std::shared_ptr<config::AuthConfig> makeStore(
    const std::map<std::string, std::pair<std::string, std::string>>& entries,
    const std::map<std::string, std::string>& active = {}, const std::map<std::string, config::RepoAuth>& pins = {}) {
    config::AuthSections s;
    for (const auto& [key, ut] : entries) {
        s.Hosts[key] = config::HostAuth{.Token = ut.second, .User = ut.first};
    }
    s.ActiveAccounts = active;
    s.RepoToAuth = pins;
    return std::make_shared<config::AuthConfig>(std::move(s), std::string(config::kStoragePlaintext));
}

// The forge's refusal of a credential, as adapters report it.
class Refused final : public models::ErrHTTPStatus {
public:
    std::string text() const override { return "GET https://forge.test/user: 401 Unauthorized"; }
    int HTTPStatus() const override { return 401; }
};

inline Error refused() {
    return MakeError<Refused>();
}

// Collaborators that know nothing: an empty store, no repository, no remotes, no helper, no CLI, no environment,
// every credential refused, adapters made as mocks.
inline appDeps quietDeps() {
    appDeps d;
    d.loadConfig = [] { return config::Config{}; };
    d.loadAuth = [] { return Result<config::AuthConfig>(*makeStore({})); };
    d.loadAuthWithoutKeyring = [] { return Result<config::AuthConfig>(*makeStore({})); };
    d.detectCurrentRepository = []() -> Result<config::CurrentRepository> { return NewError("not a repository"); };
    d.parseRemotes = [](Duration) -> Result<std::vector<detect::RemoteInfo>> {
        return std::vector<detect::RemoteInfo>{};
    };
    d.detectPlatform = [](const detect::RemoteInfo&, const config::Config&, Duration) {
        return std::string("unknown");
    };
    d.detectCredentialHelper = [] { return std::optional<config::CredentialHelperInfo>(); };
    d.fillGitCredential = [](const Context&, std::string_view, std::string_view,
                             std::string_view) -> Result<gitcred::Credential> { return NewError("no helper"); };
    d.newPlatformAdapter = [](std::string_view kind, std::string_view host, std::string_view, const Secret&,
                              std::string_view) -> Result<std::shared_ptr<service::Platform>> {
        return std::shared_ptr<service::Platform>(
            std::make_shared<service::MockPlatform>(std::string(kind), std::string(host)));
    };
    d.validatePlatformCredential = [](const Context&, std::string_view, std::string_view, std::string_view,
                                      const Secret&) -> Result<std::string> { return refused(); };
    d.resolveEnvironmentToken = [](std::string_view) { return Secret(); };
    d.resolvePlatformForHost = [](const config::AuthConfig*, const config::Config*, std::string_view) {
        return std::string("unknown");
    };
    d.resolveAPIBaseURL = [](const config::Config*, std::string_view, std::string_view host) {
        return "https://" + std::string(host) + "/api";
    };
    auto refuse = [](std::string_view) -> Result<std::string> { return NewError("cli missing"); };
    auto refuse2 = [](std::string_view, std::string_view) -> Result<std::string> { return NewError("cli missing"); };
    d.nativeAuth = {refuse2, refuse, refuse, refuse, refuse2, refuse};
    d.lookupBuiltinPin = [](std::string_view) { return std::optional<config::BuiltinRepoPin>(); };
    d.selectOption = [](std::string_view, const std::vector<std::string>&) -> Result<std::string> {
        return NewError("unexpected prompt");
    };
    return d;
}

// A validator that accepts the secrets in `logins` (secret -> login) and records every secret
// it was asked about, in order.
struct RecordingValidator {
    std::map<std::string, std::string> logins;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

    auto fn() const {
        return [logins = logins, asked = asked](const Context&, std::string_view, std::string_view, std::string_view,
                                                const Secret& token) -> Result<std::string> {
            asked->push_back(token.reveal());
            auto it = logins.find(token.reveal());
            if (it == logins.end()) {
                return refused();
            }
            return it->second;
        };
    }
};

// A configuration that names host as a forge of every kind, so that environment tokens may go there.
inline config::Config configuredFor(const std::string& host) {
    config::Config cfg;
    for (const char* kind : {"github", "gitlab", "gitea", "forgejo", "bitbucket"}) {
        cfg.Platforms.push_back({.Host = host, .Type = kind});
    }
    return cfg;
}

inline std::unique_ptr<App> makeApp(appDeps deps, std::shared_ptr<config::AuthConfig> auth = nullptr,
                                    config::Config cfg = {}) {
    return std::make_unique<App>(Context::Background(), std::move(cfg), std::move(auth), nullptr, std::move(deps));
}

}  // namespace zil::app::testing
