/*
 * Exercises the in-memory credential store on its own, without reading or writing a file. A store
 * starts empty and is filled through SetToken and SetRepoAuth, or starts from an AuthSections
 * value plus a storage name. An entry under a bare host is that host's default account, and
 * further accounts sit under "user@host" keys. Active accounts and repository pins are separate
 * sections that refer to the same hosts, so removing a host has to touch all three. The last test
 * shares one store between two threads.
 */
#include "config/auth_config.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zil::config {
namespace {

TEST(AuthConfigSetToken, SecondUserOnAHostGetsAUserEntryAndBecomesActive) {
    AuthConfig auth;
    auth.SetToken("code.example", "token-alice-1", "alice", "gitea");
    auth.SetToken("code.example", "token-bob-222", "bob", "gitea");

    auto hosts = auth.ListHosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts["code.example"].User, "alice");
    EXPECT_EQ(hosts["bob@code.example"].Token, "token-bob-222");
    EXPECT_EQ(auth.GetActiveAccount("code.example"), "bob");
    EXPECT_EQ(auth.ListUsersForHost("code.example"), (std::vector<std::string>{"alice", "bob"}));
}

TEST(AuthConfigSetToken, SameUserReplacesTheDefaultEntryAndClearsCarriedFields) {
    AuthSections s;
    s.Hosts["code.example"] = {.Token = "old-token-1", .User = "alice", .Protocol = "ssh", .Source = "gh"};
    AuthConfig auth(s, "plaintext");
    auth.SetToken("code.example", "new-token-1", "alice", "");
    auto hosts = auth.ListHosts();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts["code.example"], (HostAuth{.Token = "new-token-1", .User = "alice"}));
}

TEST(AuthConfigQueries, TokenForUserFollowsTheLookupOrder) {
    AuthSections s;
    s.Hosts["code.example"] = {.Token = "default-tok", .User = "alice"};
    s.Hosts["bob@code.example"] = {.Token = "bob-token-x", .User = "bob"};
    s.Hosts["x@code.example"] = {.Token = "carol-token", .User = "carol"};  // key and user differ
    s.Hosts["anon.example"] = {.Token = "anon-token1"};
    AuthConfig auth(s, "plaintext");

    struct Case {
        std::string_view host, user;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"code.example", "bob", "bob-token-x"},    // user entry
        {"code.example", "", "default-tok"},       // no user: default entry
        {"code.example", "alice", "default-tok"},  // default entry's own user
        {"code.example", "carol", "carol-token"},  // found by User field
        {"code.example", "dave", std::nullopt},
        {"anon.example", "anyone", "anon-token1"},  // default entry without user fits everyone
        {"other.example", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + std::string(c.user));
        EXPECT_EQ(auth.GetTokenForUser(c.host, c.user), c.want);
    }
    EXPECT_EQ(auth.GetToken("code.example"), "default-tok");
    EXPECT_EQ(auth.GetToken("bob@code.example"), "bob-token-x");
}

TEST(AuthConfigQueries, PlatformFallsBackToUserEntries) {
    AuthSections s;
    s.Hosts["code.example"] = {.Token = "default-tok", .User = "alice"};
    // Only bob's entry names a platform for this host, so "forgejo" can come from nowhere else.
    s.Hosts["bob@code.example"] = {.Token = "bob-token-x", .User = "bob", .Platform = "forgejo"};
    s.Hosts["git.example"] = {.Token = "git-token-1", .Platform = "gitlab"};
    AuthConfig auth(s, "plaintext");
    EXPECT_EQ(auth.GetPlatformForHost("code.example"), "forgejo");
    EXPECT_EQ(auth.GetPlatformForHost("git.example"), "gitlab");
    EXPECT_EQ(auth.GetPlatformForHost("none.example"), std::nullopt);
}

