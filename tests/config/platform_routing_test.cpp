/*
 * Checks how a host is turned into a forge kind, an API address and an upload address. Tables of
 * inputs go through the lookup, URL and resolution functions, which reduce a full URL to its host
 * before comparing it. What the command line tools, the environment and the network would answer
 * is supplied by lambdas in PlatformRoutingDeps, so a case controls each source. The probe lambda
 * also serves as a check: it either fails the test when called or records the URL and deadline it
 * was given.
 */
#include "config/platform_routing.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zil::config {
namespace {

// Starts from the defaults and replaces the whole platform list, so a test sees exactly the
// entries it passes, in that order. The order matters because lookups return the first match.
Config withPlatforms(std::vector<Platform> platforms) {
    auto cfg = DefaultConfig();
    cfg.Platforms = std::move(platforms);
    return cfg;
}

TEST(FindPlatformByHost, ComparesNormalisedHostsExactly) {
    auto cfg = withPlatforms({{.Host = "https://git.example.com/", .Type = "gitea"},
                              {.Host = "git.example.com", .Type = "gitlab"},
                              {.Host = "Other.Example", .Type = "github"}});
    // Both sides are normalised: the argument loses its blanks and path, the first entry its
    // scheme and slash, and both become "git.example.com". The second entry has the same host, so
    // the type tells which of the two was returned.
    auto found = cfg.FindPlatformByHost("  git.example.com/owner/repo ");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Type, "gitea");                        // the first match wins
    EXPECT_FALSE(cfg.FindPlatformByHost("other.example"));  // case-sensitive
    EXPECT_TRUE(cfg.FindPlatformByHost("http://Other.Example"));
}

TEST(ResolveAPIBaseURL, ConfiguredURLThenTheForgeRule) {
    // The two trailing slashes of the configured URL must be gone from the result. The second
    // entry has no APIURL, so a match on it still falls back to the rule for the kind.
    auto cfg = withPlatforms({{.Host = "git.corp.example", .Type = "gitlab", .APIURL = "https://api.corp.example/v4//"},
                              {.Host = "plain.example", .Type = "gitea"}});
    struct Case {
        // A pointer, because null is a valid argument meaning that there is no configuration to
        // consult.
        const Config* cfg;
        std::string kind, host, want;
    };
    const Case cases[] = {
        {&cfg, "gitlab", "git.corp.example", "https://api.corp.example/v4"},
        {&cfg, "bitbucket", "https://git.corp.example/x", "https://api.corp.example/v4"},  // whatever the kind
        {&cfg, "gitea", "plain.example", "https://plain.example/api/v1"},                  // entry without api_url
        {nullptr, "gitlab", "git.corp.example", "https://git.corp.example/api/v4"},
        {nullptr, "github", "", "https://api.github.com"},
        {nullptr, "github", "github.com", "https://api.github.com"},
        {nullptr, "github", "https://ghe.example:8443/org", "https://ghe.example:8443/api/v3"},
        {nullptr, "gitlab", "", "https://gitlab.com/api/v4"},
        {nullptr, "gitea", "", "https://gitea.com/api/v1"},
        {nullptr, "gitea", "tea.example", "https://tea.example/api/v1"},
        {nullptr, "forgejo", "", "https://codeberg.org/api/v1"},
        {nullptr, "forgejo", "forge.example", "https://forge.example/api/v1"},
        {nullptr, "bitbucket", "", "https://api.bitbucket.org/2.0"},
        {nullptr, "bitbucket", "bitbucket.org", "https://api.bitbucket.org/2.0"},
        {nullptr, "bitbucket", "bb.example", "https://bb.example/2.0"},
        {nullptr, "svn", "svn.example", ""},
        {nullptr, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.host);
        EXPECT_EQ(ResolveAPIBaseURL(c.cfg, c.kind, c.host), c.want);
    }
}

TEST(ResolveGitHubUploadURL, DerivesTheUploadBase) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"", ""},
        {"https://ghe.example/api/v3", "https://ghe.example/api/uploads"},
        {"https://ghe.example/api/v3/", "https://ghe.example/api/uploads"},
        {"https://api.github.com", "https://api.github.com"},
        {"https://ghe.example:8443/custom/path/", "https://ghe.example:8443"},
        {"ghe.example/custom/", "ghe.example/custom"},  // no scheme: trimmed, unchanged otherwise
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(ResolveGitHubUploadURL(c.in), c.want);
    }
}

