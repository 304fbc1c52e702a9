/*
 * Pins down how the registry maps host names to shared platform adapters and keeps one default
 * host beside them. Register fills the map, SetDefault only names a host, and GetDefault brings
 * the two together, so they may be called in either order. Mock platforms serve as adapters, and
 * results are compared by pointer.
 */
#include "adapter/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/mock_platform.hpp"

namespace zil::adapter {
namespace {

// Each call makes a new object, so two adapters for the same host can still be told apart by
// pointer.
std::shared_ptr<service::Platform> mockAdapter(std::string type, std::string host) {
    return std::make_shared<service::MockPlatform>(std::move(type), std::move(host));
}

// An unknown host gives a null pointer, and so does the empty name, although that is also the
// initial default.
TEST(Registry, StartsEmpty) {
    Registry r = NewRegistry();
    EXPECT_EQ(r.DefaultHost(), "");
    EXPECT_EQ(r.GetDefault(), nullptr);
    EXPECT_EQ(r.Get("github.com"), nullptr);
    EXPECT_EQ(r.Get(""), nullptr);
    EXPECT_TRUE(r.Hosts().empty());
}

TEST(Registry, ConnectingTwiceToAHostKeepsOneEntryWithTheLaterAdapter) {
    Registry r = NewRegistry();
    auto first = mockAdapter("github", "github.com");
    auto second = mockAdapter("github", "github.com");
    r.Register("github.com", first);
    r.SetDefault("github.com");
    r.Register("github.com", second);
    r.SetDefault("github.com");

    EXPECT_EQ(r.Hosts(), std::vector<std::string>{"github.com"});
    EXPECT_EQ(r.Get("github.com"), second);
    EXPECT_EQ(r.GetDefault(), second);
    EXPECT_EQ(first.use_count(), 1);  // the replaced adapter is released
}

TEST(Registry, HostsAreSeparateAndDefaultFollowsSetDefault) {
    Registry r = NewRegistry();
    auto gh = mockAdapter("github", "github.com");
    auto gl = mockAdapter("gitlab", "gitlab.example.com");
    r.Register("github.com", gh);
    EXPECT_EQ(r.DefaultHost(), "");  // registering does not choose a default
    EXPECT_EQ(r.GetDefault(), nullptr);

    r.Register("gitlab.example.com", gl);
    r.SetDefault("gitlab.example.com");
    EXPECT_EQ(r.Get("github.com"), gh);
    EXPECT_EQ(r.Get("gitlab.example.com"), gl);
    EXPECT_EQ(r.GetDefault(), gl);
    // The comparison includes the order of the hosts; here registration order and alphabetical
    // order are the same.
    EXPECT_EQ(r.Hosts(), (std::vector<std::string>{"github.com", "gitlab.example.com"}));

    r.SetDefault("github.com");
    EXPECT_EQ(r.GetDefault(), gh);

    // Lookups are exact: hosts are normalised before they reach the registry.
    EXPECT_EQ(r.Get("GitHub.com"), nullptr);
    EXPECT_EQ(r.Get("github.com/"), nullptr);
}

// Until the named host is registered, GetDefault gives null; registering it is then enough,
// without a second SetDefault.
TEST(Registry, DefaultMayNameAHostNotYetRegistered) {
    Registry r = NewRegistry();
    r.SetDefault("codeberg.org");
    EXPECT_EQ(r.DefaultHost(), "codeberg.org");
    EXPECT_EQ(r.GetDefault(), nullptr);

    auto fj = mockAdapter("forgejo", "codeberg.org");
    r.Register("codeberg.org", fj);
    EXPECT_EQ(r.GetDefault(), fj);
}

}  // namespace
}  // namespace zil::adapter
