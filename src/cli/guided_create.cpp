/*
 * Runs the question-and-answer versions of creating a pull request, an issue and a release. Each
 * flow collects its answers into an options struct, prints a summary, asks for a final yes and
 * only then enters runForge to do the creation. Until that point a failed prompt or a refusal ends
 * the flow with nothing created. Small helpers wrap the prompts so that their failures read alike,
 * and two Git lookups supply default branch names from the local repository.
 */
#include "cli/guided_create.hpp"

#include <chrono>

#include "app/app.hpp"
#include "cli/resource_common.hpp"
#include "config/normalize_host.hpp"
#include "executor/issue.hpp"
#include "executor/pr.hpp"
#include "executor/release.hpp"
#include "flags/global_options.hpp"
#include "util/format.hpp"
#include "util/process.hpp"
#include "util/prompt.hpp"

namespace zil::cli {
namespace {

// Asks for one line and returns it with surrounding whitespace removed. The required flag only
// decides whether a validator is attached to the prompt; def is offered either way.
Result<std::string> askLine(const std::string& message, const std::string& def, bool required) {
    InputOptions q;
    q.message = message;
    q.defaultValue = def;
    if (required) {
        q.validate = RequiredValidator();
    }
    auto r = PromptInput(q);
    if (!r) {
        return Wrapf("prompt cancelled: %w", r.error());
    }
    return std::string(config::trimSpace(*r));
}

// Unlike askLine, the answer is returned untrimmed, so the layout of a description or release
// notes is kept. Callers expecting a list pass the result on to splitCommaAnswer, which trims the
// items.
Result<std::string> askText(const std::string& message) {
    auto r = PromptMultiline(message, nullptr);
    if (!r) {
        return Wrapf("prompt cancelled: %w", r.error());
    }
    return *r;
}

// The Result has two layers: testing it tells whether the prompt worked, and dereferencing it
// gives the yes or no. Callers must check both, since a "no" is a successful result.
Result<bool> askYesNo(const std::string& message, bool def) {
    auto r = PromptConfirm(message, def);
    if (!r) {
        return Wrapf("prompt cancelled: %w", r.error());
    }
    return *r;
}

std::string joinComma(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        // The separator depends on the text so far, not on an index: for bug and ui, the first
        // pass adds "bug" and the second ", ui", giving "bug, ui".
        out += (out.empty() ? "" : ", ") + s;
    }
    return out;
}

// Runs git with the given arguments and returns its trimmed standard output. Arguments are passed
// as a list, so a branch or remote name needs no quoting.
Result<std::string> gitOutput(std::vector<std::string> args) {
    ProcessOptions opts;
    opts.argv = {"git"};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    // The ten-second limit keeps a stuck git from holding up the prompts, as these lookups only
    // supply defaults.
    auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), opts);
    if (!r) {
        return r.error();
    }
    // A process that ran but exited non-zero still gives a valid Result, so the exit code has to
    // be turned into an error separately.
    if (r->exitCode != 0) {
        return Errorf("exit status %d", r->exitCode);
    }
    return std::string(config::trimSpace(r->out));
}

}  // namespace

std::vector<std::string> splitCommaAnswer(std::string_view answer) {
    std::vector<std::string> items;
    // A blank answer must give an empty list. Without this check the loop below would return one
    // empty string, which would then count as a label or reviewer.
    if (config::trimSpace(answer).empty()) {
        return items;
    }
    size_t pos = 0;
    for (;;) {
        auto comma = answer.find(',', pos);
        // Items are trimmed but empty ones are kept: "bug, ui" gives bug and ui, while "bug,,ui"
        // gives three items with an empty one in the middle. The npos case takes the rest of the
        // answer as the last item.
        items.emplace_back(
            config::trimSpace(answer.substr(pos, comma == std::string_view::npos ? comma : comma - pos)));
        if (comma == std::string_view::npos) {
            break;
        }
        // After a trailing comma pos equals the length of the answer, which substr still accepts,
        // so the last item is empty.
        pos = comma + 1;
    }
    return items;
}

// On a detached HEAD symbolic-ref fails, and the result is an empty string, as it is for any other
// git failure. The caller then simply has no default to offer.
std::string currentGitBranch() {
    auto branch = gitOutput({"symbolic-ref", "--quiet", "--short", "HEAD"});
    return branch ? *branch : std::string();
}

std::string remoteDefaultBranch(const std::string& remote) {
    auto ref = gitOutput({"symbolic-ref", "--quiet", "--short", "refs/remotes/" + remote + "/HEAD"});
    // The short form of the ref starts with the remote's name, which is cut off along with the
    // slash: for origin, "origin/release/2" becomes "release/2". Only that prefix goes, so slashes
    // within the branch name survive. Anything else yields an empty string.
    if (!ref || !ref->starts_with(remote + "/")) {
        return {};
    }
    return ref->substr(remote.size() + 1);
}