// Sources that each know one host, so that a case can see which rule answered.
struct Sources {
    // The host "shared.example" is also in the configuration below with a different type, so
    // "gitea" as the answer proves that the store was asked first.
    std::map<std::string, std::string> stored = {{"shared.example", "gitea"}, {"stored.example", "bitbucket"}};
    // The entry for "cli.example" is known to no other source, so it resolves only while this
    // configuration is passed in.
    Config cfg = withPlatforms({{.Host = "shared.example", .Type = "gitlab"},
                                {.Host = "configured.example", .Type = "Forgejo"},
                                {.Host = "untyped.example"},
                                {.Host = "cli.example", .Type = "gitea"}});
    // Neighbouring lists overlap on purpose: "both.example" is in the first two and "glab.example"
    // in the second and third. The kind returned for an overlapping host shows which list was
    // consulted first.
    PlatformRoutingDeps deps{
        .ghHosts =
            [] {
                return std::vector<std::string>{"gh.example", "both.example"};
            },
        .glabHosts =
            [] {
                return std::vector<std::string>{"both.example", "glab.example"};
            },
        .bitbucketHostsFromEnv =
            [] {
                return std::vector<std::string>{"bb.example", "glab.example"};
            },
        .teaHosts = [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); },
        .probe = [](const Context&, const std::string&, size_t) -> Result<ProbeResponse> {
            // ADD_FAILURE marks the test as failed but does not leave the function, so an error
            // still has to be returned.
            ADD_FAILURE() << "the deterministic rules must not probe";
            return NewError("no network");
        },
    };
    // The returned function keeps a pointer to this object and reads the map on each call. The
    // Sources object must therefore outlive it, and later changes to the map are visible through
    // it.
    StoredPlatformLookup auth() const {
        return [this](const std::string& host) -> std::optional<std::string> {
            auto it = stored.find(host);
            return it == stored.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    }
};

