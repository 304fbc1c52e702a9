/*
 * Turns pull requests, pipelines, repositories and similar records into text for a terminal.
 * Detail views and messages compose their whole text in a string and hand it to write, which
 * flushes the stream. Pull request and issue lists go through a RowSink, which keeps the cell
 * texts until Finish; the other tables go through printTable, which walks the records twice, first
 * to measure and then to render. Texts from records are cleaned on the way, either by the line
 * helpers and the append functions or inside Table. Relative ages within a list are all taken
 * against one instant, read before its first row.
 */
#include "output/table_printer.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "output/output_buffer.hpp"
#include "output/table.hpp"
#include "util/time.hpp"

namespace zil::output {
namespace {

using namespace std::chrono_literals;

// Terminal color sequences. They must be added to the output directly: the cleaning functions
// would turn their escape character into a space.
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

// Digits and a minus sign need no cleaning, so the number is appended directly.
void line(std::string& out, std::string_view label, int64_t value) {
    out += label;
    out += std::to_string(value);
    out += '\n';
}

// Has a name of its own because a bool given to line would pick the int64_t overload and print 1
// or 0.
void flagLine(std::string& out, std::string_view label, bool value) {
    line(out, label, value ? "true" : "false");
}

std::string dateTime(const Time& t) {
    std::string s;
    AppendDateTime(s, t);
    return s;
}

// Returns views of literals, which stay valid for the whole run, so a row can hold them without a
// copy.
std::string_view boolText(bool b) {
    return b ? "true" : "false";
}

// "Showing N of N <noun>" after an empty line; nothing without a noun.
void appendFooter(std::string& out, size_t count, std::string_view noun) {
    if (noun.empty()) {
        return;
    }
    // Both numbers are the count of rows printed; the line does not tell whether more records
    // exist elsewhere.
    std::string n = std::to_string(count);
    out += "\nShowing ";
    out += n;
    out += " of ";
    out += n;
    out += ' ';
    out += noun;
    out += '\n';
}

// Writes the table of records (cells(record, emit) calls emit with the row of a record),
// then an empty line and the footer when there is one. Rows are built twice, to measure the
// columns and to write them, so that no table is held in memory.
template <class R, class Cells>
void printTable(std::ostream& stream, Table table, const std::vector<R>& records, const Cells& cells,
                std::string_view noun) {
    // cells runs twice for each record and must give the same texts both times, or a cell may
    // outgrow its measured column. Anything that changes between the passes, such as the current
    // time, has to be read once beforehand.
    auto measure = [&](std::initializer_list<std::string_view> row) { table.Measure(row); };
    for (const R& record : records) {
        cells(record, measure);
    }
    // Write errors are not reported: there is nowhere left to report them.
    OutputBuffer buf(stream);
    std::string& out = buf.text();
    table.RenderHeader(out);
    // The views in row may point at temporaries of the caller's emit expression. They live until
    // that call returns, so the row has to be used up here and not stored.
    auto render = [&](std::initializer_list<std::string_view> row) { table.RenderRow(out, row); };
    for (const R& record : records) {
        cells(record, render);
        buf.flushIfFull();
    }
    appendFooter(out, records.size(), noun);
}

// The cells of the rows kept so far: one text, and where each cell ends in it (a string per cell
// would cost several times the text).
class Cells {
public:
    // Adding "12", "" and "ab" gives the text "12ab" with the ends 2, 2 and 4. An empty cell just
    // repeats the previous end.
    void Add(std::string_view cell) {
        text_ += cell;
        ends_.push_back(text_.size());
    }
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // The cells [first, first + n) into row.
    void Row(size_t first, size_t n, std::vector<std::string_view>& row) const {
        // The caller's vector is reused from row to row. The views it receives point into text_,
        // so the next Add may leave them dangling.
        row.clear();
        for (size_t i = first; i < first + n; ++i) {
            // A cell begins where the one before it ends, and the very first one at 0. With the
            // ends 2, 2 and 4, the cell at index 2 begins at 2 and is 4 - 2 = 2 bytes long.
            size_t begin = i == 0 ? 0 : ends_[i - 1];
            row.emplace_back(text_.data() + begin, ends_[i] - begin);
        }
    }

private:
    std::string text_;
    // Never decreases, and has one entry per cell, whatever row the cell belongs to.
    std::vector<size_t> ends_;
};

// Keeps the rows of a table as their cells' texts, measured as they are added, and writes the
// table when finished (the columns' widths need every row); none when no row came.
template <class R>
class RowSink final : public ListSink<R> {
public:
    // Adds the cells of a record's row.
    using Row = std::function<void(const R&, Cells&)>;

