/*
 * Writes records and status messages as XML through an OutputBuffer created for each call. Single
 * records and lists both end up in printRecords, which wraps them in the root element for their
 * type, while the three status calls share printStatus.
 */
#include "output/xml_printer.hpp"

#include "output/xml_encoder.hpp"

namespace zil::output {

template <class R>
void XMLPrinter::printRecords(const R* records, size_t count) {
    constexpr std::string_view kRoot = ListRootName<R>();
    OutputBuffer buf(out_);
    std::string& text = buf.text();
    text += '<';
    text += kRoot;
    text += ">\n";
    for (size_t i = 0; i < count; ++i) {
        // AppendXMLRecord puts no line feeds around its element, so the separator is added here,
        // between records only.
        if (i > 0) {
            text += '\n';
        }
        AppendXMLRecord(text, records[i], 2);
        buf.flushIfFull();
    }
    text += "</";
    text += kRoot;
    text += ">\n";
}

void XMLPrinter::printStatus(std::string_view element, std::string_view message) {
    OutputBuffer buf(out_);
    std::string& text = buf.text();
    text += '<';
    text += element;
    text += '>';
    // Escaped, unlike a plain copy of the text, so that the line stays well-formed XML.
    AppendXMLEscaped(text, message);
    text += "</";
    text += element;
    text += ">\n";
}

void XMLPrinter::PrintError(const zil::Error& err) {
    printStatus("error", err.text());
}

void XMLPrinter::PrintSuccess(std::string_view message) {
    printStatus("success", message);
}

void XMLPrinter::PrintWarning(std::string_view message) {
    printStatus("warning", message);
}

// The header declares this instantiation extern, so it must be made here, where the body of
// printRecords is visible.
template class RecordPrinter<XMLPrinter>;

}  // namespace zil::output