TEST(ResolvePlatformForHostDeterministic, AppliesTheRulesInOrder) {
    Sources s;
    auto auth = s.auth();
    struct Case {
        std::string host, want;
    };
    // The last rows pin the guess from the name, used when no source knows the host.
    // "gitlab-github.example" gives gitlab and "github-gitea.example" gives github, so gitlab is
    // tried before github and github before gitea. A name without a known word, such as
    // "git.example.com", ends as "unknown".
    const Case cases[] = {
        {"", "unknown"},
        {"https://shared.example/owner/repo", "gitea"},  // auth store before configuration
        {"stored.example", "bitbucket"},
        {"configured.example", "Forgejo"},  // configuration type as written
        {"untyped.example", "unknown"},     // an entry without type does not answer
        {"gh.example", "github"},
        {"both.example", "github"},  // GitHub CLI before GitLab CLI
        {"glab.example", "gitlab"},  // GitLab CLI before Bitbucket variables
        {"bb.example", "bitbucket"},
        {"gitea.com", "gitea"},
        {"github.com", "github"},
        {"gitlab.com", "gitlab"},
        {"codeberg.org", "forgejo"},
        {"bitbucket.org", "bitbucket"},
        {"code.GitLab-internal.example", "gitlab"},  // substring, case-insensitive
        {"github-gitea.example", "github"},          // "github" is tested before "gitea"
        {"gitlab-github.example", "gitlab"},
        {"my-gitea.example", "gitea"},
        {"forgejo.example", "forgejo"},
        {"codeberg.test", "forgejo"},
        {"bitbucket.corp.example", "bitbucket"},
        {"git.example.com", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(ResolvePlatformForHostDeterministic(auth, &s.cfg, c.host, s.deps), c.want);
    }
}

TEST(ResolvePlatformForHostDeterministic, WorksWithoutStoreOrConfiguration) {
    Sources s;
    // Only the store and the configuration know this host, and its name contains no forge word.
    // With both passed as null nothing is left to answer, and the call must cope with the null
    // values.
    EXPECT_EQ(ResolvePlatformForHostDeterministic(nullptr, nullptr, "shared.example", s.deps), "unknown");
    EXPECT_EQ(ResolvePlatformForHostDeterministic(nullptr, nullptr, "cli.example", s.deps), "unknown");
    // A store that knows the host but has no kind for it does not answer.
    auto empty = [](const std::string&) -> std::optional<std::string> { return std::string(); };
    EXPECT_EQ(ResolvePlatformForHostDeterministic(empty, &s.cfg, "configured.example", s.deps), "Forgejo");
}

TEST(ResolvePlatformForHost, ProbesOnlyHostsOfTheGiteaCLI) {
    Sources s;
    // Filled by the probe lambda through a reference, across all the calls below.
    std::vector<std::string> probed;
    s.deps.teaHosts = [] { return Result<std::vector<std::string>>(std::vector<std::string>{"tea.example"}); };
    s.deps.probe = [&](const Context&, const std::string& url, size_t) -> Result<ProbeResponse> {
        probed.push_back(url);
        // The version text names gitea and nowhere forgejo, which is what makes the first call
        // below answer "gitea".
        return ProbeResponse{.Status = 200, .Body = R"({"version":"7.0.0+gitea-1.21"})"};
    };
    auto auth = s.auth();
    EXPECT_EQ(ResolvePlatformForHost(auth, &s.cfg, "https://tea.example/o/r", s.deps), "gitea");
    EXPECT_EQ(ResolvePlatformForHost(auth, &s.cfg, "other.example", s.deps), "unknown");
    EXPECT_EQ(ResolvePlatformForHost(auth, &s.cfg, "gh.example", s.deps), "github");
    // One entry after three calls shows that the host missing from the login list and the host
    // already settled by the GitHub CLI list were never probed. It also fixes the address: the
    // path "/o/r" is dropped before "/api/v1/version" is added.
    EXPECT_EQ(probed, std::vector<std::string>{"https://tea.example/api/v1/version"});

    // An unreadable login list means no logins.
    s.deps.teaHosts = [] { return Result<std::vector<std::string>>(NewError("tea config is broken")); };
    EXPECT_EQ(ResolvePlatformForHost(auth, &s.cfg, "tea.example", s.deps), "unknown");
}

// Gitea is the default answer, even when the probe fails. Only the word "forgejo", in any case,
// changes it, whether found in the server header, the version header or the body. A version header
// that lacks the word is not enough.
TEST(InferTeaPlatform, DecidesFromHeadersAndBody) {
    struct Case {
        const char* name;
        Result<ProbeResponse> answer;
        std::string want;
    };
    // Puts the word at byte offset 8192 of the body. The fake probe ignores its size argument and
    // returns the whole text, so the function under test has to stop looking by itself.
    const std::string padding(8192, ' ');
    const Case cases[] = {
        {"plain gitea", ProbeResponse{.Status = 200, .Body = R"({"version":"1.21.0"})"}, "gitea"},
        {"server header", ProbeResponse{.Status = 200, .Server = "Forgejo"}, "forgejo"},
        {"version header", ProbeResponse{.Status = 200, .ForgejoVersion = "7.0.1"}, "gitea"},
        {"version header naming it", ProbeResponse{.Status = 200, .ForgejoVersion = "7.0.1+FORGEJO"}, "forgejo"},
        {"body", ProbeResponse{.Status = 200, .Body = R"({"version":"7.0.1+gitea-1.21.0 Forgejo"})"}, "forgejo"},
        {"any status counts", ProbeResponse{.Status = 404, .Body = "forgejo page not found"}, "forgejo"},
        {"beyond the body limit", ProbeResponse{.Status = 200, .Body = padding + "forgejo"}, "gitea"},
        {"no answer", Result<ProbeResponse>(NewError("context deadline exceeded")), "gitea"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url;
        // Stays empty if the probe is never called, which the assertion below then reports.
        std::optional<Duration> remaining;
        PlatformRoutingDeps deps{.probe = [&](const Context& ctx, const std::string& u, size_t) {
            url = u;
            // The time left must be read inside the probe, while the context of this call is still
            // running.
            remaining = ctx.Remaining();
            return c.answer;
        }};
        EXPECT_EQ(InferTeaPlatform("tea.example:3000", deps), c.want);
        EXPECT_EQ(url, "https://tea.example:3000/api/v1/version");
        ASSERT_TRUE(remaining);
        // The probe gets a two second limit. A little has already elapsed when it is read, so the
        // lower bound allows up to half a second of delay on a slow machine, while the upper bound
        // rejects a longer limit.
        EXPECT_GT(*remaining, std::chrono::milliseconds(1500));
        EXPECT_LE(*remaining, std::chrono::seconds(2));
    }
}

TEST(InferTeaPlatform, KnowsSomeHostsWithoutAsking) {
    // Returning an error alone would go unnoticed, since a failed probe is answered with "gitea"
    // and not reported. The explicit failure names the URL that was asked for.
    PlatformRoutingDeps deps{.probe = [](const Context&, const std::string& url, size_t) -> Result<ProbeResponse> {
        ADD_FAILURE() << "unexpected probe of " << url;
        return NewError("no network");
    }};
    EXPECT_EQ(InferTeaPlatform("", deps), "unknown");
    EXPECT_EQ(InferTeaPlatform("  ", deps), "unknown");
    EXPECT_EQ(InferTeaPlatform("codeberg.org", deps), "forgejo");
    // The host is normalised first and the word is then found regardless of case.
    EXPECT_EQ(InferTeaPlatform("https://Forgejo.Example/x", deps), "forgejo");
}

}  // namespace
}  // namespace zil::config
