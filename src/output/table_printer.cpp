#include "output/table_printer.hpp"

#include <chrono>
#include <string>

#include "output/table.hpp"
#include "output/time_text.hpp"

namespace zil::output {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

// One detail line: label, the value on one line, a line feed.
void line(std::string& out, std::string_view label, std::string_view value) {
    out += label;
    AppendSingleLine(out, value);
    out += '\n';
}

void line(std::string& out, std::string_view label, int64_t value) {
    out += label;
    out += std::to_string(value);
    out += '\n';
}

void flagLine(std::string& out, std::string_view label, bool value) { line(out, label, value ? "true" : "false"); }

std::string dateTime(const Time& t) {
    std::string s;
    AppendDateTime(s, t);
    return s;
}

std::string_view boolText(bool b) { return b ? "true" : "false"; }

// The table, then an empty line and the footer when there is one.
void finishList(std::string& out, const Table& table, size_t count, std::string_view noun) {
    table.Render(out);
    if (!noun.empty()) {
        std::string n = std::to_string(count);
        out += "\nShowing ";
        out += n;
        out += " of ";
        out += n;
        out += ' ';
        out += noun;
        out += '\n';
    }
}

}  // namespace

std::string RelativeTime(const Time& t, const Time& now) {
    Duration d = now.Sub(t);
    if (d < 1min) {
        return "Just now";
    }
    if (d < 1h) {
        return std::to_string(d / 1min) + "m ago";
    }
    if (d < 24h) {
        return std::to_string(d / 1h) + "h ago";
    }
    if (d >= 7 * 24h) {
        std::string date;
        AppendDate(date, t);
        return date;
    }
    return std::to_string(d / 1h / 24) + "d ago";
}

std::string_view DecorateState(std::string_view state) {
    if (state == "open") {
        return "● Open";
    }
    if (state == "closed") {
        return "● Closed";
    }
    if (state == "merged") {
        return "● Merged";
    }
    return state;
}

std::string_view DecorateStatus(std::string_view status) {
    if (status == "running") {
        return "◉ Running";
    }
    if (status == "skipped") {
        return "⊘ Skipped";
    }
    if (status == "success") {
        return "✓ Success";
    }
    if (status == "failure") {
        return "✗ Failure";
    }
    if (status == "pending") {
        return "○ Pending";
    }
    if (status == "canceled") {
        return "⊘ Canceled";
    }
    return status;
}

std::string Truncate(std::string_view s, size_t limit) {
    if (s.size() <= limit) {
        return std::string(s);
    }
    size_t cut = limit >= 3 ? limit - 3 : 0;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) {
        --cut;
    }
    std::string out(s.substr(0, cut));
    out += "...";
    return out;
}

TablePrinter::TablePrinter(std::ostream& out, bool color, std::function<Time()> now)
    : out_(out), color_(color), now_(std::move(now)) {}

Time TablePrinter::now() const { return now_ ? now_() : Now(); }

void TablePrinter::write(const std::string& text) {
    // Write errors are not reported: there is nowhere left to report them.
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
}

void TablePrinter::printStatus(std::string_view prefix, std::string_view message, std::string_view color) {
    std::string out;
    if (color_) {
        out += color;
    }
    out += prefix;
    AppendTextBlock(out, message);
    if (color_) {
        out += kReset;
    }
    out += '\n';
    write(out);
}

void TablePrinter::PrintSuccess(std::string_view message) { printStatus("✓ ", message, kGreen); }

void TablePrinter::PrintError(const zil::Error& err) { printStatus("✗ Error: ", err.text(), kRed); }

void TablePrinter::PrintWarning(std::string_view message) { printStatus("⚠ Warning: ", message, kYellow); }

