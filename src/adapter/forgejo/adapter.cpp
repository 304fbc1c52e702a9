#include "adapter/forgejo/adapter.hpp"

#include "adapter/gitea/convert.hpp"
#include "wire/document.hpp"

namespace zil::adapter::forgejo {

Result<std::shared_ptr<Adapter>> New(std::string_view host, std::string_view apiBaseURL, const Secret& token,
                                     const AdapterOptions& options) {
    return gitea::NewFor(gitea::Forge::Forgejo, host, apiBaseURL, token, options);
}

Result<std::shared_ptr<service::Platform>> NewPlatform(const service::AdapterConfig& cfg) {
    auto a = New(cfg.Host, cfg.APIBaseURL, cfg.Token, {.requestTimeout = gitea::kDefaultRequestTimeout});
    if (!a) {
        return a.error();
    }
    return std::shared_ptr<service::Platform>(std::move(*a));
}

Result<std::optional<models::Repository>> ConvertGiteaRepoToRepository(std::string body) {
    wire::Document doc;
    gitea::RepositoryWire repo;
    bool found = false;
    if (auto err = wire::DecodeObjectOrNull(doc, body, gitea::records::kRepository<gitea::Forge::Forgejo>, repo,
                                            &found)) {
        return err;
    }
    if (!found) {
        return std::optional<models::Repository>();
    }
    return std::optional<models::Repository>(models::Repository(std::move(repo)));
}

}  // namespace zil::adapter::forgejo
