#include "output/json_printer.hpp"

#include "output/json_encoder.hpp"
#include "output/spool.hpp"
#include "util/json_string.hpp"

namespace zil::output {
namespace {

// Comment lists are indented by one space per level, everything else by two.
template <class R>
constexpr int listIndent() {
    return std::is_same_v<R, models::Comment> ? 1 : 2;
}

// A list is written as "[", the records separated by ",", each on lines of its own, and "]"; an
// empty one as "[]".
template <class R>
void appendListItem(std::string& text, const R& record, bool first) {
    constexpr int kIndent = listIndent<R>();
    text += first ? '[' : ',';
    text += '\n';
    text.append(kIndent, ' ');
    AppendJSON(text, record, kIndent, 1);
}

void appendListEnd(std::string& text, bool empty) {
    text += empty ? "[]\n" : "\n]\n";
}

// Renders each record as it is added and keeps only the text, written when the list is finished.
// The text is kept in pieces of about the output buffer's size (a growing text would be copied
// again at every doubling), a long one mostly in a temporary file.
template <class R>
class ListText final : public ListSink<R> {
public:
    explicit ListText(std::ostream& out) : out_(out) {}
    void Add(R&& record) override {
        if (piece_.size() >= OutputBuffer::kChunk) {
            spool_.Push(std::move(piece_));
            piece_ = std::string();
        }
        if (piece_.capacity() < OutputBuffer::kChunk) {
            piece_.reserve(OutputBuffer::kChunk + OutputBuffer::kChunk / 4);
        }
        appendListItem(piece_, record, count_ == 0);
        ++count_;
    }
    void Finish() override {
        OutputBuffer buf(out_);
        spool_.Drain([&](std::string_view text) {
            buf.text() += text;
            buf.flushIfFull();
        });
        buf.text() += piece_;
        appendListEnd(buf.text(), count_ == 0);
    }

private:
    std::ostream& out_;
    Spool spool_;
    std::string piece_;
    size_t count_ = 0;
};

}  // namespace

template <class R>
void JSONPrinter::printRecord(const R& record) {
    OutputBuffer buf(out_);
    AppendJSON(buf.text(), record, 2);
    buf.text() += '\n';
}

template <class R>
void JSONPrinter::printList(const std::vector<R>& records) {
    OutputBuffer buf(out_);
    std::string& text = buf.text();
    for (size_t i = 0; i < records.size(); ++i) {
        appendListItem(text, records[i], i == 0);
        buf.flushIfFull();
    }
    appendListEnd(text, records.empty());
}

std::unique_ptr<ListSink<models::Issue>> JSONPrinter::IssueListSink() {
    return std::make_unique<ListText<models::Issue>>(out_);
}

std::unique_ptr<ListSink<models::PullRequest>> JSONPrinter::PRListSink() {
    return std::make_unique<ListText<models::PullRequest>>(out_);
}

void JSONPrinter::printStatus(std::string_view message, std::string_view status) {
    OutputBuffer buf(out_);
    std::string& text = buf.text();
    text += "{\"message\":";
    AppendJSONString(text, message);
    text += ",\"status\":\"";
    text += status;
    text += "\"}\n";
}

void JSONPrinter::PrintError(const zil::Error& err) {
    printStatus(err.text(), "error");
}

void JSONPrinter::PrintSuccess(std::string_view message) {
    printStatus(message, "success");
}

void JSONPrinter::PrintWarning(std::string_view message) {
    printStatus(message, "warning");
}

template class RecordPrinter<JSONPrinter>;

}  // namespace zil::output