Error performPRCreateInteractive(Command& cmd) {
    auto& out = cmd.out();
    // Flushed so that the heading is on screen before the first prompt takes over the terminal.
    out << "Creating a new pull request\n\n" << std::flush;
    models::PRCreateOptions opts;
    auto title = askLine("PR title:", "", true);
    if (!title) {
        return title.error();
    }
    opts.Title = *title;
    auto body = askText("PR description (optional):");
    if (!body) {
        return body.error();
    }
    opts.Body = *body;
    // The remote's default branch as Git recorded it at clone time costs no request.
    const std::string remote = flags::Global().remote.empty() ? "origin" : flags::Global().remote;
    std::string base = remoteDefaultBranch(remote);
    // Falls back to main when Git has no recorded default for the remote.
    auto target = askLine("Target branch (base):", base.empty() ? "main" : base, false);
    if (!target) {
        return target.error();
    }
    opts.TargetBranch = *target;
    auto source = askLine("Source branch (head):", currentGitBranch(), true);
    if (!source) {
        return source.error();
    }
    opts.SourceBranch = *source;
    auto draft = askYesNo("Create as draft?", false);
    if (!draft) {
        return draft.error();
    }
    opts.IsDraft = *draft;
    auto labels = askText("Labels (comma-separated, optional):");
    if (!labels) {
        return labels.error();
    }
    opts.Labels = splitCommaAnswer(*labels);
    auto reviewers = askText("Reviewers (comma-separated, optional):");
    if (!reviewers) {
        return reviewers.error();
    }
    opts.Reviewers = splitCommaAnswer(*reviewers);

    out << "\nPR Details:\n"
        << "  Title: " << opts.Title << "\n"
        << "  Branch: " << opts.SourceBranch << " → " << opts.TargetBranch << "\n";
    if (opts.IsDraft) {
        out << "  Draft: yes\n";
    }
    if (!opts.Labels.empty()) {
        out << "  Labels: " << joinComma(opts.Labels) << "\n";
    }
    if (!opts.Reviewers.empty()) {
        out << "  Reviewers: " << joinComma(opts.Reviewers) << "\n";
    }
    out << std::flush;
    auto go = askYesNo("Create this pull request?", true);
    if (!go) {
        return go.error();
    }
    // Declining is a normal outcome and returns success, unlike a prompt that failed, which
    // returns its error above.
    if (!*go) {
        out << "Cancelled.\n";
        return {};
    }
    // The app is first needed here, after all the questions. The callback borrows opts and out by
    // reference, so it has to finish before this function returns.
    return runForge("pr create", true, [&](const Context& ctx, app::App& a) -> Error {
        auto pr = executor::ExecutePRCreate(ctx, a, opts);
        if (!pr) {
            return pr.error();
        }
        out << "\n✓ Pull request created: " << pr->URL << "\n";
        return {};
    });
}

Error performIssueCreateInteractive(Command& cmd) {
    auto& out = cmd.out();
    out << "Creating a new issue\n\n" << std::flush;
    auto title = askLine("Issue title:", "", true);
    if (!title) {
        return title.error();
    }
    auto body = askText("Issue description (optional):");
    if (!body) {
        return body.error();
    }
    auto labels = askText("Labels (comma-separated, optional):");
    if (!labels) {
        return labels.error();
    }
    // The fields are filled by position, so this line depends on the order in which the struct
    // declares them; the last two are left empty because the flow doesn't ask for them.
    models::IssueCreateOptions opts{*title, *body, splitCommaAnswer(*labels), {}, ""};
    out << "\nIssue Details:\n  Title: " << opts.Title << "\n";
    if (!opts.Labels.empty()) {
        out << "  Labels: " << joinComma(opts.Labels) << "\n";
    }
    out << std::flush;
    auto go = askYesNo("Create this issue?", true);
    if (!go) {
        return go.error();
    }
    if (!*go) {
        out << "Cancelled.\n";
        return {};
    }
    return runForge("issue create", true, [&](const Context& ctx, app::App& a) -> Error {
        auto issue = executor::ExecuteIssueCreate(ctx, a, opts);
        if (!issue) {
            return issue.error();
        }
        out << "\n✓ Issue created: " << issue->URL << "\n";
        return {};
    });
}

Error performReleaseCreateInteractive(Command& cmd, const std::string& tag) {
    auto& out = cmd.out();
    out << "Creating release " << tag << "\n\n" << std::flush;
    models::ReleaseCreateOptions opts;
    opts.TagName = tag;
    // The tag doubles as the suggested title, so accepting the default for v1.2.0 names the
    // release v1.2.0.
    auto title = askLine("Release title:", tag, true);
    if (!title) {
        return title.error();
    }
    opts.Name = *title;
    auto notes = askText("Release notes (optional):");
    if (!notes) {
        return notes.error();
    }
    opts.Body = *notes;
    auto pre = askYesNo("Is this a prerelease?", false);
    if (!pre) {
        return pre.error();
    }
    opts.IsPrerelease = *pre;
    auto draft = askYesNo("Create as draft?", false);
    if (!draft) {
        return draft.error();
    }
    opts.IsDraft = *draft;
    // The tag is shown again beside the title because the two may now differ, and this is the last
    // look before the final question.
    out << "\nRelease Details:\n  Tag: " << opts.TagName << "\n  Title: " << opts.Name << "\n";
    if (opts.IsPrerelease) {
        out << "  Prerelease: yes\n";
    }
    if (opts.IsDraft) {
        out << "  Draft: yes\n";
    }
    out << std::flush;
    auto go = askYesNo("Create this release?", true);
    if (!go) {
        return go.error();
    }
    if (!*go) {
        out << "Cancelled.\n";
        return {};
    }
    return runForge("release create", true, [&](const Context& ctx, app::App& a) -> Error {
        auto rel = executor::ExecuteReleaseCreate(ctx, a, opts);
        if (!rel) {
            return rel.error();
        }
        out << "\n✓ Release created: " << rel->URL << "\n";
        return {};
    });
}

}  // namespace zil::cli
