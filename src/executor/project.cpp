/*
 * Carries out GitHub project commands by running gh and parsing its JSON output. Public operations
 * build an argument list and pass it to runProject, which prepares a runner through projectRunner,
 * executes it and translates failures. Moving an item combines several runs, because gh edits
 * items by ids that must first be looked up from the project number and the status name.
 * ExecuteProjectNext builds on the listing and the move. No state is kept between calls, so each
 * gh run gets a new runner and reads the token again.
 */
#include "executor/project.hpp"

#include <utility>

#include "app/app.hpp"
#include "cliwrapper/projects.hpp"
#include "cliwrapper/runner.hpp"
#include "cliwrapper/wrapper.hpp"
#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "errors/zil_error.hpp"
#include "executor/board.hpp"
#include "executor/deps.hpp"
#include "models/platform.hpp"
#include "util/format.hpp"

namespace zil::executor {
namespace {

using config::trimSpace;

// A failed gh run under label, with the advice to grant the project scope where gh asked for it.
Error wrapProjectCLIError(std::string_view label, const Error& err) {
    // The scope problem is recognised by gh's wording alone. If the phrase is absent, the failure
    // is still reported, just without the advice.
    if (err.text().find("required scopes") != std::string::npos) {
        return Errorf("%s failed: %w. Run 'gh auth refresh -s project' to grant project scope", label, err);
    }
    return Errorf("%s failed: %w", label, err);
}

// gh reads "@me" as the signed-in user. Blank includes whitespace: "  " gives "@me", and " octo "
// gives "octo".
std::string ownerArg(const std::string& owner) {
    auto o = trimSpace(owner);
    return o.empty() ? "@me" : std::string(o);
}

// gh for the App's GitHub host, with the host and the stored token in its environment.
Result<std::unique_ptr<cliwrapper::CLIRunner>> projectRunner(app::App& app) {
    // Checked before a runner is made, so gh is not started for an App on another platform.
    if (app.GetPlatform() != models::PlatformGitHub) {
        return Error(errors::ZILError(errors::ErrorTypeGeneral,
                                      Sprintf("%s is not supported", "project commands outside GitHub")));
    }
    // A factory set in Deps() takes precedence over the real one. The conditional may yield a
    // temporary, which the const reference keeps alive until the function ends.
    const auto& factory = Deps().newCLIRunner ? Deps().newCLIRunner : cliwrapper::NewCLIRunner;
    auto runner = factory("gh");
    if (!runner || !runner->IsAvailable()) {
        return NewError("gh CLI is required for project commands");
    }
    Secret token;
    if (const auto* auth = app.GetAuth(); auth != nullptr) {
        // A failed or empty lookup is not an error here: token stays at its default and gh is
        // still run.
        if (auto stored = auth->GetToken(app.GetHost()); stored && !stored->empty()) {
            token = Secret(std::move(*stored));
        }
    }
    auto env = cliwrapper::GHEnvironment(trimSpace(app.GetHost()), token);
    if (!env.empty()) {
        runner->SetEnv(std::move(env));
    }
    return runner;
}

// Shared route of all gh runs in these operations. label, such as "project board", only serves the
// error text; args start after the program name.
Result<std::string> runProject(const Context& ctx, app::App& app, std::string_view label,
                               const std::vector<std::string>& args) {
    auto runner = projectRunner(app);
    if (!runner) {
        return runner.error();
    }
    auto out = (*runner)->Execute(ctx, args);
    if (!out) {
        // Tested before the general wrapping, so that a gh without project commands gets its own
        // explanation rather than "project board failed". The runner is still needed to produce
        // it.
        if (cliwrapper::LacksProjectCommands(out.error())) {
            return cliwrapper::ProjectCommandsMissing(ctx, **runner);
        }
        return wrapProjectCLIError(label, out.error());
    }
    return out;
}

// Lists the project's fields with their ids, which ExecuteProjectMove needs to address the status
// field and its option.
Result<std::vector<cliwrapper::GHProjectField>> projectFields(const Context& ctx, app::App& app,
                                                              const std::string& owner, int64_t number) {
    auto out =
        runProject(ctx, app, "project field-list",
                   {"project", "field-list", std::to_string(number), "--owner", ownerArg(owner), "--format", "json"});
    if (!out) {
        return out.error();
    }
    auto fields = cliwrapper::ParseGHProjectFields(std::move(*out), cliwrapper::GHListShape::Tolerant);
    if (!fields) {
        // Separates output of an unexpected structure from output that could not be parsed; only
        // the latter carries the parser's error along.
        if (Is<cliwrapper::UnexpectedShapeError>(fields.error())) {
            return NewError("unexpected project fields output shape");
        }
        return Wrapf("failed to parse project fields output: %w", fields.error());
    }
    return fields;
}

}  // namespace

Result<ProjectBoard> ExecuteProjectBoard(const Context& ctx, app::App& app, const std::string& owner, int64_t number) {
    auto out = runProject(ctx, app, "project board",
                          {"project", "view", std::to_string(number), "--owner", ownerArg(owner), "--format", "json"});
    if (!out) {
        return out.error();
    }
    auto project = cliwrapper::ParseGHProject(std::move(*out));
    if (!project) {
        return Wrapf("failed to parse project board output: %w", project.error());
    }
    ProjectBoard board{project->ID, project->Number, project->Title, project->URL};
    // Output without a usable number leaves 0, so the number that was asked for is filled in.
    if (board.Number == 0) {
        board.Number = number;
    }
    return board;
}

Result<std::vector<ProjectItem>> ExecuteProjectItems(const Context& ctx, app::App& app, const std::string& owner,
                                                     int64_t number, int64_t limit, const std::string& query) {
    std::vector<std::string> args{"project",  "item-list", std::to_string(number), "--owner", ownerArg(owner),
                                  "--format", "json"};
    // A limit of zero or less omits the flag, which leaves the count to gh's own default rather
    // than meaning "everything".
    if (limit > 0) {
        args.insert(args.end(), {"--limit", std::to_string(limit)});
    }
    // Trimming only decides whether there is a query; the text itself is passed unchanged.
    if (!trimSpace(query).empty()) {
        args.insert(args.end(), {"--query", query});
    }
    auto out = runProject(ctx, app, "project items", args);
    if (!out) {
        return out.error();
    }
    auto parsed = cliwrapper::ParseGHProjectItems(std::move(*out), cliwrapper::GHListShape::Tolerant);
    if (!parsed) {
        if (Is<cliwrapper::UnexpectedShapeError>(parsed.error())) {
            return NewError("unexpected project items output shape");
        }
        return Wrapf("failed to parse project items output: %w", parsed.error());
    }
    std::vector<ProjectItem> items;
    // parsed is not used afterwards, so its strings are moved rather than copied.
    for (auto& p : *parsed) {
        items.push_back(ProjectItem{std::move(p.ID), std::move(p.Title), std::move(p.URL), std::move(p.Status),
                                    p.Number, std::move(p.Type)});
    }
    return items;
}

Error ExecuteProjectAddIssue(const Context& ctx, app::App& app, const std::string& owner, int64_t number,
                             int64_t issueNumber) {
    // Without both parts the URL below would not name an issue, so this fails before gh is
    // started.
    if (app.GetOwner().empty() || app.GetRepo().empty()) {
        return NewError("current repository could not be determined");
    }
    const std::string url =
        Sprintf("https://%s/%s/%s/issues/%d", app.GetHost(), app.GetOwner(), app.GetRepo(), issueNumber);
    auto out = runProject(ctx, app, "project add-issue",
                          {"project", "item-add", std::to_string(number), "--owner", ownerArg(owner), "--url", url});
    return out ? Error() : out.error();
}

// Takes three gh runs in order: view for the project id, field-list for the field and option ids,
// then item-edit. The first two only read, so a failure there leaves the item unmoved.
Error ExecuteProjectMove(const Context& ctx, app::App& app, const std::string& owner, int64_t number,
                         const std::string& itemID, const std::string& status) {
    const auto id = trimSpace(itemID);
    // Both texts are checked before the first gh run, so blank input costs no request.
    if (id.empty()) {
        return NewError("item id is required");
    }
    const auto wanted = trimSpace(status);
    if (wanted.empty()) {
        return NewError("status is required");
    }
    auto board = ExecuteProjectBoard(ctx, app, owner, number);
    if (!board) {
        return board.error();
    }
    auto fields = projectFields(ctx, app, owner, number);
    if (!fields) {
        return fields.error();
    }
    const auto* field = cliwrapper::FindStatusField(*fields);
    if (field == nullptr) {
        return NewError("project status field not found");
    }
    // The status must match an option the project already has; none is created.
    const auto* option = cliwrapper::FindOption(*field, wanted);
    if (option == nullptr) {
        return Errorf("status %q not found in project status field", wanted);
    }
    // item-edit wants ids throughout, hence board->ID instead of number and option->ID instead of
    // the status name.
    auto out = runProject(ctx, app, "project move",
                          {"project", "item-edit", "--id", std::string(id), "--project-id", board->ID, "--field-id",
                           field->ID, "--single-select-option-id", option->ID});
    return out ? Error() : out.error();
}

// Picks the first item in the order gh returned; no sorting is done here. limit bounds the
// listing, not the number of results.
Result<ProjectItem> ExecuteProjectNext(const Context& ctx, app::App& app, const std::string& owner, int64_t number,
                                       int64_t limit, const std::string& query, const std::string& moveTo) {
    const std::string q = trimSpace(query).empty() ? std::string(kDefaultBoardNextQuery) : query;
    auto items = ExecuteProjectItems(ctx, app, owner, number, limit, q);
    if (!items) {
        return items.error();
    }
    if (items->empty()) {
        return NewError("no matching project items found");
    }
    ProjectItem item = std::move(items->front());
    if (!trimSpace(moveTo).empty()) {
        // If the move fails the chosen item is not returned, only the error.
        if (Error err = ExecuteProjectMove(ctx, app, owner, number, item.ID, moveTo)) {
            return err;
        }
        // The item was read before the move and still holds the old status, so it is updated here
        // instead of being listed again.
        item.Status = moveTo;
    }
    return item;
}

}  // namespace zil::executor