TEST(AuthConfigRemoveHost, RemovesEntriesPinsAndActiveButNotLookalikeHosts) {
    AuthSections s;
    s.Hosts["example.com"] = {.Token = "tok-main-1", .User = "alice"};
    s.Hosts["bob@example.com"] = {.Token = "tok-bob-11", .User = "bob"};
    s.Hosts["sub.example.com"] = {.Token = "tok-sub-11", .User = "carol"};
    s.Hosts["dave@sub.example.com"] = {.Token = "tok-dave-1", .User = "dave"};
    s.Hosts["badexample.com"] = {.Token = "tok-bad-11"};
    s.RepoToAuth["o/r"] = {.Host = "example.com", .User = "alice", .AuthType = "zil-file"};
    s.RepoToAuth["o/s"] = {.Host = "sub.example.com", .User = "carol", .AuthType = "zil-file"};
    s.ActiveAccounts = {{"example.com", "bob"}, {"sub.example.com", "carol"}};
    AuthConfig auth(s, "plaintext");

    // Of the five entries two must go, the bare host and bob's. "badexample.com" and both
    // sub.example.com keys end in the same text, so a plain suffix match would wrongly take them
    // too.
    auth.RemoveHost("example.com");
    auto hosts = auth.ListHosts();
    EXPECT_EQ(hosts.size(), 3u);
    EXPECT_TRUE(hosts.contains("sub.example.com"));
    EXPECT_TRUE(hosts.contains("dave@sub.example.com"));
    EXPECT_TRUE(hosts.contains("badexample.com"));
    EXPECT_EQ(auth.ListRepoToAuth().size(), 1u);
    EXPECT_FALSE(auth.GetRepoAuth("o/r").has_value());
    EXPECT_EQ(auth.GetActiveAccount("example.com"), std::nullopt);
    EXPECT_EQ(auth.GetActiveAccount("sub.example.com"), "carol");
}

TEST(AuthConfigSetActiveAccount, NeedsAConfiguredAccount) {
    AuthSections s;
    s.Hosts["code.example"] = {.Token = "default-tok", .User = "alice"};
    s.Hosts["bob@code.example"] = {.Token = "bob-token-x", .User = "bob"};
    AuthConfig auth(s, "plaintext");

    EXPECT_EQ(auth.SetActiveAccount("code.example", "").text(), "user is required");
    EXPECT_EQ(auth.SetActiveAccount("code.example", "carol").text(),
              "account \"carol\" is not configured for code.example");
    // An Error is true when something failed, so EXPECT_FALSE means success. Here alice is
    // accepted through the default entry, and bob below through his own.
    EXPECT_FALSE(auth.SetActiveAccount("code.example", "alice"));
    EXPECT_EQ(auth.GetActiveAccount("code.example"), "alice");
    EXPECT_FALSE(auth.SetActiveAccount("code.example", "bob"));
    EXPECT_EQ(auth.GetActiveAccount("code.example"), "bob");
}

TEST(AuthConfigRepoAuth, SetReplacesAndListCopies) {
    AuthConfig auth;
    auth.SetRepoAuth("o/r", "code.example", "alice", "zil-file");
    auth.SetRepoAuth("o/r", "code.example", "bob", "zil-file");
    auto pin = auth.GetRepoAuth("o/r");
    ASSERT_TRUE(pin.has_value());
    EXPECT_EQ(pin->User, "bob");
    auto copy = auth.ListRepoToAuth();
    copy.clear();
    EXPECT_EQ(auth.ListRepoToAuth().size(), 1u);
    EXPECT_FALSE(auth.GetRepoAuth("O/R").has_value());  // exact key lookup
}

TEST(AuthConfigLock, ConcurrentReadersAndWritersStayConsistent) {
    AuthConfig auth;
    constexpr int kRounds = 500;
    std::thread writer([&] {
        // i % 3 gives user0, user1 and user2, so from the fourth round on tokens are only replaced
        // and the reader can never see more than three users.
        for (int i = 0; i < kRounds; ++i) {
            auth.SetToken("code.example", "token-" + std::to_string(i) + "-xxxx", "user" + std::to_string(i % 3), "");
            auth.RemoveHost("gone.example");
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto users = auth.ListUsersForHost("code.example");
            EXPECT_LE(users.size(), 3u);
            (void)auth.GetTokenForUser("code.example", "user1");
        }
    });
    // Both threads hold the store by reference, so they must end before it goes out of scope and
    // before the final count.
    writer.join();
    reader.join();
    EXPECT_EQ(auth.ListUsersForHost("code.example").size(), 3u);
}

}  // namespace
}  // namespace zil::config
