/*
 * Defines the release command group and what happens when one of its subcommands runs. A factory
 * fills in a Command's help, argument rule and flags, then stores a run handler; flag values live
 * in heap storage that the handler shares, so they outlast the factory call. A handler settles
 * what it can from arguments and flags first, then normally enters runForge, which connects and
 * calls the action that works through the executor. Results go to the app's printer or the
 * command's out stream, and a failure travels back as the returned Error. addReleaseCommands is
 * the single entry point for other files.
 */
#include "executor/release.hpp"

#include <memory>
#include <string>

#include "app/app.hpp"
#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/guided_create.hpp"
#include "cli/resource_common.hpp"
#include "errors/zil_error.hpp"
#include "flags/global_options.hpp"
#include "interactive/interactive.hpp"
#include "util/format.hpp"

namespace zil::cli {
namespace {

std::unique_ptr<Command> releaseList() {
    struct Opts {
        bool drafts = false;
        bool prerelease = false;
        // The default is written twice, here and in the addInt call below, so change both
        // together. Neither zero nor a negative limit is filtered in this function; the number
        // reaches ExecuteReleaseList as given.
        int64_t limit = 20;
    };
    // The flags below are given raw pointers into this struct, and the run lambda's copy of o is
    // what keeps it alive once the factory has returned. Capturing a reference or plain pointer
    // instead would leave the flags and the handler pointing at freed memory.
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "list";
    c->aliases = {"ls"};
    c->shortHelp = "List releases";
    c->longHelp = longHelpText("List the releases of the current repository, newest first.",
                               {"Drafts and pre-releases are left out unless --drafts or --prerelease is given."},
                               {"zil release view", "zil release create"});
    c->example = "  zil release list\n  zil release ls --drafts --prerelease -l 50";
    c->args = ArbitraryArgs();
    c->flags().addBool(&o->drafts, "drafts", 0, false, "include draft releases");
    c->flags().addBool(&o->prerelease, "prerelease", 0, false, "include pre-release versions");
    c->flags().addInt(&o->limit, "limit", 'l', 20, "maximum number of releases to list");
    c->run = [o](Command& cmd, const Args&) -> Error {
        return runForge("release list", true, [&](const Context& ctx, app::App& a) -> Error {
            // The notice goes to the error stream, which keeps it out of the command's regular
            // output when that is piped. Nothing is printed when no repository was detected.
            if (!a.GetDetectedRepo().empty()) {
                cmd.err() << Sprintf("Using repository: %s (detected from working directory)\n", a.GetDetectedRepo());
            }
            auto releases = executor::ExecuteReleaseList(ctx, a, o->drafts, o->prerelease, o->limit);
            if (!releases) {
                return releases.error();
            }
            a.GetPrinter().PrintReleaseList(*releases);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> releaseView() {
    auto c = std::make_unique<Command>();
    c->use = "view <tag>";
    c->aliases = {"show"};
    c->shortHelp = "View release details";
    c->longHelp = longHelpText("Show one release: tag, title, notes and assets.", {},
                               {"zil release list", "zil release download"});
    c->example = "  zil release view v1.2.0";
    c->args = ExactArgs(1);
    c->run = [](Command&, const Args& args) -> Error {
        // args[0] exists because ExactArgs(1) admits exactly one argument. The inner lambda takes
        // tag by reference, which holds because runForge returns the action's outcome before tag
        // goes out of scope.
        std::string tag = args[0];
        return runForge("release view", true, [&](const Context& ctx, app::App& a) -> Error {
            auto rel = executor::ExecuteReleaseView(ctx, a, tag);
            if (!rel) {
                return rel.error();
            }
            a.GetPrinter().PrintRelease(*rel);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> releaseCreate() {
    auto o = std::make_shared<models::ReleaseCreateOptions>();
    auto c = std::make_unique<Command>();
    c->use = "create <tag>";
    c->shortHelp = "Create a new release";
    c->longHelp = longHelpText("Create a release for a tag; the forge creates the tag when it does not exist.",
                               {"Without --title and --notes zil asks for title, notes, prerelease and draft, then confirms.",
                                "--target chooses the commit for a new tag."},
                               {"zil release list", "zil release delete"});
    c->example =
        "  zil release create v1.2.0 --title \"1.2.0\" --notes \"Bug fixes\"\n"
        "  zil release create v2.0.0-rc1 -t \"2.0 RC1\" --prerelease --draft";
    c->args = ExactArgs(1);
    auto& f = c->flags();
    f.addString(&o->Name, "title", 't', "", "release title");
    f.addString(&o->Body, "notes", 'n', "", "release notes");
    f.addBool(&o->IsPrerelease, "prerelease", 0, false, "mark as prerelease");
    f.addBool(&o->IsDraft, "draft", 0, false, "create as draft");
    f.addString(&o->Target, "target", 'T', "", "target commitish (default: default branch)");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        // Either flag alone is enough to stay on the direct path: with only --title the notes stay
        // at their empty default and nothing is asked. With neither, the guided path takes over
        // even if --draft or --target was given; it receives the command and the tag, not o, so it
        // can see the flags only through cmd.
        if (!cmd.changed("title") && !cmd.changed("notes")) {
            return performReleaseCreateInteractive(cmd, args[0]);
        }
        // The tag is written into a copy, so the struct the flags are bound to keeps holding flag
        // values only.
        models::ReleaseCreateOptions opts = *o;
        opts.TagName = args[0];
        return runForge("release create", true, [&](const Context& ctx, app::App& a) -> Error {
            auto rel = executor::ExecuteReleaseCreate(ctx, a, opts);
            if (!rel) {
                return rel.error();
            }
            cmd.out() << "✓ Release created: " << rel->URL << "\n";
            // The URL line is printed on every success; the tag and title, taken from the release
            // the executor returned rather than from opts, are added only in verbose mode.
            if (flags::Global().verbose) {
                cmd.out() << "  Tag: " << rel->TagName << "\n"
                          << "  Title: " << rel->Name << "\n";
            }
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> releaseDelete() {
    // One bool backs both --force and --yes, so the handler has a single value to test and the two
    // flags cannot differ in effect.
    auto skip = std::make_shared<bool>(false);
    auto c = std::make_unique<Command>();
    c->use = "delete <tag>";
    c->aliases = {"rm"};
    c->shortHelp = "Delete a release";
    c->longHelp = longHelpText("Delete a release. The git tag itself stays.",
                               {"You are asked to confirm; --yes or --force skips the question."},
                               {"zil release list", "zil release view"});
    c->example = "  zil release delete v1.2.0\n  zil release rm v1.2.0 --yes";
    c->args = ExactArgs(1);
    c->flags().addBool(skip.get(), "force", 'f', false, "skip confirmation");
    c->flags().addBool(skip.get(), "yes", 'y', false, "skip confirmation");
    c->run = [skip](Command& cmd, const Args& args) -> Error {
        std::string tag = args[0];
        // The question comes before runForge, so a refusal or a failed prompt ends the command
        // without connecting to the forge. confirmOrCancel has already printed the cancel message
        // when the answer was no.
        auto go =
            confirmOrCancel(cmd, *skip, [&] { return interactive::Interactive(&cmd.out()).ConfirmReleaseDelete(tag); });
        if (!go || !*go) {
            return go.error();
        }
        return runForge("release delete", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecuteReleaseDelete(ctx, a, tag)) {
                return e;
            }
            cmd.out() << Sprintf("✓ Release %s deleted\n", tag);
            return {};
        });
    };
    return c;
}

std::unique_ptr<Command> releaseDownload() {
    struct Opts {
        std::string asset;
        std::string output;
        bool clobber = false;
    };
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "download <tag>";
    c->shortHelp = "Download release assets";
    c->longHelp = longHelpText("Download one asset of a release.",
                               {"--asset names the asset and is required.",
                                "--output (-o) is the destination path here, not the output format; "
                                "without it the asset is saved under its base name in the current directory; "
                                "a directory there receives it under that name.",
                                "An existing file is replaced only with --clobber."},
                               {"zil release view", "zil release list"});
    c->example =
        "  zil release download v1.2.0 --asset app.tar.gz\n"
        "  zil release download v1.2.0 -a app.tar.gz -o /tmp/app.tar.gz";
    c->args = ExactArgs(1);
    c->flags().addString(&o->asset, "asset", 'a', "", "asset name to download");
    c->flags().addString(&o->output, "output", 'o', "", "output path (default: current directory)");
    c->flags().addBool(&o->clobber, "clobber", 0, false, "replace a file of the same name");
    c->run = [o](Command& cmd, const Args& args) -> Error {
        // The flag is checked by value, so an explicitly empty --asset is refused just like a
        // missing one.
        if (o->asset.empty()) {
            return errors::ErrRequired("--asset flag");
        }
        std::string tag = args[0];
        // The final path is worked out before connecting, and the same dest is then used for the
        // existence check, the download and the success message, so all three speak of one file.
        auto chosen = executor::AssetDestination(o->asset, o->output);
        if (!chosen) {
            // The hint to use --output is added only when the user gave none, that is, when the
            // path had to come from the asset name. If --output itself was the trouble, the
            // executor's error is returned unchanged.
            return o->output.empty() ? Errorf("%v; name the file with --output", chosen.error()) : chosen.error();
        }
        std::string dest = *chosen;
        // Without --clobber a taken path ends the command here, before any connection is made.
        // With it, PathTaken is not even called.
        if (!o->clobber && executor::PathTaken(dest)) {
            return Errorf("%s already exists; use --clobber to replace it", dest);
        }
        return runForge("release download", true, [&](const Context& ctx, app::App& a) -> Error {
            if (Error e = executor::ExecuteReleaseDownload(ctx, a, tag, o->asset, dest)) {
                return e;
            }
            cmd.out() << Sprintf("✓ Downloaded %s to %s\n", o->asset, dest);
            return {};
        });
    };
    return c;
}

}  // namespace

void addReleaseCommands(Command& root) {
    auto rel = newGroupCommand("release", "Manage releases",
                               longHelpText("Work with the releases of the current repository: list, view, create, "
                                            "download assets and delete.",
                                            {"Releases are named by their tag."}, {"zil repo", "zil ci"}));
    rel->example = "  zil release list\n  zil release view v1.2.0";
    // The callback receives the group as g and captures nothing. That matters because rel is moved
    // into root below, so a captured reference to the local pointer would no longer be usable.
    rel->addLater([](Command& g) {
        g.add(releaseList());
        g.add(releaseView());
        g.add(releaseCreate());
        g.add(releaseDelete());
        g.add(releaseDownload());
    });
    root.add(std::move(rel));
}

}  // namespace zil::cli
