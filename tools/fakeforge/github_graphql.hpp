#pragma once

// The few GraphQL operations gh sends to list and view pull requests and issues (PullRequestList,
// PullRequestByNumber, IssueList, IssueByNumber, and its `__type` feature checks), answered from
// the world in GitHub's GraphQL shapes, so that the real gh can be pointed at the sandbox.

#include "forge.hpp"
#include "world.hpp"

namespace zil::fakeforge::github {

// Answers a POST /graphql (or /api/graphql) call.
Reply GraphQL(World& w, const Call& call);

}  // namespace zil::fakeforge::github