void TablePrinter::PrintPR(const models::PullRequest& pr) {
    std::string out;
    line(out, "Pull Request #", pr.Number);
    line(out, "  Title:   ", pr.Title);
    line(out, "  State:   ", DecorateState(pr.State));
    line(out, "  Author:  ", pr.Author.Login);
    out += "  Branch:  ";
    AppendSingleLine(out, pr.SourceBranch);
    out += " → ";
    AppendSingleLine(out, pr.TargetBranch);
    out += '\n';
    line(out, "  URL:     ", pr.URL);
    line(out, "  Created: ", dateTime(pr.CreatedAt));
    write(out);
}

void TablePrinter::PrintIssue(const models::Issue& issue) {
    std::string out;
    line(out, "Issue #", issue.Number);
    line(out, "  Title:   ", issue.Title);
    line(out, "  State:   ", DecorateState(issue.State));
    line(out, "  Author:  ", issue.Author.Login);
    line(out, "  URL:     ", issue.URL);
    line(out, "  Created: ", dateTime(issue.CreatedAt));
    write(out);
}

void TablePrinter::PrintRepo(const models::Repository& repo) {
    std::string out;
    line(out, "", repo.FullName);
    line(out, "  Description: ", repo.Description);
    line(out, "  Language:    ", repo.Language);
    line(out, "  Stars:       ", repo.Stars);
    line(out, "  Forks:       ", repo.Forks);
    line(out, "  Issues:      ", repo.OpenIssues);
    line(out, "  URL:         ", repo.URL);
    write(out);
}

void TablePrinter::PrintRepoMirror(const models::RepoMirror& mirror) {
    std::string out;
    line(out, "", mirror.RemoteName.empty() ? mirror.RemoteAddress : mirror.RemoteName);
    line(out, "  Pushed repository: ", mirror.RemoteAddress);
    line(out, "  Direction:         ", mirror.Direction);
    flagLine(out, "  Sync on commit:    ", mirror.SyncOnCommit);
    line(out, "  Mirror interval:   ", mirror.Interval);
    line(out, "  Last update:       ", mirror.LastUpdate.empty() ? std::string("Never") : mirror.LastUpdate);
    if (!mirror.LastError.empty()) {
        line(out, "  Last error:        ", mirror.LastError);
    }
    write(out);
}

void TablePrinter::PrintPipeline(const models::Pipeline& pipeline) {
    std::string out;
    line(out, "Pipeline #", pipeline.ID);
    line(out, "  Status:  ", DecorateStatus(pipeline.Status));
    line(out, "  Ref:     ", pipeline.Ref);
    line(out, "  SHA:     ", pipeline.SHA);
    line(out, "  URL:     ", pipeline.URL);
    if (pipeline.StartedAt) {
        line(out, "  Started: ", dateTime(*pipeline.StartedAt));
    }
    write(out);
}

void TablePrinter::PrintRelease(const models::Release& release) {
    std::string out;
    line(out, "Release ", release.TagName);
    line(out, "  Name:   ", release.Name);
    line(out, "  Author: ", release.Author.Login);
    flagLine(out, "  Draft:  ", release.IsDraft);
    flagLine(out, "  Pre:    ", release.IsPrerelease);
    line(out, "  URL:    ", release.URL);
    if (!release.Assets.empty()) {
        line(out, "  Assets: ", static_cast<int64_t>(release.Assets.size()));
    }
    write(out);
}

void TablePrinter::PrintLabel(const models::Label& label) {
    std::string out;
    line(out, "Label: ", label.Name);
    line(out, "  Color:       ", label.Color);
    line(out, "  Description: ", label.Description);
    write(out);
}

void TablePrinter::PrintOrg(const models::Organization& org) {
    std::string out;
    line(out, "", org.Name);
    line(out, "  Display Name: ", org.DisplayName);
    line(out, "  Description:  ", org.Description);
    line(out, "  URL:          ", org.URL);
    write(out);
}

void TablePrinter::PrintSSHKey(const models::SSHKey& key) {
    std::string out;
    line(out, "SSH Key: ", key.Title);
    line(out, "  ID:    ", key.ID);
    line(out, "  Key:   ", key.Key);
    write(out);
}

