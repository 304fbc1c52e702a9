#include "config/normalize_host.hpp"

#include <gtest/gtest.h>

namespace zil::config {
namespace {

TEST(NormalizeHost, ReducesURLsAndPathsToTheHost) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"github.com", "github.com"},
        {"  https://git.example.com:8443/group/repo  ", "git.example.com:8443"},  // blanks, port and path
        {"git.example.com/owner/repo/", "git.example.com"},                       // bare host, path, slash
        {"GitHub.COM", "GitHub.COM"},                                             // case is kept
        {"https://GitLab.Example.com", "GitLab.Example.com"},
        {"http://host.local/", "host.local"},
        {"ssh://git@host.example:2222/x.git", "host.example:2222"},  // user information dropped
        {"//host.example//", "host.example"},
        {"http://", ""},                             // no host part: prefix stripped, nothing left
        {"https://exa mple.com/x", "exa mple.com"},  // not a URL: the plain rules apply
        {"http:///path/only", "path"},
        {"host:8080", "host:8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(NormalizeHost(c.in), c.want);
    }
}

}  // namespace
}  // namespace zil::config
