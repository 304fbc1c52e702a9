#pragma once

#include <string>

#include "models/platform.hpp"
#include "service/auth_service.hpp"
#include "service/board_service.hpp"
#include "service/capabilities.hpp"
#include "service/ci_service.hpp"
#include "service/gist_service.hpp"
#include "service/issue_service.hpp"
#include "service/label_service.hpp"
#include "service/org_service.hpp"
#include "service/pr_service.hpp"
#include "service/release_service.hpp"
#include "service/repo_mirror_service.hpp"
#include "service/repo_service.hpp"
#include "service/ssh_key_service.hpp"
#include "service/user_service.hpp"

namespace zil::service {

// One forge adapter: the host it serves and one service per resource family.
//
// Ownership: the adapter owns its services. Each accessor returns a reference to a service
// bound to this adapter; the reference stays valid, and the service keeps behaving as it did
// when it was handed out, for as long as the adapter lives. Whether an adapter builds its
// services up front, on first use or keeps one per configuration is its own affair. Adapters
// are shared as std::shared_ptr<Platform> (the registry and the application hold the same one).
//
// Adapters and their services are used from one thread at a time.
class Platform {
public:
    virtual ~Platform() = default;

    virtual AuthService& Auth() = 0;
    virtual BoardService& Board() = 0;
    virtual CIService& CI() = 0;
    // The adapter's constant capability record (a hybrid adapter reports its REST adapter's).
    virtual service::Capabilities Capabilities() const = 0;
    virtual GistService& Gist() = 0;
    // The host the adapter serves, e.g. "github.com".
    virtual std::string Host() const = 0;
    virtual IssueService& Issue() = 0;
    virtual LabelService& Label() = 0;
    virtual OrgService& Org() = 0;
    virtual PRService& PR() = 0;
    virtual ReleaseService& Release() = 0;
    // The repository service; it may also implement RepoMirrorService (see AsRepoMirrorService).
    virtual RepoService& Repo() = 0;
    virtual SSHKeyService& SSHKey() = 0;
    // The forge kind: "github", "gitlab", "gitea", "forgejo" or "bitbucket".
    virtual models::PlatformType Type() const = 0;
    virtual UserService& User() = 0;
};

}  // namespace zil::service
