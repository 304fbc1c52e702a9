#pragma once

// The adapter factory table: one definition per kind of the forge registry (models/forge.hpp),
// its display name taken from the descriptor and its constructor attached here, and NewAdapter,
// which builds a REST adapter from it.
//
// The built-in adapters are entered by RegisterBuiltinAdapters, an explicit function rather
// than static registration objects (which the linker drops from static libraries). Every
// function below enters them first, once, so callers need not remember to.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/platform.hpp"
#include "service/adapter_config.hpp"
#include "service/platform.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace zil::adapter {

// Builds a REST adapter from host, API base address and token; never a null adapter on success.
using RESTConstructor = std::function<Result<std::shared_ptr<service::Platform>>(const service::AdapterConfig&)>;

// One entry of the factory table.
struct AdapterDefinition {
    std::string displayName;  // "GitHub", "GitLab", ...
    RESTConstructor newREST;
};

// The error of a platform kind that is not in the table: "unsupported platform: <kind>".
class ErrUnsupportedPlatform final : public ErrorBase {
public:
    explicit ErrUnsupportedPlatform(models::PlatformType platform) : Platform(std::move(platform)) {}
    std::string text() const override { return "unsupported platform: " + Platform; }

    models::PlatformType Platform;
};

// Enters the built-in adapters into the table. Runs once per process; later calls do nothing.
void RegisterBuiltinAdapters();

// Enters def under kind, replacing an earlier entry (built-in or not). def.newREST must be set.
// Used by tests; production adapters go into RegisterBuiltinAdapters.
void RegisterFactory(std::string_view kind, AdapterDefinition def);

// The table entry for kind (exact, case-sensitive), or nullopt.
std::optional<AdapterDefinition> LookupAdapterDefinition(std::string_view kind);

// Builds the REST adapter of kind for host, apiBaseURL and token through the table and returns
// what its constructor returns. A kind not in the table (compared exactly: "GitHub" is not
// "github"), or a constructor that returns no adapter, fails with ErrUnsupportedPlatform.
Result<std::shared_ptr<service::Platform>> NewAdapter(std::string_view kind, std::string_view host,
                                                      std::string_view apiBaseURL, const Secret& token);

}  // namespace zil::adapter
