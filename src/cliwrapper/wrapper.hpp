#pragma once

// A forge's own command-line program as a source of records: gh for GitHub, glab for GitLab, tea
// for Gitea and Forgejo. Each wrapper runs one program per operation and decodes its JSON output
// into domain records; which operations go this way, and what happens when a run fails, is the
// hybrid adapter's affair.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/issue.hpp"
#include "models/label.hpp"
#include "models/options.hpp"
#include "models/pull_request.hpp"
#include "models/release.hpp"
#include "models/repository.hpp"
#include "models/user.hpp"
#include "util/context.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace zil::cliwrapper {

// Which program a wrapper runs.
enum class PlatformType : int { GitHub = 0, GitLab = 1, Gitea = 2 };

// "github", "gitlab", "gitea", or "unknown" for any other value.
std::string_view PlatformTypeText(PlatformType kind);

class CLIWrapper {
public:
    virtual ~CLIWrapper() = default;
    virtual Result<models::Issue> CreateIssue(const Context& ctx, std::string_view owner, std::string_view repo,
                                              const models::IssueCreateOptions* opts) = 0;
    virtual Result<models::PullRequest> CreatePullRequest(const Context& ctx, std::string_view owner,
                                                          std::string_view repo,
                                                          const models::PRCreateOptions* opts) = 0;
    virtual Result<models::User> GetCurrentUser(const Context& ctx) = 0;
    virtual Result<models::Issue> GetIssue(const Context& ctx, std::string_view owner, std::string_view repo,
                                           int64_t number) = 0;
    virtual PlatformType GetPlatform() const = 0;
    virtual Result<models::PullRequest> GetPullRequest(const Context& ctx, std::string_view owner,
                                                       std::string_view repo, int64_t number) = 0;
    virtual Result<models::Release> GetRelease(const Context& ctx, std::string_view owner, std::string_view repo,
                                               std::string_view tag) = 0;
    virtual Result<models::Repository> GetRepository(const Context& ctx, std::string_view owner,
                                                     std::string_view repo) = 0;
    virtual Result<std::string> GetVersion() const = 0;
    virtual bool IsAvailable() const = 0;
    virtual Result<std::vector<models::Issue>> ListIssues(const Context& ctx, std::string_view owner,
                                                          std::string_view repo,
                                                          const models::IssueListOptions* opts) = 0;
    virtual Result<std::vector<models::Label>> ListLabels(const Context& ctx, std::string_view owner,
                                                          std::string_view repo) = 0;
    virtual Result<std::vector<models::PullRequest>> ListPullRequests(const Context& ctx, std::string_view owner,
                                                                      std::string_view repo,
                                                                      const models::PRListOptions* opts) = 0;
    virtual Result<std::vector<models::Release>> ListReleases(const Context& ctx, std::string_view owner,
                                                              std::string_view repo,
                                                              const models::ReleaseListOptions* opts) = 0;
    virtual Result<std::vector<models::Repository>> ListRepositories(const Context& ctx,
                                                                     const models::RepoListOptions* opts) = 0;
};

// A wrapper of kind running binaryPath for host: the program must answer `--version`. login names
// tea's configured login (empty: the host, else the public Gitea host); token reaches gh and glab
// through their environment only.
Result<std::unique_ptr<CLIWrapper>> NewCLIWrapperForHost(PlatformType kind, const std::string& binaryPath,
                                                         const std::string& host, const std::string& login,
                                                         const Secret& token);

// What gh needs in its environment to talk to host with token: GH_HOST for a host other than
// github.com, and the token as GH_TOKEN (gh reads it for github.com only) and, for another host,
// GH_ENTERPRISE_TOKEN too. Empty parts are left out.
std::vector<std::string> GHEnvironment(std::string_view host, const Secret& token);

// The web address a create command printed: the first line that starts with http(s)://, else the
// last such word, else empty.
std::string ParseCreatedURL(std::string_view output);

}  // namespace zil::cliwrapper
