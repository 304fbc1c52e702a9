#include "adapter/factory.hpp"

#include <cassert>
#include <map>
#include <mutex>
#include <utility>

#include "adapter/bitbucket/adapter.hpp"
#include "adapter/forgejo/adapter.hpp"
#include "adapter/gitea/adapter.hpp"
#include "adapter/github/adapter.hpp"
#include "adapter/gitlab/adapter.hpp"
#include "models/forge.hpp"

namespace zil::adapter {

namespace {

struct FactoryTable {
    std::mutex mu;
    std::map<std::string, AdapterDefinition, std::less<>> defs;
};

// Built on first use, so no other static's initialisation order matters.
FactoryTable& table() {
    static FactoryTable t;
    return t;
}

void insert(std::string_view kind, AdapterDefinition def) {
    assert(def.newREST);
    auto& t = table();
    std::lock_guard lock(t.mu);
    t.defs.insert_or_assign(std::string(kind), std::move(def));
}

// The constructor of each kind of the forge registry (models/forge.hpp); a new forge adds its
// descriptor there and one line here.
using BuiltinConstructor = Result<std::shared_ptr<service::Platform>> (*)(const service::AdapterConfig&);

constexpr std::pair<std::string_view, BuiltinConstructor> kConstructors[] = {
    {models::PlatformGitHub, github::NewPlatform},       {models::PlatformGitLab, gitlab::NewPlatform},
    {models::PlatformGitea, gitea::NewPlatform},         {models::PlatformForgejo, forgejo::NewPlatform},
    {models::PlatformBitbucket, bitbucket::NewPlatform},
};

void registerBuiltins() {
    for (const auto& forge : models::Forges()) {
        for (const auto& [kind, construct] : kConstructors) {
            if (kind == forge.kind) {
                insert(kind, {std::string(forge.displayName), RESTConstructor(construct)});
            }
        }
    }
}

}  // namespace

void RegisterBuiltinAdapters() {
    static std::once_flag once;
    std::call_once(once, registerBuiltins);
}

void RegisterFactory(std::string_view kind, AdapterDefinition def) {
    RegisterBuiltinAdapters();
    insert(kind, std::move(def));
}

std::optional<AdapterDefinition> LookupAdapterDefinition(std::string_view kind) {
    RegisterBuiltinAdapters();
    auto& t = table();
    std::lock_guard lock(t.mu);
    auto it = t.defs.find(kind);
    if (it == t.defs.end()) {
        return std::nullopt;
    }
    return it->second;
}

Result<std::shared_ptr<service::Platform>> NewAdapter(std::string_view kind, std::string_view host,
                                                      std::string_view apiBaseURL, const Secret& token) {
    // The constructor runs outside the table's lock: it may take its time or look the table up.
    auto def = LookupAdapterDefinition(kind);
    if (!def || !def->newREST) {
        return MakeError<ErrUnsupportedPlatform>(std::string(kind));
    }
    auto adapter = def->newREST(service::AdapterConfig{
        .Host = std::string(host),
        .APIBaseURL = std::string(apiBaseURL),
        .Token = token,
    });
    if (adapter && !*adapter) {
        return MakeError<ErrUnsupportedPlatform>(std::string(kind));
    }
    return adapter;
}

}  // namespace zil::adapter
