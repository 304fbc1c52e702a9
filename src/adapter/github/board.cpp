/*
 * Turns board operations into gh project command lines and gh's JSON output into models. A method
 * builds an argument list and passes it through run, which makes a new runner for each call; the
 * output then goes to a cliwrapper parser, except where only success matters. Failures from run
 * arrive already labelled, so callers return them as they are and add their own text only to parse
 * failures. MoveItem alone chains several runs, because its edit needs IDs that the earlier ones
 * look up. The members are set in the constructor and only read or copied afterwards.
 */
#include "adapter/github/board.hpp"

#include <utility>

#include "cliwrapper/projects.hpp"
#include "cliwrapper/runner.hpp"
#include "cliwrapper/wrapper.hpp"
#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "util/format.hpp"

namespace zil::adapter::github {
namespace {

using config::trimSpace;

// gh's owner: the given one, or the signed-in user.
std::string ownerArg(std::string_view owner) {
    // An owner made only of spaces counts as not given: "  " becomes "@me", while " acme " becomes
    // "acme".
    auto o = trimSpace(owner);
    return o.empty() ? "@me" : std::string(o);
}

// The first two segments of url's path ("https://github.com/o/r/issues/1" → o, r); empty when
// there are fewer.
std::pair<std::string, std::string> ownerRepoOf(std::string_view url) {
    // Without "://" the whole text is taken as the path, so "o/r" also yields o and r.
    std::string_view path = url;
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        auto slash = path.find('/');
        // A URL that ends at its host has no path, which leads to the empty pair below.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    // The query and fragment go first, so that a slash inside them cannot be taken for a segment
    // boundary: "/o?x=a/b" becomes "/o" and yields nothing.
    path = path.substr(0, path.find_first_of("?#"));
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    auto first = path.find('/');
    if (first == std::string_view::npos) {
        return {};
    }
    std::string_view rest = path.substr(first + 1);
    // Whatever follows the second segment is dropped: "o/r/issues/1" splits into "o" and
    // "r/issues/1", and the latter is cut to "r". With "o/" the repo is empty but the owner is
    // kept.
    return {std::string(path.substr(0, first)), std::string(rest.substr(0, rest.find('/')))};
}

// Takes the project by value so that its strings can be moved out; callers give up their copy.
models::Board boardOf(cliwrapper::GHProject p) {
    models::Board b;
    b.ID = std::move(p.ID);
    b.Number = p.Number;
    b.Name = std::move(p.Title);
    b.URL = std::move(p.URL);
    b.Platform = models::PlatformGitHub;
    return b;
}

}  // namespace

Error wrapGitHubBoardCLIError(std::string_view label, const Error& err) {
    // The scope problem is recognised only by this wording in the error's text, so a change in
    // gh's message would lose the advice but still report the failure.
    if (err.text().find("required scopes") != std::string::npos) {
        return Errorf("%s failed: %w. Run 'gh auth refresh -s project' to grant project scope", label, err);
    }
    return Errorf("%s failed: %w", label, err);
}

BoardService::BoardService(std::string host, Secret token, cliwrapper::CLIRunnerFactory newRunner)
    : host_(std::move(host)), token_(std::move(token)), newRunner_(std::move(newRunner)) {
    // run calls the factory without checking it, so it must be filled in here.
    if (!newRunner_) {
        newRunner_ = cliwrapper::NewCLIRunner;
    }
}

// The one path to gh for this class. It checks that gh can be run, sets the environment, executes,
// and sorts failures into missing project commands and everything else. The label only names the
// operation in error text and does not reach gh.
Result<std::string> BoardService::run(const Context& ctx, std::string_view label,
                                      const std::vector<std::string>& args) {
    auto runner = newRunner_("gh");
    if (!runner || !runner->IsAvailable()) {
        return NewError("gh CLI is required for GitHub board commands");
    }
    auto env = cliwrapper::GHEnvironment(host_, token_);
    if (!env.empty()) {
        runner->SetEnv(std::move(env));
    }
    auto out = runner->Execute(ctx, args);
    if (!out) {
        // Tested before the general wrapping, so that a gh without project commands gets its own
        // error instead of a labelled failure. The same runner is handed on for building that
        // error.
        if (cliwrapper::LacksProjectCommands(out.error())) {
            return cliwrapper::ProjectCommandsMissing(ctx, *runner);
        }
        return wrapGitHubBoardCLIError(label, out.error());
    }
    return out;
}

Result<std::vector<models::Board>> BoardService::List(const Context& ctx, std::string_view owner, std::string_view,
                                                      const models::BoardListOptions& opts) {
    std::vector<std::string> args{"project", "list", "--owner", ownerArg(owner), "--format", "json"};
    // A limit of zero or less is left out, which leaves the number of results to gh's default.
    if (opts.Limit > 0) {
        args.insert(args.end(), {"--limit", std::to_string(opts.Limit)});
    }
    auto out = run(ctx, "board list", args);
    if (!out) {
        return out.error();
    }
    auto projects = cliwrapper::ParseGHProjects(std::move(*out));
    if (!projects) {
        return Wrapf("failed to parse GitHub boards: %w", projects.error());
    }
    std::vector<models::Board> boards;
    for (auto& p : *projects) {
        boards.push_back(boardOf(std::move(p)));
    }
    return boards;
}

// The repo argument is unused, since owner and board ID are enough to address a project. MoveItem
// also calls this to learn the project's ID.
Result<models::Board> BoardService::Get(const Context& ctx, std::string_view owner, std::string_view,
                                        std::string_view boardID) {
    auto out = run(ctx, "board view",
                   {"project", "view", std::string(boardID), "--owner", ownerArg(owner), "--format", "json"});
    if (!out) {
        return out.error();
    }
    auto project = cliwrapper::ParseGHProject(std::move(*out));
    if (!project) {
        return Wrapf("failed to parse GitHub board: %w", project.error());
    }
    return boardOf(std::move(*project));
}

Result<std::vector<models::BoardItem>> BoardService::Items(const Context& ctx, std::string_view owner, std::string_view,
                                                           std::string_view boardID,
                                                           const models::BoardItemListOptions& opts) {
    std::vector<std::string> args{"project",  "item-list", std::string(boardID), "--owner", ownerArg(owner),
                                  "--format", "json"};
    if (opts.Limit > 0) {
        args.insert(args.end(), {"--limit", std::to_string(opts.Limit)});
    }
    // Trimming serves only the test for a blank query; a query with content is passed on exactly
    // as given.
    if (!trimSpace(opts.Query).empty()) {
        args.insert(args.end(), {"--query", opts.Query});
    }
    auto out = run(ctx, "board items", args);
    if (!out) {
        return out.error();
    }
    auto parsed = cliwrapper::ParseGHProjectItems(std::move(*out), cliwrapper::GHListShape::Array);
    if (!parsed) {
        return Wrapf("failed to parse GitHub board items: %w", parsed.error());
    }
    std::vector<models::BoardItem> items;
    for (auto& p : *parsed) {
        models::BoardItem item;
        item.ID = std::move(p.ID);
        item.Title = std::move(p.Title);
        item.URL = std::move(p.URL);
        item.Status = std::move(p.Status);
        item.Number = p.Number;
        item.ContentType = std::move(p.Type);
        // Reads item.URL because p.URL has been moved from by now. An item without a URL gets an
        // empty owner and repo.
        std::tie(item.Owner, item.Repo) = ownerRepoOf(item.URL);
        item.Platform = models::PlatformGitHub;
        items.push_back(std::move(item));
    }
    return items;
}

Error BoardService::AddIssue(const Context& ctx, std::string_view owner, std::string_view repo,
                             std::string_view boardID, int64_t issueNumber) {
    if (trimSpace(owner).empty() || trimSpace(repo).empty()) {
        return NewError("owner and repo are required");
    }
    const std::string url = Sprintf("https://%s/%s/%s/issues/%d", host_, owner, repo, issueNumber);
    auto out = run(ctx, "board add-issue",
                   {"project", "item-add", std::string(boardID), "--owner", ownerArg(owner), "--url", url});
    return out ? Error() : out.error();
}

// Works in three gh runs: view the project, list its fields, edit the item. Only the last one
// writes, so an unknown board, field or status leaves the item unchanged.
Error BoardService::MoveItem(const Context& ctx, std::string_view owner, std::string_view repo,
                             std::string_view boardID, std::string_view itemID, const models::BoardMoveOptions& opts) {
    const auto status = trimSpace(opts.Status);
    if (status.empty()) {
        return NewError("status is required");
    }
    // item-edit wants the project's ID, not the board ID the caller passed, so the project is
    // fetched first.
    auto board = Get(ctx, owner, repo, boardID);
    if (!board) {
        return board.error();
    }
    auto out = run(ctx, "board field-list",
                   {"project", "field-list", std::string(boardID), "--owner", ownerArg(owner), "--format", "json"});
    if (!out) {
        return out.error();
    }
    auto fields = cliwrapper::ParseGHProjectFields(std::move(*out), cliwrapper::GHListShape::Array);
    if (!fields) {
        return Wrapf("failed to parse GitHub board fields: %w", fields.error());
    }
    const auto* field = cliwrapper::FindStatusField(*fields);
    if (field == nullptr) {
        return NewError("GitHub project status field not found");
    }
    // Translates the status name into an option of the field, since the edit below takes option
    // IDs rather than names.
    const auto* option = cliwrapper::FindOption(*field, status);
    if (option == nullptr) {
        return Errorf("status %q not found in GitHub project status field", status);
    }
    auto edited = run(ctx, "board move",
                      {"project", "item-edit", "--id", std::string(itemID), "--project-id", board->ID, "--field-id",
                       field->ID, "--single-select-option-id", option->ID});
    return edited ? Error() : edited.error();
}

}  // namespace zil::adapter::github
