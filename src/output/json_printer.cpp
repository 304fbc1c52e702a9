#include "output/json_printer.hpp"

#include "output/json_encoder.hpp"
#include "util/json_string.hpp"

namespace zil::output {
namespace {

// Comment lists are indented by one space per level, everything else by two.
template <class R>
constexpr int listIndent() {
    return std::is_same_v<R, models::Comment> ? 1 : 2;
}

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
    if (records.empty()) {
        text += "[]\n";
        return;
    }
    constexpr int kIndent = listIndent<R>();
    text += '[';
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += '\n';
        text.append(kIndent, ' ');
        AppendJSON(text, records[i], kIndent, 1);
        buf.flushIfFull();
    }
    text += "\n]\n";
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