void TablePrinter::PrintGist(const models::Gist& gist) {
    std::string out;
    line(out, "Gist ", gist.ID);
    line(out, "  Description: ", gist.Description);
    line(out, "  URL:         ", gist.URL);
    flagLine(out, "  Public:      ", gist.IsPublic);
    line(out, "  Files:       ", static_cast<int64_t>(gist.Files.size()));
    write(out);
}

void TablePrinter::PrintComments(const std::vector<models::Comment>& comments) {
    if (comments.empty()) {
        write("No comments\n");
        return;
    }
    std::string rule;
    for (int i = 0; i < 40; ++i) {
        rule += "─";
    }
    std::string out;
    for (size_t i = 0; i < comments.size(); ++i) {
        const models::Comment& c = comments[i];
        out += '\n';
        out += rule;
        out += '\n';
        line(out, "Comment #", static_cast<int64_t>(i + 1));
        line(out, " Author: ", c.Author.Login);
        line(out, " Created: ", dateTime(c.CreatedAt));
        out += '\n';
        AppendTextBlock(out, c.Body);
        out += '\n';
    }
    out += rule;
    out += "\n\nTotal: ";
    out += std::to_string(comments.size());
    out += " comment(s)\n";
    write(out);
}

void TablePrinter::PrintPRList(const std::vector<models::PullRequest>& prs) {
    if (prs.empty()) {
        write("No pull requests found\n");
        return;
    }
    Time at = now();
    Table table({"#", "Title", "Author", "Branch", "Status", "Updated"}, HeaderAlign::Left, CellAlign::Left);
    table.Reserve(prs.size());
    for (const auto& pr : prs) {
        table.AddRow({std::to_string(pr.Number), Truncate(pr.Title, 40), pr.Author.Login, pr.SourceBranch,
                      DecorateState(pr.State), RelativeTime(pr.UpdatedAt, at)});
    }
    std::string out;
    finishList(out, table, prs.size(), "pull requests");
    write(out);
}

void TablePrinter::PrintIssueList(const std::vector<models::Issue>& issues) {
    if (issues.empty()) {
        write("No issues found\n");
        return;
    }
    Time at = now();
    Table table({"#", "Title", "Author", "State", "Updated"}, HeaderAlign::Left, CellAlign::Left);
    table.Reserve(issues.size());
    for (const auto& issue : issues) {
        table.AddRow({std::to_string(issue.Number), Truncate(issue.Title, 40), issue.Author.Login,
                      DecorateState(issue.State), RelativeTime(issue.UpdatedAt, at)});
    }
    std::string out;
    finishList(out, table, issues.size(), "issues");
    write(out);
}

void TablePrinter::PrintRepoList(const std::vector<models::Repository>& repos) {
    if (repos.empty()) {
        write("No repositories found\n");
        return;
    }
    Time at = now();
    Table table({"Name", "Stars", "Forks", "Language", "Updated"}, HeaderAlign::Left, CellAlign::Left);
    table.Reserve(repos.size());
    for (const auto& repo : repos) {
        table.AddRow({repo.FullName, std::to_string(repo.Stars), std::to_string(repo.Forks), repo.Language,
                      RelativeTime(repo.UpdatedAt, at)});
    }
    std::string out;
    finishList(out, table, repos.size(), "repositories");
    write(out);
}

void TablePrinter::PrintRepoMirrorList(const std::vector<models::RepoMirror>& mirrors) {
    if (mirrors.empty()) {
        write("No push mirrors configured\n");
        return;
    }
    Table table({"Remote", "Pushed repository", "Direction", "Sync", "Interval", "Last update"}, HeaderAlign::Left,
                CellAlign::Left);
    for (const auto& m : mirrors) {
        table.AddRow({m.RemoteName.empty() ? std::string_view("-") : std::string_view(m.RemoteName),
                      Truncate(m.RemoteAddress, 48),
                      m.Direction.empty() ? std::string_view("push") : std::string_view(m.Direction),
                      boolText(m.SyncOnCommit), m.Interval,
                      m.LastUpdate.empty() ? std::string_view("Never") : std::string_view(m.LastUpdate)});
    }
    std::string out;
    finishList(out, table, mirrors.size(), "push mirrors");
    write(out);
}

