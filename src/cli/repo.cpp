/*
 * Defines the repo command group, with its nested mirror group for push mirrors. Handlers turn an
 * optional OWNER/REPO argument into a pair of strings, where two empty strings stand for the
 * detected repository, and pass that pair to an executor call made inside runForge. The mirror
 * commands reject a malformed argument before connecting, whereas repo view falls back to the
 * empty pair. Flag storage is shared between the registered flags and the handler, and commands
 * that combine flags with arguments do so in a copy. addRepoCommands puts the whole tree together
 * and hands it to the root.
 */
#include "executor/repo.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "executor/repo_mirror.hpp"
#include "util/format.hpp"

namespace zil::cli {
namespace {

// An absent or empty argument selects the detected repository; otherwise exactly OWNER/REPO.
Result<std::pair<std::string, std::string>> parseOptionalOwnerRepoArg(const Args& args) {
    // Success with two empty strings is a real result here, not a failure: callers pass it on
    // unchanged, and the executor receives an empty owner and name.
    if (args.empty() || args[0].empty()) {
        return std::pair<std::string, std::string>{};
    }
    auto parts = splitOwnerRepo(args[0]);
    // splitOwnerRepo returns two empty strings for text without exactly one slash, and one empty
    // half for input such as "/hello" or "octo/", so testing both halves catches every bad shape.
    // Without this check "a/b/c" would look just like an absent argument, and a mirror command
    // would act on the detected repository instead of reporting the mistake.
    if (parts.first.empty() || parts.second.empty()) {
        return NewError("repository must be in OWNER/REPO format");
    }
    return parts;
}

std::unique_ptr<Command> repoView() {
    auto c = std::make_unique<Command>();
    c->use = "view [owner/repo]";
    c->aliases = {"show"};
    c->shortHelp = "View repository details";
    c->longHelp = longHelpText("Show a repository: description, visibility, default branch, counts and URLs.",
                               {"Without owner/repo (or with any other shape) the detected repository is shown."},
                               {"zil repo list", "zil browse"});
    c->example = "  zil repo view\n  zil repo view octo/hello -o json";
    c->args = ArbitraryArgs();
    c->run = [](Command&, const Args& args) -> Error {
        std::pair<std::string, std::string> target;
        // This uses splitOwnerRepo directly, not parseOptionalOwnerRepoArg, so a wrong shape is no
        // error: "octo/hello" gives octo and hello, while "hello" or "a/b/c" leaves both strings
        // empty, the same as no argument. Switching to the stricter helper would break what the
        // help text promises.
        if (!args.empty()) {
            target = splitOwnerRepo(args[0]);
        }
        return runForge("repo view", true, [&](const Context& ctx, app::App& a) -> Error {
            auto repo = executor::ExecuteRepoView(ctx, a, target.first, target.second);
            if (!repo) {
                return repo.error();
            }
            a.GetPrinter().PrintRepo(*repo);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> repoList() {
    // The run lambda shares ownership of this number, since the flag only holds a raw pointer to
    // it. The initial 30 is repeated in addInt below and the two should stay equal.
    auto limit = std::make_shared<int64_t>(30);
    auto c = std::make_unique<Command>();
    c->use = "list [owner]";
    c->aliases = {"ls"};
    c->shortHelp = "List repositories";
    c->longHelp = longHelpText("List repositories of a user or organization.",
                               {"Without [owner] the signed-in user's repositories are listed."},
                               {"zil repo view", "zil org list"});
    c->example = "  zil repo list\n  zil repo ls my-org -l 100";
    c->args = ArbitraryArgs();
    c->flags().addInt(limit.get(), "limit", 'l', 30, "maximum number of repos to list");
    c->run = [limit](Command&, const Args& args) -> Error {
        // An empty owner means the signed-in user. Only the first argument is read; ArbitraryArgs
        // lets further ones through and they have no effect.
        std::string owner = args.empty() ? std::string() : args[0];
        return runForge("repo list", true, [&](const Context& ctx, app::App& a) -> Error {
            auto repos = executor::ExecuteRepoList(ctx, a, *limit, owner);
            if (!repos) {
                return repos.error();
            }
            a.GetPrinter().PrintRepoList(*repos);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> repoCreate() {
    auto o = std::make_shared<models::RepoCreateOptions>();
    auto c = std::make_unique<Command>();
    c->use = "create [name]";
    c->shortHelp = "Create a repository";
    c->longHelp = longHelpText("Create a repository for the signed-in user or an organization.",
                               {"The name comes from [name] when given, else from --name.",
                                "--org creates it under an organization, workspace or namespace."},
                               {"zil repo view", "zil repo list"});
    c->example =
        "  zil repo create hello --private --init-readme\n"
        "  zil repo create --name tools --org my-org --license mit";
    c->args = MaximumNArgs(1);
    auto& f = c->flags();
    f.addString(&o->Name, "name", 'n', "", "repository name");
    f.addString(&o->Description, "description", 'd', "", "repository description");
    f.addBool(&o->Private, "private", 0, false, "create a private repository");
    f.addBool(&o->InitReadme, "init-readme", 0, false, "initialize with a README");
    f.addString(&o->GitIgnoreTemplate, "gitignore", 0, "", "gitignore template to apply");
    f.addString(&o->LicenseTemplate, "license", 0, "", "license template to apply");
    f.addString(&o->Org, "org", 0, "", "organization/workspace/namespace to create the repository under");
    c->run = [o](Command&, const Args& args) -> Error {
        // Work on a copy, because a positional name would otherwise overwrite the field that
        // --name is bound to.
        models::RepoCreateOptions opts = *o;
        // The positional name wins over the flag: "create hello --name tools" creates hello. With
        // neither given, Name keeps its empty default and goes to ExecuteRepoCreate like that.
        if (!args.empty()) {
            opts.Name = args[0];
        }
        return runForge("repo create", true, [&](const Context& ctx, app::App& a) -> Error {
            auto repo = executor::ExecuteRepoCreate(ctx, a, opts);
            if (!repo) {
                return repo.error();
            }
            a.GetPrinter().PrintRepo(*repo);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> mirrorList() {
    auto limit = std::make_shared<int64_t>(30);
    auto c = std::make_unique<Command>();
    c->use = "list [owner/repo]";
    c->aliases = {"ls"};
    c->shortHelp = "List repository push mirrors";
    c->longHelp =
        longHelpText("List the push mirrors of a repository.", {"Without owner/repo the detected repository is used."},
                     {"zil repo mirror add", "zil repo mirror remove"});
    c->example = "  zil repo mirror list\n  zil repo mirror ls octo/hello";
    c->args = MaximumNArgs(1);
    c->flags().addInt(limit.get(), "limit", 'l', 30, "maximum number of push mirrors to list");
    c->run = [limit](Command&, const Args& args) -> Error {
        // Parsing happens before runForge, so a malformed argument is reported without connecting.
        // target stays alive in this scope while the action reads it by reference.
        auto target = parseOptionalOwnerRepoArg(args);
        if (!target) {
            return target.error();
        }
        return runForge("repo mirror list", true, [&](const Context& ctx, app::App& a) -> Error {
            auto mirrors = executor::ExecuteRepoMirrorList(ctx, a, target->first, target->second, *limit, 0);
            if (!mirrors) {
                return mirrors.error();
            }
            a.GetPrinter().PrintRepoMirrorList(*mirrors);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> mirrorAdd() {
    // The executor's own parameter struct serves as flag storage. Owner and Repo have no flags;
    // the handler fills them from the argument on each run.
    auto p = std::make_shared<executor::RepoMirrorAddParams>();
    auto c = std::make_unique<Command>();
    c->use = "add [owner/repo]";
    c->shortHelp = "Add a repository push mirror";
    c->longHelp = longHelpText(
        "Add a push mirror that copies a repository to another git remote.",
        {"Without owner/repo the detected repository is used.",
         "Credentials for the destination come from the stored auth of the --url host (or --auth-from) "
         "unless --username/--password are given; --password is discouraged as it shows up in the process list.",
         "--interval 0 turns periodic syncing off; otherwise it must be at least 10m0s."},
        {"zil repo mirror list", "zil repo mirror sync"});
    c->example =
        "  zil repo mirror add --url https://backup.example.com/octo/hello.git\n"
        "  zil repo mirror add octo/hello -u https://codeberg.org/octo/hello.git --interval 1h --sync-on-commit";
    c->args = MaximumNArgs(1);
    auto& f = c->flags();
    f.addString(&p->URL, "url", 'u', "", "git remote repository URL to push to");
    f.addString(&p->Username, "username", 0, "",
                "remote repository username (optional; inferred from stored auth when possible)");
    f.addString(&p->Password, "password", 0, "",
                "remote repository password or token (discouraged; stored auth is used when omitted)");
    f.addString(&p->AuthFrom, "auth-from", 0, "",
                "auth host to read destination credentials from (defaults to host parsed from --url)");
    f.addString(&p->DestAccount, "dest-account", 0, "",
                "stored destination account/user to use for mirror credentials");
    // The default is a duration string and is passed on as text. The ten-minute minimum and the
    // meaning of 0 are described in the help but not checked in this function, so changing the
    // limit takes more than editing these strings.
    f.addString(&p->Interval, "interval", 0, "8h0m0s", "mirror interval, 0 to disable periodic sync (minimum 10m0s)");
    f.addBool(&p->SyncOnCommit, "sync-on-commit", 0, false, "sync when commits are pushed");
    c->run = [p](Command& cmd, const Args& args) -> Error {
        auto target = parseOptionalOwnerRepoArg(args);
        if (!target) {
            return target.error();
        }
        // The copy joins the flag values with the parsed repository and leaves the bound struct
        // untouched. When no argument was given, Owner and Repo are both set to empty strings,
        // which selects the detected repository.
        executor::RepoMirrorAddParams params = *p;
        params.Owner = target->first;
        params.Repo = target->second;
        return runForge("repo mirror add", true, [&](const Context& ctx, app::App& a) -> Error {
            // Passed by pointer as a second result: the mirror can be created even though no
            // credentials were found, which the returned value alone would not tell. It starts as
            // false, so the warning appears only if the executor sets it.
            bool withoutCredentials = false;
            auto mirror = executor::ExecuteRepoMirrorAdd(ctx, a, params, &withoutCredentials);
            if (!mirror) {
                return mirror.error();
            }
            a.GetPrinter().PrintRepoMirror(*mirror);
            // A mirror without credentials is a warning, not an error: the mirror has been added
            // and printed by now, and the command still succeeds. The text goes to the error
            // stream, apart from the regular output. The host is derived from --url twice because
            // the format has two %s places, one for the reason and one for the login command to
            // run.
            if (withoutCredentials) {
                cmd.err() << Sprintf(
                    "Warning: no credentials were given or are stored for %s: the mirror cannot push until it has "
                    "them (give --username with --password, or run zil auth login --host %s and add it again)\n",
                    executor::normalizeRepoMirrorHost(params.URL), executor::normalizeRepoMirrorHost(params.URL));
            }
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> mirrorRemove() {
    auto c = std::make_unique<Command>();
    c->use = "remove [owner/repo] <remote>";
    c->aliases = {"delete", "rm"};
    c->shortHelp = "Remove a repository push mirror";
    c->longHelp = longHelpText("Remove a push mirror, named by its remote name as 'zil repo mirror list' shows it.",
                               {"With one argument the mirror is removed from the detected repository."},
                               {"zil repo mirror list", "zil repo mirror add"});
    c->example = "  zil repo mirror remove origin-mirror\n  zil repo mirror rm octo/hello origin-mirror";
    // A hand-written rule, since one or two arguments are allowed but not zero. The handler
    // depends on it: args.back() on an empty list would be undefined behaviour, and with three
    // arguments the middle one would be silently dropped.
    c->args = [](const Command&, const Args& args) -> Error {
        if (args.empty() || args.size() > 2) {
            return Errorf("accepts 1 or 2 args, received %d", args.size());
        }
        return {};
    };
    c->run = [](Command&, const Args& args) -> Error {
        std::pair<std::string, std::string> target;
        // The remote name is the last argument in both forms, so it can be read before the count
        // is examined. "rm origin-mirror" and "rm octo/hello origin-mirror" both yield
        // origin-mirror.
        std::string remote = args.back();
        // Only with two arguments is the first one a repository. Parsing it unconditionally would
        // reject the short form, because a lone remote name without a slash is not OWNER/REPO. In
        // the short form target stays a pair of empty strings.
        if (args.size() == 2) {
            auto parsed = parseOptionalOwnerRepoArg(args);
            if (!parsed) {
                return parsed.error();
            }
            target = *parsed;
        }
        return runForge("repo mirror remove", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecuteRepoMirrorRemove(ctx, a, target.first, target.second, remote)) {
                return e;
            }
            a.GetPrinter().PrintSuccess(Sprintf("Removed push mirror %s", remote));
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> mirrorSync() {
    auto c = std::make_unique<Command>();
    c->use = "sync [owner/repo]";
    c->shortHelp = "Queue a repository mirror sync";
    c->longHelp = longHelpText("Ask the forge to push the repository to its mirrors now.",
                               {"Without owner/repo the detected repository is used."}, {"zil repo mirror list"});
    c->example = "  zil repo mirror sync\n  zil repo mirror sync octo/hello";
    c->args = MaximumNArgs(1);
    c->run = [](Command&, const Args& args) -> Error {
        auto target = parseOptionalOwnerRepoArg(args);
        if (!target) {
            return target.error();
        }
        return runForge("repo mirror sync", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecuteRepoMirrorSync(ctx, a, target->first, target->second)) {
                return e;
            }
            // The message says queued because success here means only that the request went
            // through, not that the mirrors are already up to date.
            a.GetPrinter().PrintSuccess("Mirror sync queued");
            return {};
        });
    };
    return c;
}

}  // namespace

void addRepoCommands(Command& root) {
    auto repo = newGroupCommand("repo", "Manage repositories",
                                longHelpText("View, list and create repositories and manage their push mirrors.", {},
                                             {"zil browse", "zil org", "zil release"}));
    repo->example = "  zil repo view\n  zil repo list my-org\n  zil repo mirror list";
    // Without arguments the group prints its help to the out stream and returns success.
    repo->run = [](Command& cmd, const Args& args) -> Error {
        if (args.empty()) {
            cmd.out() << cmd.helpString();
        }
        return {};
    };
    // The subcommands are added through the g parameter, not through the local repo pointer, which
    // has been moved into root by the end of this function.
    repo->addLater([](Command& g) {
        g.add(repoView());
        g.add(repoList());
        g.add(repoCreate());

        auto mirror = newGroupCommand(
            "mirror", "Manage repository push mirrors",
            longHelpText("List, add, remove and sync the push mirrors of a repository.",
                         {"Repositories are given as OWNER/REPO or detected from the git remote."}, {"zil repo view"}));
        mirror->example = "  zil repo mirror list\n  zil repo mirror sync";
        // A word left over for this handler is treated as a mistyped subcommand: "zil repo mirror
        // foo" fails with "unknown repo mirror subcommand: foo". Help is printed only when there
        // are no arguments.
        mirror->run = [](Command& cmd, const Args& args) -> Error {
            if (!args.empty()) {
                return Errorf("unknown repo mirror subcommand: %s", args[0]);
            }
            cmd.out() << cmd.helpString();
            return {};
        };
        // The mirror group is filled directly and completed before it is moved into g; after that
        // move the local pointer is null and must not be used.
        mirror->add(mirrorList());
        mirror->add(mirrorAdd());
        mirror->add(mirrorRemove());
        mirror->add(mirrorSync());
        g.add(std::move(mirror));
    });
    root.add(std::move(repo));
}

}  // namespace zil::cli