    // noun and none are kept as views, and out as a reference, so what they refer to must outlive
    // the sink. prRows and issueRows pass literals for the texts.
    RowSink(std::ostream& out, Table table, Row row, std::string_view noun, std::string_view none)
        : out_(out), table_(std::move(table)), row_(std::move(row)), noun_(noun), none_(none) {}

    // The record is only read, not kept: its cells are copied as text, and it can go as soon as
    // this returns.
    void Add(R&& record) override { add(record); }
    // Takes a record that stays with the caller, so that a list already in memory needs no copies
    // or moves.
    void add(const R& record) {
        size_t first = cells_.size();
        row_(record, cells_);
        // The first row fixes the number of cells per row. Every later row must add just as many,
        // because Finish finds the rows by this width alone.
        if (width_ == 0) {
            width_ = cells_.size() - first;
        }
        // The views are taken only after row_ has added all cells, since each addition can move
        // the text they point into.
        cells_.Row(first, cells_.size() - first, rowCells_);
        table_.Measure(rowCells_);
    }
    // To be called once, after the last record. It leaves the cells in place, so a second call
    // would write the table again.
    void Finish() override {
        OutputBuffer buf(out_);
        std::string& out = buf.text();
        // Has to come before the division below: without a row, width_ is still 0.
        if (cells_.empty()) {
            out += none_;
            return;
        }
        table_.RenderHeader(out);
        // With 6 cells to a row, 12 cells make 2 rows, and row 1 takes the cells 6 to 11.
        const size_t rows = cells_.size() / width_;
        for (size_t r = 0; r < rows; ++r) {
            cells_.Row(r * width_, width_, rowCells_);
            table_.RenderRow(out, rowCells_);
            buf.flushIfFull();
        }
        appendFooter(out, rows, noun_);
    }

private:
    std::ostream& out_;
    Table table_;
    Row row_;
    std::string_view noun_;
    std::string_view none_;
    Cells cells_;
    std::vector<std::string_view> rowCells_;  // one row's cells, for measuring and rendering
    // Cells per row; 0 until the first row has come.
    size_t width_ = 0;
};

// Pull request and issue lists are long: their rows are built as the records arrive, and a whole
// list goes through the same rows.
std::unique_ptr<RowSink<models::PullRequest>> prRows(std::ostream& out, Time at) {
    // The cells below must be added in the order of the headers, one for each of the six. A
    // seventh would be stored but not shown, as the table ignores cells beyond its headers. The
    // time is captured by value because the function is still called after prRows has returned.
    return std::make_unique<RowSink<models::PullRequest>>(
        out, Table({"#", "Title", "Author", "Branch", "Status", "Updated"}, HeaderAlign::Left, CellAlign::Left),
        [at](const models::PullRequest& pr, Cells& cells) {
            cells.Add(std::to_string(pr.Number));
            cells.Add(Truncate(pr.Title, 40));
            cells.Add(pr.Author.Login);
            cells.Add(pr.SourceBranch);
            cells.Add(DecorateState(pr.State));
            cells.Add(RelativeTime(pr.UpdatedAt, at));
        },
        "pull requests", "No pull requests found\n");
}

// Works like prRows with five columns: there is no branch. A column added to the headers needs its
// Add at the same place in the function, or the later texts land under the wrong header.
std::unique_ptr<RowSink<models::Issue>> issueRows(std::ostream& out, Time at) {
    return std::make_unique<RowSink<models::Issue>>(
        out, Table({"#", "Title", "Author", "State", "Updated"}, HeaderAlign::Left, CellAlign::Left),
        [at](const models::Issue& issue, Cells& cells) {
            cells.Add(std::to_string(issue.Number));
            cells.Add(Truncate(issue.Title, 40));
            cells.Add(issue.Author.Login);
            cells.Add(DecorateState(issue.State));
            cells.Add(RelativeTime(issue.UpdatedAt, at));
        },
        "issues", "No issues found\n");
}

}  // namespace

// Each test relies on the ones before it having failed, so they must stay in order from the
// shortest age up. A time later than now gives a negative difference and also reads "Just now".
std::string RelativeTime(const Time& t, const Time& now) {
    Duration d = now.Sub(t);
    if (d < 1min) {
        return "Just now";
    }
    // An age of 5 minutes gives "5m ago"; at 60 minutes the next test takes over with "1h ago".
    if (d < 1h) {
        return std::to_string(d / 1min) + "m ago";
    }
    if (d < 24h) {
        return std::to_string(d / 1h) + "h ago";
    }
    // From seven full days on, the date itself is shown instead of an age.
    if (d >= 7 * 24h) {
        std::string date;
        AppendDate(date, t);
        return date;
    }
    // Only ages from one day to just under seven get here. 48 hours give 48 / 24 = 2, hence "2d
    // ago".
    return std::to_string(d / 1h / 24) + "d ago";
}

// The comparison is exact, case included. A state not listed here comes back unchanged as a view
// of the caller's text, so the result may live no longer than the argument.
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

// Same contract as DecorateState: known words become literals with a symbol, and others are passed
// through as a view of the argument. The symbols take several bytes, so pad the result by
// DisplayWidth and not by size.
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

// limit counts bytes, not characters or columns, so a text in a multi-byte script is cut after
// fewer characters. A text of exactly limit bytes is kept whole.
std::string Truncate(std::string_view s, size_t limit) {
    if (s.size() <= limit) {
        return std::string(s);
    }
    // Leaves room for the three dots: with a limit of 40, at most 37 bytes of the text remain.
    // Below 3 the subtraction would wrap around, so nothing but the dots is left.
    size_t cut = limit >= 3 ? limit - 3 : 0;
    // Steps back while the first byte dropped is a UTF-8 continuation byte, so that no character
    // is split. If a two-byte character occupies bytes 36 and 37, cut goes from 37 to 36 and the
    // result has 39 bytes. Three steps are enough for valid UTF-8, and the bound keeps malformed
    // text from being eaten up.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) {
        --cut;
    }
    std::string out(s.substr(0, cut));
    out += "...";
    return out;
}