void TablePrinter::PrintPipelineList(const std::vector<models::Pipeline>& pipelines) {
    if (pipelines.empty()) {
        write("No pipelines found\n");
        return;
    }
    Time at = now();
    Table table({"ID", "Ref", "SHA", "Status", "Created"}, HeaderAlign::Left, CellAlign::Left);
    table.Reserve(pipelines.size());
    for (const auto& p : pipelines) {
        table.AddRow({std::to_string(p.ID), p.Ref, std::string_view(p.SHA).substr(0, 7), DecorateStatus(p.Status),
                      RelativeTime(p.CreatedAt, at)});
    }
    std::string out;
    finishList(out, table, pipelines.size(), "pipelines");
    write(out);
}

void TablePrinter::PrintReleaseList(const std::vector<models::Release>& releases) {
    if (releases.empty()) {
        write("No releases found\n");
        return;
    }
    Table table({"Tag", "Name", "Assets", "Published"}, HeaderAlign::Left, CellAlign::Left);
    table.Reserve(releases.size());
    for (const auto& r : releases) {
        table.AddRow({r.TagName, r.Name, std::to_string(r.Assets.size()),
                      r.PublishedAt ? dateTime(*r.PublishedAt) : std::string("N/A")});
    }
    std::string out;
    finishList(out, table, releases.size(), "releases");
    write(out);
}

void TablePrinter::PrintLabelList(const std::vector<models::Label>& labels) {
    if (labels.empty()) {
        write("No labels found\n");
        return;
    }
    Table table({"Name", "Color", "Description"}, HeaderAlign::Center, CellAlign::NumbersRight);
    for (const auto& l : labels) {
        table.AddRow({l.Name, l.Color, Truncate(l.Description, 50)});
    }
    std::string out;
    finishList(out, table, labels.size(), {});
    write(out);
}

void TablePrinter::PrintOrgList(const std::vector<models::Organization>& orgs) {
    if (orgs.empty()) {
        write("No organizations found\n");
        return;
    }
    Table table({"Name", "Display Name", "Description"}, HeaderAlign::Center, CellAlign::NumbersRight);
    for (const auto& o : orgs) {
        table.AddRow({o.Name, o.DisplayName, Truncate(o.Description, 50)});
    }
    std::string out;
    finishList(out, table, orgs.size(), {});
    write(out);
}

void TablePrinter::PrintSSHKeyList(const std::vector<models::SSHKey>& keys) {
    if (keys.empty()) {
        write("No SSH keys found\n");
        return;
    }
    Table table({"ID", "Title", "Key"}, HeaderAlign::Center, CellAlign::NumbersRight);
    for (const auto& k : keys) {
        table.AddRow({std::to_string(k.ID), k.Title, Truncate(k.Key, 30)});
    }
    std::string out;
    finishList(out, table, keys.size(), {});
    write(out);
}

void TablePrinter::PrintGistList(const std::vector<models::Gist>& gists) {
    if (gists.empty()) {
        write("No gists found\n");
        return;
    }
    Time at = now();
    Table table({"ID", "Description", "Public", "Files", "Updated"}, HeaderAlign::Center, CellAlign::NumbersRight);
    for (const auto& g : gists) {
        table.AddRow({g.ID, Truncate(g.Description, 40), boolText(g.IsPublic), std::to_string(g.Files.size()),
                      RelativeTime(g.UpdatedAt, at)});
    }
    std::string out;
    finishList(out, table, gists.size(), {});
    write(out);
}

}  // namespace zil::output
