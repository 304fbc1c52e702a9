#pragma once

// Conversions of GitHub API objects (as decoded JSON) into the domain records. Absent or
// mistyped values become zero values; every record's Platform is "github".

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "adapter/github/client.hpp"
#include "models/comment.hpp"
#include "models/gist.hpp"
#include "models/issue.hpp"
#include "models/milestone.hpp"
#include "models/options.hpp"
#include "models/organization.hpp"
#include "models/pipeline.hpp"
#include "models/pull_request.hpp"
#include "models/release.hpp"
#include "models/repository.hpp"
#include "models/ssh_key.hpp"
#include "models/user.hpp"

namespace zil::adapter::github {

void convertUser(const nlohmann::json& u, models::User& out);
// The user record, or nullopt for an absent (null) user.
std::optional<models::User> ConvertGithubUserToUser(const nlohmann::json& u);
models::PullRequest convertPullRequest(const nlohmann::json& pr);
models::Issue ConvertGithubIssueToIssue(const nlohmann::json& issue);
models::Milestone convertMilestone(const nlohmann::json& m);
models::Comment convertComment(const nlohmann::json& c);
models::Repository convertRepository(const nlohmann::json& r);
models::Pipeline convertWorkflowRun(const nlohmann::json& run);
// A job of a workflow run: its status as for runs, Duration from its start and completion.
models::Job convertWorkflowJob(const nlohmann::json& job);
models::Organization convertOrganization(const nlohmann::json& o);
models::SSHKey ConvertGithubKeyToSSHKey(const nlohmann::json& k);
models::Gist convertGist(const nlohmann::json& g);
models::Release ConvertGithubReleaseToRelease(const nlohmann::json& r);
models::ReleaseAsset ConvertGithubReleaseAssetToReleaseAsset(const nlohmann::json& a);
// The status of a workflow run from GitHub's status and conclusion.
models::CIStatus workflowRunStatus(const std::string& status, const std::string& conclusion);

// The issue list query: per_page and page, then state, sort, direction, creator, assignee and
// labels (comma-joined) when non-empty; empty for absent options.
Query ConvertGithubIssueListOptions(const models::IssueListOptions* opts);

}  // namespace zil::adapter::github
