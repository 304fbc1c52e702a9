#pragma once

// The Forgejo adapter. Forgejo serves Gitea's API v1, so this is the Gitea adapter built for
// Forge::Forgejo (see adapter/gitea/adapter.hpp for where the two differ): records say "forgejo",
// the public instance is codeberg.org, and it makes no action-run requests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/gitea/adapter.hpp"
#include "models/repository.hpp"
#include "service/adapter_config.hpp"
#include "service/platform.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace zil::adapter::forgejo {

using Adapter = gitea::Adapter;
using AdapterOptions = gitea::AdapterOptions;

// Builds a Forgejo adapter for host and apiBaseURL (without either: codeberg.org).
Result<std::shared_ptr<Adapter>> New(std::string_view host, std::string_view apiBaseURL, const Secret& token,
                                     const AdapterOptions& options = {});
// The factory table's constructor.
Result<std::shared_ptr<service::Platform>> NewPlatform(const service::AdapterConfig& cfg);

// As for Gitea.
using gitea::escapeMirrorPathSegment;
using gitea::setMirrorSyncAuth;

// A repository answer of the API as a Forgejo repository record: none for null or an empty
// answer; the first licence the server lists as License, and IsMirror left false. Fails on
// malformed JSON or a repository without a name.
Result<std::optional<models::Repository>> ConvertGiteaRepoToRepository(std::string body);

}  // namespace zil::adapter::forgejo
