#include "adapter/factory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "models/domain_errors.hpp"
#include "service/mock_platform.hpp"
#include "util/format.hpp"

namespace zil::adapter {
namespace {

// The table is process-wide: every test registers under kinds of its own.

// What a recording constructor saw; shared with the table entry, which outlives the test.
using Seen = std::shared_ptr<std::optional<service::AdapterConfig>>;

// A constructor that builds a MockPlatform of kind and records the configuration it got.
RESTConstructor recordingConstructor(std::string kind, const Seen& seen) {
    return [kind, seen](const service::AdapterConfig& cfg) -> Result<std::shared_ptr<service::Platform>> {
        *seen = cfg;
        return std::shared_ptr<service::Platform>(std::make_shared<service::MockPlatform>(kind, cfg.Host));
    };
}

Seen newSeen() {
    return std::make_shared<std::optional<service::AdapterConfig>>();
}

TEST(NewAdapter, PassesHostBaseAndTokenToTheKindsConstructor) {
    Seen seenA = newSeen(), seenB = newSeen();
    RegisterFactory("test-a", {"Test A", recordingConstructor("test-a", seenA)});
    RegisterFactory("test-b", {"Test B", recordingConstructor("test-b", seenB)});

    auto adapter = NewAdapter("test-b", "forge.example.com", "https://forge.example.com/api/v1", Secret("tok-123"));
    ASSERT_TRUE(adapter) << adapter.error().text();
    ASSERT_NE(*adapter, nullptr);
    EXPECT_EQ((*adapter)->Type(), "test-b");
    EXPECT_EQ((*adapter)->Host(), "forge.example.com");

    EXPECT_FALSE(seenA->has_value());
    ASSERT_TRUE(seenB->has_value());
    EXPECT_EQ((*seenB)->Host, "forge.example.com");
    EXPECT_EQ((*seenB)->APIBaseURL, "https://forge.example.com/api/v1");
    EXPECT_EQ((*seenB)->Token.reveal(), "tok-123");
}

TEST(NewAdapter, UnknownKindFailsWithTheKindAsGiven) {
    Seen seen = newSeen();
    RegisterFactory("test-case", {"Test Case", recordingConstructor("test-case", seen)});

    for (std::string_view kind : {"Test-Case", "TEST-CASE", "test-case ", "", "no-such-forge", "GitHub"}) {
        SCOPED_TRACE(kind);
        auto adapter = NewAdapter(kind, "h", "", Secret("secret-token"));
        ASSERT_FALSE(adapter);
        EXPECT_EQ(adapter.error().text(), "unsupported platform: " + std::string(kind));
        const auto* unsupported = As<ErrUnsupportedPlatform>(adapter.error());
        ASSERT_NE(unsupported, nullptr);
        EXPECT_EQ(unsupported->Platform, kind);
    }
    EXPECT_FALSE(seen->has_value());
}

TEST(NewAdapter, ConstructorErrorsComeBackUnchanged) {
    const Error cause = models::AuthError("forge.example.com", "bad token");
    RegisterFactory("test-failing",
                    {"Failing", [cause](const service::AdapterConfig&) -> Result<std::shared_ptr<service::Platform>> {
                         return Wrapf("failed to create client: %w", cause);
                     }});

    auto adapter = NewAdapter("test-failing", "forge.example.com", "", Secret("tok"));
    ASSERT_FALSE(adapter);
    EXPECT_EQ(adapter.error().text(), "failed to create client: auth error for forge.example.com: bad token");
    EXPECT_TRUE(IsSame(adapter.error(), cause));
    EXPECT_FALSE(Is<ErrUnsupportedPlatform>(adapter.error()));
}

TEST(NewAdapter, ConstructorReturningNoAdapterIsUnsupportedNotANullSuccess) {
    RegisterFactory("test-null",
                    {"Null", [](const service::AdapterConfig&) -> Result<std::shared_ptr<service::Platform>> {
                         return std::shared_ptr<service::Platform>();
                     }});
    auto adapter = NewAdapter("test-null", "h", "", Secret());
    ASSERT_FALSE(adapter);
    EXPECT_EQ(adapter.error().text(), "unsupported platform: test-null");
    EXPECT_TRUE(Is<ErrUnsupportedPlatform>(adapter.error()));
}

TEST(FactoryTable, LaterRegistrationReplacesTheEntry) {
    Seen first = newSeen(), second = newSeen();
    RegisterFactory("test-replace", {"First", recordingConstructor("first", first)});
    RegisterFactory("test-replace", {"Second", recordingConstructor("second", second)});

    auto def = LookupAdapterDefinition("test-replace");
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->displayName, "Second");

    auto adapter = NewAdapter("test-replace", "h", "", Secret());
    ASSERT_TRUE(adapter) << adapter.error().text();
    EXPECT_EQ((*adapter)->Type(), "second");
    EXPECT_FALSE(first->has_value());
    EXPECT_TRUE(second->has_value());
}

TEST(FactoryTable, LookupIsExact) {
    Seen seen = newSeen();
    RegisterFactory("test-lookup", {"Lookup", recordingConstructor("test-lookup", seen)});
    EXPECT_TRUE(LookupAdapterDefinition("test-lookup").has_value());
    EXPECT_FALSE(LookupAdapterDefinition("Test-Lookup").has_value());
    EXPECT_FALSE(LookupAdapterDefinition("test").has_value());
    RegisterBuiltinAdapters();  // entering the built-ins again keeps what tests registered
    EXPECT_TRUE(LookupAdapterDefinition("test-lookup").has_value());
}

}  // namespace
}  // namespace zil::adapter
