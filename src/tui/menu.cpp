/*
 * Builds the text menus of the UI as plain data and keeps track of which one is open. A table maps
 * state names to builder functions; a Router asks its catalog for a menu by name, makes it current
 * and puts the previous one on a history stack, so going back pops that stack instead of
 * rebuilding anything. A selection travels the other way: each item is turned into one display
 * string, and the same function later matches the chosen string to its item. State names tie the
 * parts together, so a name must be spelled alike in the builder, the table and the list of
 * navigation IDs.
 */
#include "tui/menu.hpp"

#include <utility>

namespace zil::tui {
namespace {

// ---- the catalog: one function per menu, items in the order they are shown ----

Menu buildMainMenu() {
    // The root menu, which the Router constructor loads before any navigation. It has no "back"
    // item because the history is empty here and GoBack would do nothing; it offers "exit" under q
    // instead. Each item lists its ID, label, description, action and shortcut, in that order. The
    // values are positional strings, so swapping two of them still compiles.
    return {"main",
            "ZIL",
            {
                {"dashboard", "Dashboard", "Current repository, authentication, status, and quick actions.", "navigate",
                 "1"},
                {"work", "Work", "Pull requests, issues, and boards for day-to-day project work.", "navigate", "2"},
                {"repository", "Repository", "Repository details, browsing, labels, and organization resources.",
                 "navigate", "3"},
                {"delivery", "Delivery", "CI/CD and release workflows for shipping changes.", "navigate", "4"},
                {"auth", "Account & Auth", "Authentication, accounts, Git HTTPS credentials, and SSH key setup.",
                 "navigate", "5"},
                {"more", "More", "Lower-frequency tools such as gists and configuration.", "navigate", "6"},
                {"exit", "Exit",
                 "Exit the TUI application and return to command line. All authentication state remains preserved.",
                 "exit", "q"},
            }};
}

// Mixes actions that other menus also offer: "browse" appears again under Repository and
// "auth_home" under Account & Auth, with the same ID and action in both places. The repository
// details use "repo_view" here, while the Repository Actions menu calls its own entry "view", so
// the two strings are not interchangeable.
Menu buildDashboardMenu() {
    return {"dashboard",
            "Dashboard",
            {
                {"status", "Status",
                 "zil status: Show current repository status, platform detection, and authentication context.",
                 "status", "1"},
                {"auth_home", "Auth Summary",
                 "zil auth status plus recommendations: Show auth storage, accounts, Git HTTPS helper state, and "
                 "recommended next action.",
                 "auth_home", "2"},
                {"repo_view", "Current Repository",
                 "zil repo view: Show details for the currently detected repository.", "repo_view", "3"},
                {"browse", "Browse Repository", "zil browse: Open the current repository in your default browser.",
                 "browse", "4"},
                {"back", "Back", "Return to main menu.", "back", "0"},
            }};
}

// Apart from "back", each item here has the action "navigate", which says that a menu opens but
// not which one. The target comes from the item ID: "pr" goes through StateForItemID to the state
// "pr", which Build then looks up.
Menu buildWorkMenu() {
    return {"work",
            "Work",
            {
                {"pr", "Pull Requests", "zil pr: Review and manage pull requests or merge requests.", "navigate", "1"},
                {"issue", "Issues", "zil issue: Track bugs, tasks, and discussion threads.", "navigate", "2"},
                {"board", "Boards", "zil board: Manage kanban-style issue boards and worker flows.", "navigate", "3"},
                {"back", "Back", "Return to main menu.", "back", "0"},
            }};
}

// "repository" and "repo" are two different states: this menu is the group opened from the main
// menu, and its first item opens "repo", the menu with the repository operations. The menu also
// mixes kinds, since "browse" is an action of its own between items that navigate.
Menu buildRepositoryMenu() {
    return {"repository",
            "Repository",
            {
                {"repo", "Repository Actions", "zil repo: View, list, and create repositories.", "navigate", "1"},
                {"browse", "Browse Repository", "zil browse: Open the current repository in your default browser.",
                 "browse", "2"},
                {"label", "Labels", "zil label: Manage repository labels used by issues and pull requests.", "navigate",
                 "3"},
                {"org", "Organizations", "zil org: List and view organization or group resources where supported.",
                 "navigate", "4"},
                {"back", "Back", "Return to main menu.", "back", "0"},
            }};
}

// The description of a "back" item is fixed text, whereas GoBack follows the history. The two
// agree as long as a menu is opened from the parent its text names, so moving a menu to another
// group means editing its "back" description too.
Menu buildDeliveryMenu() {
    return {"delivery",
            "Delivery",
            {
                {"ci", "CI/CD", "zil ci: Inspect and manage CI/CD pipelines where supported.", "navigate", "1"},
                {"release", "Releases", "zil release: Manage software releases and assets.", "navigate", "2"},
                {"back", "Back", "Return to main menu.", "back", "0"},
            }};
}

// Both targets need an entry in kCatalog as well as in the navigation IDs. With the table entry
// missing, NavigateTo would leave the user on this menu without a message; with the ID missing,
// StateForItemID would answer "main".
Menu buildMoreMenu() {
    return {"more",
            "More",
            {
                {"gist", "Gists", "zil gist: Manage gist or snippet-style resources where supported.", "navigate", "1"},
                {"config", "Settings", "zil config: Get, set, list, and validate zil configuration.", "navigate", "2"},
                {"back", "Back", "Return to main menu.", "back", "0"},
            }};
}

// Nine operations use up the digits 1 to 9 and 0 belongs to "back", so the tenth operation takes
// the letter r. Shortcuts must stay unique within one menu but may repeat between menus.
Menu buildPrMenu() {
    return {"pr",
            "Pull Requests",
            {
                {"list", "List PRs",
                 "zil pr list: List pull requests for the current repository. Shows open PRs by default, can filter by "
                 "state (open/closed/merged). Output includes PR number, title, author, branches, status, and last "
                 "update time.",
                 "list", "1"},
                {"view", "View PR",
                 "zil pr view: View detailed information about a specific pull request. Requires PR number as "
                 "argument. Shows PR title, description, author, branches, status, and metadata.",
                 "view", "2"},
                {"create", "Create PR",
                 "zil pr create: Create a new pull request. Opens editor for title and description. Automatically "
                 "detects source and target branches from current git context.",
                 "create", "3"},
                {"close", "Close PR",
                 "zil pr close: Close an open pull request. Requires PR number as argument. Prevents further merging "
                 "and marks PR as closed.",
                 "close", "4"},
                {"reopen", "Reopen PR",
                 "zil pr reopen: Reopen a closed pull request. Requires PR number as argument. Makes PR available for "
                 "review and merging again.",
                 "reopen", "5"},
                {"merge", "Merge PR",
                 "zil pr merge: Merge a pull request into the target branch. Requires PR number as argument. Supports "
                 "different merge methods depending on platform.",
                 "merge", "6"},
                {"diff", "View PR Diff",
                 "zil pr diff: Show the code changes (diff) for a pull request. Requires PR number as argument. "
                 "Displays added, removed, and modified lines.",
                 "diff", "7"},
                {"comments", "View PR Comments",
                 "zil pr comments: List all comments on a pull request. Requires PR number as argument. Shows review "
                 "comments and general discussion.",
                 "comments", "8"},
                {"comment", "Add Comment",
                 "zil pr comment: Add a new comment to a pull request. Requires PR number as argument. Opens editor "
                 "for comment content.",
                 "comment", "9"},
                {"review", "Request Review",
                 "zil pr request-review: Request code review from specific users or teams. Requires PR number as "
                 "argument. Prompts for reviewer selection.",
                 "review", "r"},
                {"back", "Back", "Return to Work.", "back", "0"},
            }};
}

// Many action strings here, such as "list", "view" and "close", are the same as in the pull
// request menu. An action is therefore meaningful only together with its state, which is why
// CommandExecutor::Execute takes both. Renaming an action here without its dispatcher gives, by
// the contract of Execute, no result and no error.
Menu buildIssueMenu() {
    return {"issue",
            "Issues",
            {
                {"list", "List Issues",
                 "zil issue list: List issues for the current repository. Shows open issues by default, can filter by "
                 "state (open/closed/all). Output includes issue number, title, author, state, and last update time.",
                 "list", "1"},
                {"view", "View Issue",
                 "zil issue view: View detailed information about a specific issue. Requires issue number as argument. "
                 "Shows issue title, description, author, status, and metadata.",
                 "view", "2"},
                {"create", "Create Issue",
                 "zil issue create: Create a new issue in the current repository. Opens editor for title and "
                 "description. Supports assigning labels and assignees during creation.",
                 "create", "3"},
                {"close", "Close Issue",
                 "zil issue close: Close an open issue. Requires issue number as argument. Marks issue as resolved and "
                 "prevents further comments.",
                 "close", "4"},
                {"reopen", "Reopen Issue",
                 "zil issue reopen: Reopen a closed issue. Requires issue number as argument. Makes issue active again "
                 "for further discussion and work.",
                 "reopen", "5"},
                {"comments", "View Comments",
                 "zil issue comments: List all comments on an issue. Requires issue number as argument. Shows "
                 "chronological discussion thread with authors and timestamps.",
                 "comments", "6"},
                {"comment", "Add Comment",
                 "zil issue comment: Add a new comment to an issue. Requires issue number as argument. Opens editor "
                 "for comment content and allows @mentions.",
                 "comment", "7"},
                {"labels", "Set Labels",
                 "zil issue labels: Add or remove labels on an issue. Requires issue number as argument. Prompts for "
                 "label selection from repository's available labels.",
                 "labels", "8"},
                {"assign", "Set Assignees",
                 "zil issue assign: Assign or unassign users to an issue. Requires issue number as argument. Prompts "
                 "for user selection from repository collaborators.",
                 "assign", "9"},
                {"back", "Back", "Return to Work.", "back", "0"},
            }};
}

// The mirror operations carry a prefix because this menu already has a plain "list": "mirror_list"
// and "list" must stay distinct within the state "repo". The underscore form is the internal
// action name, while the command line spelling with spaces appears just in the description.
Menu buildRepoMenu() {
    return {
        "repo",
        "Repository Actions",
        {
            {"view", "View Repo",
             "zil repo view: View detailed information about a repository. Accepts optional owner/repo argument, "
             "defaults to current repository. Shows description, language, stars, forks, issues count, and URL.",
             "view", "1"},
            {"list", "List Repos",
             "zil repo list: List repositories for the authenticated user or specified owner. Shows repository name, "
             "stars count, forks count, primary language, and last update time.",
             "list", "2"},
            {"create", "Create Repo",
             "zil repo create: Create a new repository. Requires repository name as argument. Supports setting "
             "description, visibility (public/private), and initialization options.",
             "create", "3"},
            {"mirror_list", "List Push Mirrors",
             "zil repo mirror list: List configured push mirrors for the current repository on Gitea and Forgejo.",
             "mirror_list", "4"},
            {"mirror_add", "Add Push Mirror",
             "zil repo mirror add: Add a push mirror using a destination URL and stored destination auth when "
             "possible.",
             "mirror_add", "5"},
            {"mirror_remove", "Remove Push Mirror",
             "zil repo mirror remove: Remove a configured push mirror by remote name.", "mirror_remove", "6"},
            {"mirror_sync", "Sync Push Mirrors",
             "zil repo mirror sync: Queue a manual push mirror sync for the current repository.", "mirror_sync", "7"},
            {"back", "Back", "Return to Repository.", "back", "0"},
        }};
}

// "delete" and "download" are told apart by their full action strings and by the shortcuts 4 and
// 5; no abbreviation is matched anywhere in the lookup code.
Menu buildReleaseMenu() {
    return {"release",
            "Releases",
            {
                {"list", "List Releases",
                 "zil release list: List releases for the current repository. Shows published releases by default, can "
                 "include drafts and prereleases. Output includes tag, name, asset count, and publication date.",
                 "list", "1"},
                {"view", "View Release",
                 "zil release view: View detailed information about a release. Requires release tag as argument. Shows "
                 "release notes, assets with download counts, and author information.",
                 "view", "2"},
                {"create", "Create Release",
                 "zil release create: Create a new release. Requires tag name as argument. Opens editor for release "
                 "notes, supports setting release name, draft/prerelease status, and uploading assets.",
                 "create", "3"},
                {"delete", "Delete Release",
                 "zil release delete: Delete an existing release. Requires release tag as argument. Permanently "
                 "removes the release and its assets from the repository.",
                 "delete", "4"},
                {"download", "Download Asset",
                 "zil release download: Download release assets. Requires release tag as argument. Shows list of "
                 "available assets and downloads selected files.",
                 "download", "5"},
                {"back", "Back", "Return to Delivery.", "back", "0"},
            }};
}

// The status check comes first here, so shortcut 1 means "status" and not "list" as in most other
// resource menus. Nothing may assume that a digit stands for the same operation in each menu. The
// dashboard has a "status" action too, and the state is what separates the two.
Menu buildCiMenu() {
    return {
        "ci",
        "CI/CD Pipelines",
        {
            {"status", "CI Status",
             "zil ci status: Check CI/CD status for a branch or reference. Status coverage varies by platform, but "
             "this is the broadest CI action across adapters.",
             "status", "1"},
            {"list", "List Pipelines",
             "zil ci list: List CI/CD pipelines for the repository where the selected platform exposes pipeline "
             "listings.",
             "list", "2"},
            {"view", "View Pipeline",
             "zil ci view: View detailed pipeline information when the current platform exposes individual pipeline "
             "lookups.",
             "view", "3"},
            {"trigger", "Trigger Pipeline",
             "zil ci trigger: Trigger a new pipeline run on platforms that support pipeline creation through zil.",
             "trigger", "4"},
            {"cancel", "Cancel Pipeline",
             "zil ci cancel: Cancel a running pipeline where the current platform supports pipeline cancellation.",
             "cancel", "5"},
            {"retry", "Retry Pipeline",
             "zil ci retry: Retry a failed pipeline on platforms that expose retry support through zil.", "retry", "6"},
            {"logs", "View Logs",
             "zil ci logs: View job or pipeline logs where the current platform exposes log retrieval through zil.",
             "logs", "7"},
            {"back", "Back", "Return to Delivery.", "back", "0"},
        }};
}

// The menu is the same whichever platform is in use: the builder takes no arguments and does not
// look at the connection. Whether a platform supports an operation has to be settled when the
// action runs.
Menu buildGistMenu() {
    return {"gist",
            "Gists",
            {
                {"list", "List Gists",
                 "zil gist list: List gist or snippet-style resources where the selected platform supports them.",
                 "list", "1"},
                {"view", "View Gist",
                 "zil gist view: View gist or snippet details on platforms where gist-style resources are implemented.",
                 "view", "2"},
                {"create", "Create Gist",
                 "zil gist create: Create a gist or snippet on platforms where gist-style resources are supported.",
                 "create", "3"},
                {"delete", "Delete Gist",
                 "zil gist delete: Delete a gist or snippet on platforms where gist-style resources are supported.",
                 "delete", "4"},
                {"back", "Back", "Return to More.", "back", "0"},
            }};
}

// There is no "view" item, so "create" moves up to 2 and "delete" to 3. The shortcut is part of
// the text shown and matched, as in "[2] Create Label", so renumbering an item also changes the
// string that selects it.
Menu buildLabelMenu() {
    return {"label",
            "Labels",
            {
                {"list", "List Labels",
                 "zil label list: List all labels in the current repository. Shows label names, colors, and "
                 "descriptions. Useful for organizing and categorizing issues and pull requests.",
                 "list", "1"},
                {"create", "Create Label",
                 "zil label create: Create a new label in the repository. Requires label name as argument. Supports "
                 "setting custom color and description for the label.",
                 "create", "2"},
                {"delete", "Delete Label",
                 "zil label delete: Delete an existing label from the repository. Requires label name as argument. "
                 "Removes label from all issues and PRs where it was applied.",
                 "delete", "3"},
                {"back", "Back", "Return to Repository.", "back", "0"},
            }};
}

// A read-only menu: it lists and views but has no item that creates or deletes. It hangs under
// Repository, as its "back" text says, although its state name is looked up like that of a
// top-level menu; the table itself is flat and knows no hierarchy.
Menu buildOrgMenu() {
    return {"org",
            "Organizations",
            {
                {"list", "List Orgs",
                 "zil org list: List organization or group-style resources where the current platform exposes them "
                 "through zil.",
                 "list", "1"},
                {"view", "View Org",
                 "zil org view: View detailed information about an organization or group resource. Exact fields vary "
                 "by platform.",
                 "view", "2"},
                {"back", "Back", "Return to Repository.", "back", "0"},
            }};
}

// The deepest menu of the catalog. Reaching it through the items gives the history main, auth,
// auth_advanced, so three calls of GoBack lead to the main menu. Its creating action is named
// "add", not "create" as in the other resource menus.
Menu buildSshkeyMenu() {
    return {"sshkey",
            "SSH Keys",
            {
                {"list", "List SSH Keys",
                 "zil ssh-key list: List all SSH keys associated with your account. Shows key ID, title, and the "
                 "public key content (truncated). Useful for managing access to repositories via SSH.",
                 "list", "1"},
                {"add", "Add SSH Key",
                 "zil ssh-key add: Add a new SSH key to your account. Requires key title and public key content. "
                 "Enables secure, password-free access to repositories when using Git operations over SSH.",
                 "add", "2"},
                {"delete", "Delete SSH Key",
                 "zil ssh-key delete: Delete an SSH key from your account. Requires key ID as argument. Removes the "
                 "key and revokes access for any systems using that key.",
                 "delete", "3"},
                {"back", "Back", "Return to Advanced Auth.", "back", "0"},
            }};
}

// Has both reading and changing operations, plus "worker", which runs a polling loop instead of a
// single request. The ID and action "add_issue" use an underscore where the command line has a
// hyphen; dispatch needs the underscore form.
Menu buildBoardMenu() {
    return {
        "board",
        "Boards",
        {
            {"list", "List Boards",
             "zil board list: List issue boards for the current repository or owner namespace where the provider "
             "supports boards.",
             "list", "1"},
            {"view", "View Board",
             "zil board view: View a board and its lanes. Prompts for a board identifier and shows available "
             "lists/lane names.",
             "view", "2"},
            {"items", "List Board Items",
             "zil board items: List issue-backed cards/items on a board. Output depends on provider board "
             "capabilities.",
             "items", "3"},
            {"add_issue", "Add Issue To Board",
             "zil board add-issue: Add an existing issue to a board when the current provider supports direct board "
             "insertion.",
             "add_issue", "4"},
            {"move", "Move Board Item",
             "zil board move: Move an issue card between board lanes using a target status or list ID, depending on "
             "provider semantics.",
             "move", "5"},
            {"next", "Select Next Item",
             "zil board next: Select the next actionable board item and optionally move it into an in-progress lane.",
             "next", "6"},
            {"worker", "Run Worker",
             "zil worker run: Poll a board for the next actionable ticket and optionally move or resolve it in bounded "
             "iterations.",
             "worker", "7"},
            {"back", "Back", "Return to Work.", "back", "0"},
        }};
}

// The item "auth_advanced" shows why the target comes from the ID: its label is "Advanced Auth"
// and its action is the generic "navigate", so neither names the state to open. The other entries,
// except "back", are actions run from the state "auth".
Menu buildAuthMenu() {
    return {"auth",
            "Account & Auth",
            {
                {"auth_home", "Auth Health",
                 "zil auth status plus recommendations: Show auth storage, accounts, Git HTTPS helper state, and the "
                 "next recommended authentication action.",
                 "auth_home", "1"},
                {"setup", "Setup Auth",
                 "zil auth setup: Guided first-time setup for credential storage, login, Git HTTPS integration, "
                 "account sync, and final diagnostics.",
                 "setup", "2"},
                {"doctor", "Fix Auth",
                 "zil auth doctor: Diagnose selected account, Git helper, credential store, and related authentication "
                 "wiring when auth is not functioning correctly.",
                 "doctor", "3"},
                {"switch", "Switch Account",
                 "zil auth switch: Switch between accounts on the same host and optionally pin a repository-specific "
                 "account.",
                 "switch", "4"},
                {"login", "Add Account",
                 "zil auth login: Add another platform, host, or account after setup. GitHub and GitLab support OAuth; "
                 "other platforms use token or password where supported.",
                 "login", "5"},
                {"logout", "Remove Account",
                 "zil auth logout: Remove stored authentication for a platform, host, account, or all configured auth.",
                 "logout", "6"},
                {"auth_advanced", "Advanced Auth",
                 "zil auth advanced: Open manual storage, Git HTTPS, and SSH key controls that Setup Auth normally "
                 "handles for you.",
                 "navigate", "7"},
                {"back", "Back", "Return to main menu.", "back", "0"},
            }};
}

// Storage actions are prefixed as "storage_status" and "storage_setup" so that they stay distinct
// from "setup_git" here and from the plain "setup" in the parent menu. "sshkey" is the one item
// that opens a further menu; its ID has no hyphen, unlike the command it describes, and must match
// the state name exactly.
Menu buildAuthAdvancedMenu() {
    return {"auth_advanced",
            "Advanced Auth",
            {
                {"accounts", "List Accounts",
                 "zil auth accounts: List all configured accounts across zil storage, native CLIs, and "
                 "environment-backed credentials.",
                 "accounts", "1"},
                {"setup_git", "Set Up Git HTTPS",
                 "zil auth setup-git: Configure regular git clone, fetch, pull, and push over HTTPS to ask zil for "
                 "credentials. Not needed for SSH remotes.",
                 "setup_git", "2"},
                {"sync_git", "Refresh Git Credentials",
                 "zil auth sync-git: Refresh the account regular git push and pull will use after switching accounts "
                 "or when Git uses the wrong account.",
                 "sync_git", "3"},
                {"storage_status", "Credential Storage",
                 "zil auth storage status: Inspect whether zil credentials are stored in plaintext, SSH-encrypted "
                 "storage, or the system keychain.",
                 "storage_status", "4"},
                {"storage_setup", "Change Storage",
                 "zil auth storage setup: Change where zil stores credentials and carry existing credentials into the "
                 "selected storage when possible.",
                 "storage_setup", "5"},
                {"sshkey", "SSH Keys", "zil ssh-key: List, add, and delete SSH keys for account authentication.",
                 "navigate", "6"},
                {"back", "Back", "Return to Account & Auth.", "back", "0"},
            }};
}

// Here "list" shows configuration values and not forge resources, although the action string
// equals the one used for pull requests or issues. Code that decides by the action alone, for
// example whether a forge connection is needed, would mix them up.
Menu buildConfigMenu() {
    return {"config",
            "Settings",
            {
                {"get", "Get Config",
                 "zil config get: Get the value of a specific configuration key. Requires key name as argument. Shows "
                 "the current value, default value, and effective value including environment variables.",
                 "get", "1"},
                {"set", "Set Config",
                 "zil config set: Set the value of a configuration key. Requires key name and value as arguments. "
                 "Updates the configuration file and validates the new value.",
                 "set", "2"},
                {"list", "List Config",
                 "zil config list: List all configuration values. Shows current settings, their default values, and "
                 "whether they've been customized. Helpful for understanding current configuration state.",
                 "list", "3"},
                {"validate", "Validate Config",
                 "zil config validate: Validate the configuration file for syntax errors and logical consistency. "
                 "Checks key-value pairs, data types, and configuration schema compliance.",
                 "validate", "4"},
                {"back", "Back", "Return to More.", "back", "0"},
            }};
}
// Pairs a state name with the function that makes its menu. Holding a function pointer instead of
// a Menu keeps the table constexpr and means a menu's strings and items are created when it is
// asked for.
struct CatalogEntry {
    // A view without ownership; this is valid because the table is filled from string literals,
    // which live as long as the program.
    std::string_view state;
    Menu (*build)();
};

// To add a menu, write its builder, add a row here and, if an item opens it, add its ID to
// kNavigationIDs. The name in the row must equal the first value the builder returns, since
// nothing compares them. Row order sets the order of AllStates. A state entered twice would be
// built from its first row yet listed twice there.
constexpr CatalogEntry kCatalog[] = {
    {"main", buildMainMenu},
    {"dashboard", buildDashboardMenu},
    {"work", buildWorkMenu},
    {"repository", buildRepositoryMenu},
    {"delivery", buildDeliveryMenu},
    {"auth", buildAuthMenu},
    {"auth_advanced", buildAuthAdvancedMenu},
    {"more", buildMoreMenu},
    {"pr", buildPrMenu},
    {"issue", buildIssueMenu},
    {"repo", buildRepoMenu},
    {"release", buildReleaseMenu},
    {"ci", buildCiMenu},
    {"gist", buildGistMenu},
    {"label", buildLabelMenu},
    {"org", buildOrgMenu},
    {"sshkey", buildSshkeyMenu},
    {"board", buildBoardMenu},
    {"config", buildConfigMenu},
};

// Navigation item IDs: each opens the state of the same name.
constexpr std::string_view kNavigationIDs[] = {
    "dashboard", "work", "repository", "delivery", "auth", "more",   "pr",    "issue",         "repo",
    "release",   "ci",   "gist",       "label",    "org",  "sshkey", "board", "auth_advanced", "config",
};

}  // namespace

// A linear search by exact, case-sensitive name, which is enough for a table this small. Each
// successful call returns a new Menu, so the caller may change or move from it without affecting
// later calls; NavigateTo relies on this when it sets Parent.
std::optional<Menu> staticMenuCatalog::Build(std::string_view state) const {
    for (const auto& entry : kCatalog) {
        if (entry.state == state) {
            return entry.build();
        }
    }
    // An unknown or empty name is an ordinary result, not an error. NavigateTo takes it as a
    // request to stay where it is.
    return std::nullopt;
}

// Turns the ID of a "navigate" item into the state to open. The ID "board" gives "board", while
// "browse", which is an action and not a menu, falls through to "main". The result alone cannot
// tell an unknown ID from a wish for the main menu, so the caller should check the item's action
// before navigating.
State staticMenuCatalog::StateForItemID(std::string_view id) const {
    for (auto nav : kNavigationIDs) {
        if (nav == id) {
            return State(nav);
        }
    }
    // "main" is deliberately absent from kNavigationIDs, as no item opens it by ID; looking up
    // "main" still returns "main" through this fallback.
    return "main";
}

// Lists the states of the built-in table in row order, from "main" to "config". It does not ask a
// Router, so states of a custom catalog passed to one do not appear.
const std::vector<State>& AllStates() {
    // The list is built on the first call and then shared. Initialization of a function-local
    // static is thread-safe in C++, and the returned reference stays valid between calls, so
    // callers need no copy.
    static const std::vector<State> states = [] {
        std::vector<State> all;
        for (const auto& entry : kCatalog) {
            all.emplace_back(entry.state);
        }
        return all;
    }();
    return states;
}

// A null catalog selects the built-in one, so catalog_ can be dereferenced afterwards without a
// check. The catalog is shared and const, which lets several routers use the same one.
Router::Router(std::shared_ptr<const MenuCatalog> catalog)
    : catalog_(catalog ? std::move(catalog) : std::make_shared<staticMenuCatalog>()) {
    // The starting menu is set directly and not through NavigateTo, which would push an entry onto
    // the history and give GoBack something to return to. If a custom catalog has no "main",
    // currentMenu_ is not assigned here.
    if (auto main = catalog_->Build("main")) {
        currentMenu_ = std::make_shared<const Menu>(std::move(*main));
    }
}

// Passing null is allowed and gives a router over the built-in catalog, because the constructor
// handles that case.
Router NewRouterWithCatalog(std::shared_ptr<const MenuCatalog> catalog) {
    return Router(std::move(catalog));
}

// Opens a state as a child of the current menu. It does not check that the state is reachable from
// here or differs from the current one: opening "pr" twice stacks it twice, and going to "main"
// adds a level instead of resetting the history.
void Router::NavigateTo(std::string_view state) {
    auto menu = catalog_->Build(state);
    // This check comes before any member is changed, so an unknown state leaves the current menu
    // and the history exactly as they were. The caller gets no signal of it.
    if (!menu) {
        return;
    }
    // Parent has to be set while the menu is still a local, modifiable value, because it is stored
    // as const below. It refers to the same Menu object that goes onto the history. From main
    // through work to pr, the Parent of pr is work and the Parent of work is main.
    menu->Parent = currentMenu_;
    history_.push_back(currentMenu_);
    // Replacing the current menu comes last: the two lines above still need the old pointer. The
    // previous Menu survives because the history now shares ownership of it.
    currentMenu_ = std::make_shared<const Menu>(std::move(*menu));
}

// Returns to the previous menu by history, not by Parent or by the text of the "back" item. The
// very object that was current before comes back, so the catalog is not consulted and the step
// cannot fail on a lookup.
void Router::GoBack() {
    // At the root there is nothing to return to, and calling back() on an empty container would be
    // undefined behavior. Repeated calls at the root therefore change nothing.
    if (history_.empty()) {
        return;
    }
    // The pointer is moved out before the entry is removed, as pop_back destroys the element. With
    // the history main, work and pr current, this makes work current and leaves main on the stack.
    currentMenu_ = std::move(history_.back());
    history_.pop_back();
}

// The single source of an item's display text, used both to show options and to find the chosen
// one. Changing the format here keeps the two in step; formatting labels anywhere else would break
// the match.
std::string optionText(const MenuItem& item) {
    // An empty shortcut would otherwise print as "[] ". A "back" item on 0 is shown without its
    // key, as plain "Back", while the exit item becomes "[q] Exit". Both conditions count: a
    // "back" item on another key, say b, would still show "[b] Back".
    if (item.Shortcut.empty() || (item.Action == "back" && item.Shortcut == "0")) {
        return item.Label;
    }
    return "[" + item.Shortcut + "] " + item.Label;
}

// Gives one string per item in the same order, so index i of the result belongs to menu.Items[i].
// A menu without items gives an empty list.
std::vector<std::string> buildMenuOptions(const Menu& menu) {
    std::vector<std::string> options;
    options.reserve(menu.Items.size());
    for (const auto& item : menu.Items) {
        options.push_back(optionText(item));
    }
    return options;
}

// Despite its name it compares the whole option text, not the bare label: "[1] List PRs" finds the
// item, "List PRs" does not, and "Back" matches because its key is hidden. If two items had
// identical text, the first would win, so the pair of shortcut and label should be unique within a
// menu.
const MenuItem* findMenuItemByLabel(const std::vector<MenuItem>& items, std::string_view text) {
    for (const auto& item : items) {
        if (optionText(item) == text) {
            // The pointer refers to an element of the caller's vector. It must not be used after
            // that vector is changed or destroyed, so the menu has to be kept alive while its item
            // is in use.
            return &item;
        }
    }
    // Null means that no item has this text; the caller must test for it before reading the
    // action.
    return nullptr;
}

}  // namespace zil::tui
