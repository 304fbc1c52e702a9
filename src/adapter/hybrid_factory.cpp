/*
 * Builds the REST adapter of a platform and, where a matching command-line program answers, hands
 * both to one HybridAdapter. The REST adapter is made first, and its failure is the only error
 * reported; a program that cannot be used just leaves the caller with plain REST. The forge's
 * descriptor decides which of three small helpers runs. These differ in the login and token they
 * pass on, and all end in findWrapper, which does the probing.
 */
#include "adapter/hybrid_factory.hpp"

#include <string>
#include <vector>

#include "adapter/factory.hpp"
#include "cliwrapper/wrapper.hpp"
#include "config/tea.hpp"
#include "hybrid/adapter.hpp"
#include "models/forge.hpp"
#include "util/format.hpp"

namespace zil::adapter {
namespace {

// The first of the program's usual places whose program answers, or null.
std::shared_ptr<cliwrapper::CLIWrapper> findWrapper(cliwrapper::PlatformType kind, std::string_view program,
                                                    const std::string& host, const std::string& login,
                                                    const Secret& token) {
    const std::string name(program);
    // For "gh" the tries are "gh", "/usr/local/bin/gh" and "/usr/bin/gh", in that order; the first
    // one available ends the search.
    for (const std::string& candidate : {name, "/usr/local/bin/" + name, "/usr/bin/" + name}) {
        auto wrapper = cliwrapper::NewCLIWrapperForHost(kind, candidate, host, login, token);
        // A wrapper that could not be built counts as an absent program: its error is dropped and
        // the next candidate is tried.
        if (wrapper && (*wrapper)->IsAvailable()) {
            return std::shared_ptr<cliwrapper::CLIWrapper>(std::move(*wrapper));
        }
    }
    return nullptr;
}

std::shared_ptr<cliwrapper::CLIWrapper> createGitHubCLIWrapper(const std::string& host, const std::string& account,
                                                               const Secret& token) {
    return findWrapper(cliwrapper::PlatformType::GitHub, "gh", host, account, token);
}

std::shared_ptr<cliwrapper::CLIWrapper> createGitLabCLIWrapper(const std::string& host, const std::string& account,
                                                               const Secret& token) {
    return findWrapper(cliwrapper::PlatformType::GitLab, "glab", host, account, token);
}

// Takes no token, unlike the other two: findWrapper gets an empty Secret and a login name that is
// settled here.
std::shared_ptr<cliwrapper::CLIWrapper> createGiteaCLIWrapper(const std::string& host, const std::string& account) {
    std::string login = account;
    if (login.empty()) {
        // A failed lookup and an empty list are treated alike, so front() is reached only when
        // there is a name.
        if (auto names = config::GetTeaLoginNames(host); names && !names->empty()) {
            login = names->front();
        } else {
            login = host;
        }
    }
    return findWrapper(cliwrapper::PlatformType::Gitea, "tea", host, login, Secret());
}

}  // namespace

Result<std::shared_ptr<service::Platform>> NewHybridAdapter(std::string_view platform, std::string_view host,
                                                            std::string_view apiBaseURL, const Secret& token,
                                                            std::string_view account, bool nativeCLI) {
    auto rest = NewAdapter(platform, host, apiBaseURL, token);
    if (!rest) {
        if (auto def = LookupAdapterDefinition(platform)) {
            return Wrapf("failed to create %s adapter: %w", def->displayName, rest.error());
        }
        return rest.error();
    }
    // Leaving here means no program is looked up or probed at all.
    if (!nativeCLI) {
        return rest;
    }
    const std::string h(host), a(account);
    std::shared_ptr<cliwrapper::CLIWrapper> wrapper;
    // The forge's own program, as its descriptor names it.
    const auto* forge = models::FindForge(platform);
    // An unknown platform gives an empty name, which matches no branch below and so leaves wrapper
    // null.
    const std::string_view program = forge != nullptr ? forge->nativeCLI : std::string_view();
    if (program == "gh") {
        wrapper = createGitHubCLIWrapper(h, a, token);
    } else if (program == "glab") {
        wrapper = createGitLabCLIWrapper(h, a, token);
    } else if (program == "tea") {
        wrapper = createGiteaCLIWrapper(h, a);
    }
    if (!wrapper) {
        return rest;
    }
    // Both parts are moved into the hybrid adapter, so rest must not be used after this point.
    return std::shared_ptr<service::Platform>(
        std::make_shared<hybrid::HybridAdapter>(std::move(wrapper), std::move(*rest), std::string(platform)));
}

}  // namespace zil::adapter
