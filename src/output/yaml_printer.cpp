/*
 * Renders records, record lists and status messages as YAML. Each call builds its own OutputBuffer
 * over the printer's stream, and the encoder appends straight to that buffer's text.
 */
#include "output/yaml_printer.hpp"

#include "output/yaml_encoder.hpp"

namespace zil::output {

template <class R>
void YAMLPrinter::printRecord(const R& record) {
    OutputBuffer buf(out_);
    AppendYAML(buf.text(), record);
}

template <class R>
void YAMLPrinter::printList(const std::vector<R>& records) {
    OutputBuffer buf(out_);
    if (records.empty()) {
        buf.text() += "[]\n";
        return;
    }
    // Items are appended one at a time, not through AppendYAML, so that flushIfFull can run
    // between them.
    for (const R& record : records) {
        yamldetail::appendSequenceItem(buf.text(), record, 0);
        buf.flushIfFull();
    }
}

void YAMLPrinter::printStatus(std::string_view message, std::string_view status) {
    OutputBuffer buf(out_);
    std::string& text = buf.text();
    text += "message:";
    // If the message becomes a literal block, 4 is the indentation of its lines.
    yamldetail::AppendTextValue(text, message, 4);
    text += "status: ";
    text += status;
    text += '\n';
}

void YAMLPrinter::PrintError(const zil::Error& err) {
    printStatus(err.text(), "error");
}

void YAMLPrinter::PrintSuccess(std::string_view message) {
    printStatus(message, "success");
}

void YAMLPrinter::PrintWarning(std::string_view message) {
    printStatus(message, "warning");
}

template class RecordPrinter<YAMLPrinter>;

}  // namespace zil::output