// The stream is kept by reference and must outlive the printer. now may be empty; the clock is
// then read through Now().
TablePrinter::TablePrinter(std::ostream& out, bool color, std::function<Time()> now)
    : out_(out), color_(color), now_(std::move(now)) {}

// Can give a different time on each call, so the list methods call it once and use that value for
// all rows.
Time TablePrinter::now() const {
    return now_ ? now_() : Now();
}

void TablePrinter::write(const std::string& text) {
    // Write errors are not reported: there is nowhere left to report them.
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed each time, so that the text does not linger in the stream's buffer after a method
    // returns.
    out_.flush();
}

// Color wraps both the prefix and the message, and the reset comes before the line feed so that
// the next line starts in the default color. Without color_ the same text is written with no
// sequences at all.
void TablePrinter::printStatus(std::string_view prefix, std::string_view message, std::string_view color) {
    std::string out;
    if (color_) {
        out += color;
    }
    out += prefix;
    // The message may span several lines. An escape character inside it becomes a space, so it
    // cannot end or change the color set here.
    AppendTextBlock(out, message);
    if (color_) {
        out += kReset;
    }
    out += '\n';
    write(out);
}

void TablePrinter::PrintSuccess(std::string_view message) {
    printStatus("✓ ", message, kGreen);
}

