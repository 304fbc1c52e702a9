/*
 * Appends the line breaks, integers and timestamps that the JSON encoder templates need to the
 * caller's string.
 */
#include "output/json_encoder.hpp"

#include <charconv>

namespace zil::output::jsondetail {

void AppendNewline(std::string& out, int indent, int depth) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
}

void AppendInt(std::string& out, int64_t value) {
    // The longest int64_t takes 20 characters, so to_chars cannot run out of room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void AppendTime(std::string& out, const Time& t) {
    if (t.IsZero()) {
        out += "\"0001-01-01T00:00:00Z\"";
        return;
    }
    out += '"';
    AppendRFC3339Nano(out, t);
    out += '"';
}

}  // namespace zil::output::jsondetail
