// Labels, organizations, gists and SSH keys: plain service calls without progress lines.

#include "app/app.hpp"
#include "executor/gist.hpp"
#include "executor/label.hpp"
#include "executor/operation.hpp"
#include "executor/org.hpp"
#include "executor/ssh_key.hpp"
#include "util/format.hpp"

namespace zil::executor {

// Returns the labels just as the service delivered them: no limit is set and the list is not
// passed through atMost, unlike in ExecuteOrgList.
Result<std::vector<models::Label>> ExecuteLabelList(const Context& ctx, app::App& app) {
    auto adapter = connectedAdapter(app, "label list");
    if (!adapter) {
        return adapter.error();
    }
    auto labels = (*adapter)->Label().List(ctx, app.GetOwner(), app.GetRepo());
    if (!labels) {
        // The hint names the App's owner and repo because labels are looked up there; the caller
        // has no way to pass another repository.
        return wrapFailure(labels.error(), "label list",
                           Sprintf("Check if the repository %s/%s exists", app.GetOwner(), app.GetRepo()));
    }
    return labels;
}

Result<models::Label> ExecuteLabelCreate(const Context& ctx, app::App& app, const std::string& name,
                                         const std::string& color, const std::string& description) {
    auto adapter = connectedAdapter(app, "label create");
    if (!adapter) {
        return adapter.error();
    }
    // The three texts are copied into the options unchecked, so an empty name or an odd color is
    // not caught before the request.
    models::LabelCreateOptions opts;
    opts.Name = name;
    opts.Color = color;
    opts.Description = description;
    auto label = (*adapter)->Label().Create(ctx, app.GetOwner(), app.GetRepo(), opts);
    if (!label) {
        return wrapFailure(label.error(), "label create");
    }
    return label;
}

Error ExecuteLabelDelete(const Context& ctx, app::App& app, const std::string& name) {
    auto adapter = connectedAdapter(app, "label delete");
    if (!adapter) {
        return adapter.error();
    }
    // An Error tests true when it holds a failure, so the body runs only when the delete went
    // wrong.
    if (Error err = (*adapter)->Label().Delete(ctx, app.GetOwner(), app.GetRepo(), name)) {
        return wrapFailure(err, "label delete");
    }
    // An empty Error is how these functions report success.
    return {};
}

// Organizations are not tied to a repository, so the App's owner and repo are not used. Both limit
// and page go into the request.
Result<std::vector<models::Organization>> ExecuteOrgList(const Context& ctx, app::App& app, int64_t limit,
                                                         int64_t page) {
    auto adapter = connectedAdapter(app, "org list");
    if (!adapter) {
        return adapter.error();
    }
    models::OrgListOptions opts;
    opts.Limit = limit;
    opts.Page = page;
    auto orgs = (*adapter)->Org().List(ctx, opts);
    if (!orgs) {
        return wrapFailure(orgs.error(), "org list");
    }
    // Applies limit to the list that came back, in addition to having asked the service for it.
    return atMost(std::move(orgs), limit);
}

Result<models::Organization> ExecuteOrgView(const Context& ctx, app::App& app, const std::string& name) {
    auto adapter = connectedAdapter(app, "org view");
    if (!adapter) {
        return adapter.error();
    }
    // The organization is looked up by name alone, and the same name is repeated in the hint, so a
    // typing error is easy to spot.
    auto org = (*adapter)->Org().Get(ctx, name);
    if (!org) {
        return wrapFailure(org.error(), "org view", Sprintf("Check if the organization %s exists", name));
    }
    return org;
}

Result<std::vector<models::Gist>> ExecuteGistList(const Context& ctx, app::App& app) {
    auto adapter = connectedAdapter(app, "gist list");
    if (!adapter) {
        return adapter.error();
    }
    models::GistListOptions opts;
    // Callers cannot choose the number. It is only part of the request: the returned list is not
    // cut with atMost, so its length is up to the service.
    opts.Limit = 30;
    auto gists = (*adapter)->Gist().List(ctx, opts);
    if (!gists) {
        return wrapFailure(gists.error(), "gist list");
    }
    return gists;
}

Result<models::Gist> ExecuteGistView(const Context& ctx, app::App& app, const std::string& id) {
    auto adapter = connectedAdapter(app, "gist view");
    if (!adapter) {
        return adapter.error();
    }
    // The id is passed through as text without a format check; an unknown one comes back as the
    // service's error, wrapped with the command's name.
    auto gist = (*adapter)->Gist().Get(ctx, id);
    if (!gist) {
        return wrapFailure(gist.error(), "gist view");
    }
    return gist;
}

Result<models::Gist> ExecuteGistCreate(const Context& ctx, app::App& app, const std::string& description,
                                       bool isPublic, const std::map<std::string, std::string>& files) {
    auto adapter = connectedAdapter(app, "gist create");
    if (!adapter) {
        return adapter.error();
    }
    models::GistCreateOptions opts;
    opts.Description = description;
    opts.Public = isPublic;
    // files is a std::map, so a key can occur only once; an empty map is passed on too rather than
    // refused here.
    opts.Files = files;
    auto gist = (*adapter)->Gist().Create(ctx, opts);
    if (!gist) {
        return wrapFailure(gist.error(), "gist create");
    }
    return gist;
}

Error ExecuteGistDelete(const Context& ctx, app::App& app, const std::string& id) {
    auto adapter = connectedAdapter(app, "gist delete");
    if (!adapter) {
        return adapter.error();
    }
    // Nothing is fetched or confirmed first: the delete request goes out at once, so asking the
    // user is up to the caller.
    if (Error err = (*adapter)->Gist().Delete(ctx, id)) {
        return wrapFailure(err, "gist delete");
    }
    return {};
}

Result<std::vector<models::SSHKey>> ExecuteSSHKeyList(const Context& ctx, app::App& app) {
    auto adapter = connectedAdapter(app, "ssh-key list");
    if (!adapter) {
        return adapter.error();
    }
    // Takes only the context: neither an owner nor a limit is passed, and the full answer of the
    // service is returned.
    auto keys = (*adapter)->SSHKey().List(ctx);
    if (!keys) {
        return wrapFailure(keys.error(), "ssh-key list");
    }
    return keys;
}

Result<models::SSHKey> ExecuteSSHKeyAdd(const Context& ctx, app::App& app, const std::string& title,
                                        const std::string& key) {
    auto adapter = connectedAdapter(app, "ssh-key add");
    if (!adapter) {
        return adapter.error();
    }
    // Title and key text are forwarded as received. The key is not trimmed or parsed here, so a
    // caller reading it from a file should hand over exactly what is to be registered.
    models::SSHKeyAddOptions opts;
    opts.Title = title;
    opts.Key = key;
    auto added = (*adapter)->SSHKey().Add(ctx, opts);
    if (!added) {
        return wrapFailure(added.error(), "ssh-key add");
    }
    return added;
}

Error ExecuteSSHKeyDelete(const Context& ctx, app::App& app, int64_t keyID) {
    auto adapter = connectedAdapter(app, "ssh-key delete");
    if (!adapter) {
        return adapter.error();
    }
    // Needs the numeric id of the key, not the title given to ExecuteSSHKeyAdd. No range check is
    // made, so zero or a negative id is sent to the service as well.
    if (Error err = (*adapter)->SSHKey().Delete(ctx, keyID)) {
        return wrapFailure(err, "ssh-key delete");
    }
    return {};
}

}  // namespace zil::executor