void TablePrinter::PrintError(const zil::Error& err) {
    printStatus("✗ Error: ", err.text(), kRed);
}

void TablePrinter::PrintWarning(std::string_view message) {
    printStatus("⚠ Warning: ", message, kYellow);
}

// The labels carry their own padding, which makes the values start in the same column. A longer
// label means widening the others as well; the same holds for the other detail views.
void TablePrinter::PrintPR(const models::PullRequest& pr) {
    std::string out;
    line(out, "Pull Request #", pr.Number);
    line(out, "  Title:   ", pr.Title);
    line(out, "  State:   ", DecorateState(pr.State));
    line(out, "  Author:  ", pr.Author.Login);
    // Two values share this line, so it is put together by hand and each branch name is cleaned
    // separately.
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
    // With an empty label the name stands alone as the heading of the block.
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
    // A mirror without a remote name is headed by its address, which then appears again on the
    // next line.
    line(out, "", mirror.RemoteName.empty() ? mirror.RemoteAddress : mirror.RemoteName);
    line(out, "  Pushed repository: ", mirror.RemoteAddress);
    line(out, "  Direction:         ", mirror.Direction);
    flagLine(out, "  Sync on commit:    ", mirror.SyncOnCommit);
    line(out, "  Mirror interval:   ", mirror.Interval);
    // The time is already text here, and an empty one means that there was no update to show.
    // Wrapping "Never" in a std::string gives both branches one type; the temporary lives until
    // line has returned.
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
    // The start time is optional and may be read only after this test; without it the line is left
    // out.
    if (pipeline.StartedAt) {
        line(out, "  Started: ", dateTime(*pipeline.StartedAt));
    }
    if (!pipeline.Jobs.empty()) {
        // One line per job: its ID (for 'zil ci logs --job'), status and name, in columns.
        size_t idWidth = 0;
        // Counted in display columns, because a status starts with a multi-byte symbol: "✓
        // Success" is 11 bytes but 9 columns. For the IDs, which are plain digits, the size in
        // bytes will do.
        size_t statusWidth = 0;
        // A first pass finds the widest ID and status, since the padding of the first job already
        // depends on all the others.
        for (const auto& job : pipeline.Jobs) {
            idWidth = std::max(idWidth, std::to_string(job.ID).size());
            statusWidth = std::max(statusWidth, DisplayWidth(DecorateStatus(job.Status)));
        }
        out += "  Jobs:\n";
        for (const auto& job : pipeline.Jobs) {
            const std::string id = std::to_string(job.ID);
            const std::string_view status = DecorateStatus(job.Status);
            out += "    ";
            out += id;
            // Pads to the widest ID plus two spaces. With the IDs 7 and 1234, idWidth is 4: the
            // first gets 4 - 1 + 2 = 5 spaces and the second 2. The width is a maximum over these
            // same jobs, so the subtraction cannot go below zero.
            out.append(idWidth - id.size() + 2, ' ');
            AppendSingleLine(out, status);
            out.append(statusWidth - DisplayWidth(status) + 2, ' ');
            AppendSingleLine(out, job.Name);
            out += '\n';
        }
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
    // The line is left out when there are no assets, so a count of 0 is not shown here, unlike in
    // the release list.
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

// Shows the key in full; PrintSSHKeyList shortens it.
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
    // Just the number of files, 0 included; neither their names nor their contents are printed.
    line(out, "  Files:       ", static_cast<int64_t>(gist.Files.size()));
    write(out);
}

void TablePrinter::PrintComments(const std::vector<models::Comment>& comments) {
    if (comments.empty()) {
        write("No comments\n");
        return;
    }
    std::string rule;
    // Built in a loop because the character takes three bytes and the fill constructor of
    // std::string repeats a single char. The rule is 40 columns wide and 120 bytes long.
    for (int i = 0; i < 40; ++i) {
        rule += "─";
    }
    std::string out;
    for (size_t i = 0; i < comments.size(); ++i) {
        const models::Comment& c = comments[i];
        out += '\n';
        out += rule;
        out += '\n';
        // The number is the position in this list, counted from 1, and not an ID of the comment.
        line(out, "Comment #", static_cast<int64_t>(i + 1));
        line(out, " Author: ", c.Author.Login);
        line(out, " Created: ", dateTime(c.CreatedAt));
        out += '\n';
        // The body keeps its line feeds and tabs, while the header lines above are each held to a
        // single line.
        AppendTextBlock(out, c.Body);
        out += '\n';
    }
    // Each comment opens with a rule, so the last one needs this rule to close it.
    out += rule;
    out += "\n\nTotal: ";
    out += std::to_string(comments.size());
    out += " comment(s)\n";
    write(out);
}

// The clock is read when the sink is made, not when records arrive, so ages stay comparable
// however long the list takes to come in. The sink writes to out_ directly and must not outlive
// that stream.
std::unique_ptr<ListSink<models::PullRequest>> TablePrinter::PRListSink() {
    return prRows(out_, now());
}

std::unique_ptr<ListSink<models::Issue>> TablePrinter::IssueListSink() {
    return issueRows(out_, now());
}

// Needs no test for an empty list, unlike the methods that use printTable: Finish then writes the
// "No pull requests found" text.
void TablePrinter::PrintPRList(const std::vector<models::PullRequest>& prs) {
    auto rows = prRows(out_, now());
    for (const auto& pr : prs) {
        rows->add(pr);
    }
    rows->Finish();
}

void TablePrinter::PrintIssueList(const std::vector<models::Issue>& issues) {
    auto rows = issueRows(out_, now());
    for (const auto& issue : issues) {
        rows->add(issue);
    }
    rows->Finish();
}

void TablePrinter::PrintRepoList(const std::vector<models::Repository>& repos) {
    // printTable would still write the header and a footer counting 0, so an empty list is
    // answered here.
    if (repos.empty()) {
        write("No repositories found\n");
        return;
    }
    // Read once for both passes: an age that moved from "59m ago" to "1h ago" between them would
    // no longer match its measured width.
    Time at = now();
    printTable(
        out_, Table({"Name", "Stars", "Forks", "Language", "Updated"}, HeaderAlign::Left, CellAlign::Left), repos,
        [&](const models::Repository& repo, const auto& emit) {
            // The strings made here live until emit returns, which is long enough for Table to
            // read them through the views.
            emit({repo.FullName, std::to_string(repo.Stars), std::to_string(repo.Forks), repo.Language,
                  RelativeTime(repo.UpdatedAt, at)});
        },
        "repositories");
}

void TablePrinter::PrintRepoMirrorList(const std::vector<models::RepoMirror>& mirrors) {
    if (mirrors.empty()) {
        write("No push mirrors configured\n");
        return;
    }
    printTable(
        out_,
        Table({"Remote", "Pushed repository", "Direction", "Sync", "Interval", "Last update"}, HeaderAlign::Left,
              CellAlign::Left),
        mirrors,
        [](const models::RepoMirror& m, const auto& emit) {
            emit({m.RemoteName.empty() ? std::string_view("-") : std::string_view(m.RemoteName),
                  Truncate(m.RemoteAddress, 48),
                  m.Direction.empty() ? std::string_view("push") : std::string_view(m.Direction),
                  boolText(m.SyncOnCommit), m.Interval,
                  m.LastUpdate.empty() ? std::string_view("Never") : std::string_view(m.LastUpdate)});
        },
        "push mirrors");
}

void TablePrinter::PrintPipelineList(const std::vector<models::Pipeline>& pipelines) {
    if (pipelines.empty()) {
        write("No pipelines found\n");
        return;
    }
    Time at = now();
    printTable(
        out_, Table({"ID", "Ref", "SHA", "Status", "Created"}, HeaderAlign::Left, CellAlign::Left), pipelines,
        [&](const models::Pipeline& p, const auto& emit) {
            // Shows the first 7 characters of the SHA. Taking substr of a view copies nothing, and
            // a shorter or empty SHA is shown as it is.
            emit({std::to_string(p.ID), p.Ref, std::string_view(p.SHA).substr(0, 7), DecorateStatus(p.Status),
                  RelativeTime(p.CreatedAt, at)});
        },
        "pipelines");
}

void TablePrinter::PrintReleaseList(const std::vector<models::Release>& releases) {
    if (releases.empty()) {
        write("No releases found\n");
        return;
    }
    printTable(
        out_, Table({"Tag", "Name", "Assets", "Published"}, HeaderAlign::Left, CellAlign::Left), releases,
        [](const models::Release& r, const auto& emit) {
            // The publication time is optional, and "N/A" stands for a release without one. The
            // times are absolute, so this list does not need the clock.
            emit({r.TagName, r.Name, std::to_string(r.Assets.size()),
                  r.PublishedAt ? dateTime(*r.PublishedAt) : std::string("N/A")});
        },
        "releases");
}

void TablePrinter::PrintLabelList(const std::vector<models::Label>& labels) {
    if (labels.empty()) {
        write("No labels found\n");
        return;
    }
    // The empty noun at the end means no footer. With NumbersRight each cell is judged by itself,
    // so a color such as "112233" goes to the right edge while "ff0000" in the same column stays
    // left.
    printTable(out_, Table({"Name", "Color", "Description"}, HeaderAlign::Center, CellAlign::NumbersRight), labels,
               [](const models::Label& l, const auto& emit) {
                   emit({l.Name, l.Color, Truncate(l.Description, 50)});
               },
               {});
}

void TablePrinter::PrintOrgList(const std::vector<models::Organization>& orgs) {
    if (orgs.empty()) {
        write("No organizations found\n");
        return;
    }
    printTable(out_, Table({"Name", "Display Name", "Description"}, HeaderAlign::Center, CellAlign::NumbersRight), orgs,
               [](const models::Organization& o, const auto& emit) {
                   emit({o.Name, o.DisplayName, Truncate(o.Description, 50)});
               },
               {});
}

void TablePrinter::PrintSSHKeyList(const std::vector<models::SSHKey>& keys) {
    if (keys.empty()) {
        write("No SSH keys found\n");
        return;
    }
    printTable(out_, Table({"ID", "Title", "Key"}, HeaderAlign::Center, CellAlign::NumbersRight), keys,
               [](const models::SSHKey& k, const auto& emit) {
                   // Truncate leaves at most 27 bytes of the key and adds the dots.
                   emit({std::to_string(k.ID), k.Title, Truncate(k.Key, 30)});
               },
               {});
}

void TablePrinter::PrintGistList(const std::vector<models::Gist>& gists) {
    if (gists.empty()) {
        write("No gists found\n");
        return;
    }
    Time at = now();
    printTable(out_,
               Table({"ID", "Description", "Public", "Files", "Updated"}, HeaderAlign::Center, CellAlign::NumbersRight),
               gists,
               [&](const models::Gist& g, const auto& emit) {
                   // The cells follow the header order. An ID made up of digits alone is
                   // right-aligned like the file count.
                   emit({g.ID, Truncate(g.Description, 40), boolText(g.IsPublic), std::to_string(g.Files.size()),
                         RelativeTime(g.UpdatedAt, at)});
               },
               {});
}

}  // namespace zil::output
