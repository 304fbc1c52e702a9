#include "service/capabilities.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "models/platform.hpp"

namespace zil::service {
namespace {

// The flags in declaration order as "y"/"n", to compare against the forge matrix row by row.
std::string flagString(const Capabilities& c) {
    const bool flags[] = {c.PR,     c.Issue, c.Repo,  c.CI,    c.Release, c.Label,    c.Auth,    c.User, c.Org,
                          c.SSHKey, c.Gist,  c.Board, c.Draft, c.Review,  c.CICancel, c.CIRetry, c.Fork};
    static_assert(sizeof(flags) == sizeof(Capabilities), "a flag is missing from the list");
    std::string out;
    for (bool f : flags) {
        out += f ? 'y' : 'n';
    }
    return out;
}

TEST(Capabilities, PerForgeMatrix) {
    struct Case {
        std::string_view platform;
        // PR Issue Repo CI Release Label Auth User Org SSHKey Gist Board Draft Review CICancel CIRetry Fork
        std::string_view flags;
    };
    const Case cases[] = {
        {models::PlatformGitHub, "yyyyyyyyyyyyyyyyy"},
        {models::PlatformGitLab, "yyyyyyyyyyyyynyyy"},
        {models::PlatformGitea, "yyyyyyyyyynnyynny"},
        {models::PlatformForgejo, "yyynyyyyyynnyynny"},
        {models::PlatformBitbucket, "yyyynnyyyyynnyyny"},
        {"GitHub", "nnnnnnnnnnnnnnnnn"},  // exact comparison: unknown kinds have nothing
        {"", "nnnnnnnnnnnnnnnnn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        EXPECT_EQ(flagString(CapabilitiesFor(c.platform)), c.flags);
    }
}

TEST(Capabilities, DefaultRecordHasEveryFlagOff) {
    EXPECT_EQ(Capabilities{}, CapabilitiesFor("sourcehut"));
    EXPECT_NE(CapabilitiesFor(models::PlatformGitea), CapabilitiesFor(models::PlatformForgejo));
}

}  // namespace
}  // namespace zil::service
