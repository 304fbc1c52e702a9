/*
 * Prints record lists and status messages as CSV to one output stream. A list takes its columns
 * from the first record, then goes through a buffer row by row; a status is a single two-field
 * line. Both paths clear errno first and hand a failed write to reportWriteError.
 */
#include "output/csv_printer.hpp"

#include <cerrno>
#include <cstring>

#include "output/csv_encoder.hpp"

namespace zil::output {

template <class R>
void CSVPrinter::printRecords(const R* records, size_t count) {
    // Without a first record there are no columns to derive, so an empty list prints nothing, not
    // even a header.
    if (count == 0) {
        return;
    }
    errno = 0;
    CSVLayout<R> layout(records[0]);
    OutputBuffer buf(out_);
    layout.AppendHeader(buf.text());
    std::string row;
    for (size_t i = 0; i < count; ++i) {
        // On a terminal the row is built apart so that control characters in its data can be made
        // visible; otherwise it goes straight into the buffer.
        if (terminal_) {
            row.clear();
            layout.AppendRow(row, records[i]);
            AppendVisibleControls(buf.text(), row);
        } else {
            layout.AppendRow(buf.text(), records[i]);
        }
        if (!buf.flushIfFull()) {
            break;
        }
    }
    if (!buf.flush()) {
        reportWriteError();
    }
}

void CSVPrinter::reportWriteError() {
    std::string text = "error: ";
    // errno is read before the stream is touched again, since later calls may change it.
    text += errno != 0 ? std::strerror(errno) : "write failed";
    std::string line;
    AppendCSVField(line, text);
    line += '\n';
    // A stream in a failed state ignores writes, so its flags are cleared before the error line is
    // tried.
    out_.clear();
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Nothing more can be done when this write fails too.
    out_.flush();
}

void CSVPrinter::printStatus(std::string_view status, std::string_view message) {
    errno = 0;
    // The status is not quoted, which suits the fixed words passed below; the message a, b gives
    // error,"a, b".
    std::string line(status);
    line += ',';
    AppendCSVField(line, terminal_ ? VisibleControls(message) : std::string(message));
    line += '\n';
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    if (!out_) {
        reportWriteError();
    }
}

void CSVPrinter::PrintError(const zil::Error& err) {
    printStatus("error", err.text());
}

void CSVPrinter::PrintSuccess(std::string_view message) {
    printStatus("success", message);
}

void CSVPrinter::PrintWarning(std::string_view message) {
    printStatus("warning", message);
}

template class RecordPrinter<CSVPrinter>;

}  // namespace zil::output
