// The forge registry against everything that offers, accepts or builds a kind of forge.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "adapter/factory.hpp"
#include "cli/command.hpp"
#include "cli/root.hpp"
#include "config/config.hpp"
#include "config/platform_routing.hpp"
#include "config/validate.hpp"
#include "models/forge.hpp"
#include "models/platform.hpp"
#include "service/capabilities.hpp"
#include "tui/prompts.hpp"
#include "tuifallback/fallback.hpp"

namespace zil {
namespace {

// Each descriptor is checked against the lookups that take its kind: finder, display name,
// capabilities, host routing, API base and adapter factory. A new kind that is missing from one of
// them fails here, with the kind named by the trace.
TEST(ForgeRegistry, EveryKindIsDescribedOnceAndBuildsItsAdapter) {
    std::set<std::string_view> kinds, names, hosts;
    for (const auto& forge : models::Forges()) {
        SCOPED_TRACE(forge.kind);
        // insert().second is false when the value is already in the set, which is how a duplicate
        // becomes a failure.
        EXPECT_TRUE(kinds.insert(forge.kind).second) << "kind listed twice";
        EXPECT_TRUE(names.insert(forge.displayName).second) << "display name listed twice";
        EXPECT_TRUE(hosts.insert(forge.publicHost).second) << "public host listed twice";
        // Compares addresses, so the finder has to return the registry's own element and not an
        // equal copy.
        EXPECT_EQ(models::FindForge(forge.kind), &forge);
        EXPECT_EQ(models::DisplayName(forge.kind), forge.displayName);
        EXPECT_EQ(service::CapabilitiesFor(forge.kind), forge.capabilities);

        // The public host routes back to the kind, and the kind has an API base there.
        EXPECT_EQ(config::platformFromHostName(forge.publicHost), forge.kind);
        // An empty host has to resolve exactly as the public host does, here with no config given.
        EXPECT_EQ(config::ResolveAPIBaseURL(nullptr, forge.kind, ""),
                  config::ResolveAPIBaseURL(nullptr, forge.kind, forge.publicHost));
        EXPECT_EQ(config::ResolveAPIBaseURL(nullptr, forge.kind, "forge.localhost"),
                  "https://forge.localhost" + std::string(forge.apiPath));

        // The factory holds a constructor for every kind, under the descriptor's display name.
        auto def = adapter::LookupAdapterDefinition(forge.kind);
        // Fatal because def is dereferenced next; it ends the whole test, so later kinds go
        // unchecked until this one passes.
        ASSERT_TRUE(def) << "no constructor";
        EXPECT_EQ(def->displayName, forge.displayName);
        auto built =
            adapter::NewAdapter(forge.kind, "forge.localhost", "https://forge.localhost" + std::string(forge.apiPath),
                                Secret("registry-test-token"));
        ASSERT_TRUE(built) << built.error().text();
        EXPECT_EQ((*built)->Type(), forge.kind);
    }
    // Lookup is exact: a kind in different letter case, or an empty one, gives null.
    EXPECT_EQ(models::FindForge("GitHub"), nullptr);
    EXPECT_EQ(models::FindForge(""), nullptr);
}

TEST(ForgeRegistry, EveryListOfKindsOffersExactlyTheRegistry) {
    const std::vector<std::string> kinds = models::ForgeKinds();
    // The size ties the list to the registry. The comparisons below are between whole vectors, so
    // order counts as well as content.
    ASSERT_EQ(kinds.size(), models::Forges().size());

    auto root = cli::NewRootCommand();
    const cli::Flag* platformFlag = root->persistentFlags().lookup("platform");
    ASSERT_NE(platformFlag, nullptr);
    EXPECT_EQ(platformFlag->values, kinds) << "--platform choices and completion";

    EXPECT_EQ(tui::platformChoices(), kinds) << "menu UI";

    tuifallback::CommandView login;
    login.name = "auth login";
    // The view names no choices for the flag, so the values compared below have to be supplied by
    // GetCommandInfo.
    login.flags = {{"platform", "string", "platform", "", false, false, true}};
    auto info = tuifallback::GetCommandInfo(login, {});
    ASSERT_EQ(info.Params.size(), 1u);
    EXPECT_EQ(info.Params[0].EnumValues, kinds) << "missing-parameter prompt";

    std::string valid;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind);
        // Joins the kinds in registry order, with a separator before each but the first: "a" then
        // "b" gives "a, b". The error text at the end must list them the same way.
        valid += (valid.empty() ? "" : ", ") + kind;
        auto cfg = config::DefaultConfig();
        cfg.Platforms.push_back({.Host = "forge.localhost", .Type = kind});
        EXPECT_FALSE(config::ValidateConfig(&cfg));
        EXPECT_FALSE(config::ValidateRepoInfo("octo", "hello", "forge.localhost", kind));
        EXPECT_FALSE(config::ValidateAuthConfig("forge.localhost", kind, "", ""));
    }
    auto cfg = config::DefaultConfig();
    // The message says platforms[0], so the default config has to start with no platforms for the
    // pushed entry to get index 0.
    cfg.Platforms.push_back({.Host = "forge.localhost", .Type = "svn"});
    EXPECT_EQ(config::ValidateConfig(&cfg).text(),
              "config validation failed: platforms[0].type is invalid: svn (valid: " + valid + ")");
}

}  // namespace
}  // namespace zil
