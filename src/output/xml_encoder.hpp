#pragma once

// An XML encoder over the records' field declarations (models/fields.hpp) that appends
// straight to a string. A record is an element with one child element per field, indented
// by two spaces per level: a list field repeats its element once per item, nested records
// nest, absent optionals and omit-when-empty fields that are empty give no element,
// timestamps are RFC 3339 texts and durations nanosecond counts. Texts are escaped so that
// the document stays well-formed: & < > " ' and tab, line feed and carriage return as
// character references, characters XML 1.0 forbids (and invalid UTF-8) as U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>

#include "models/fields.hpp"
#include "util/time.hpp"

namespace zil::output {

// Appends s escaped for XML character data or an attribute value.
void AppendXMLEscaped(std::string& out, std::string_view s);

namespace xmldetail {

void AppendInt(std::string& out, int64_t value);
void AppendTime(std::string& out, const Time& t);

inline void openTag(std::string& out, std::string_view name, int indent) {
    out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
    out += '<';
    out += name;
    out += '>';
}

inline void closeTag(std::string& out, std::string_view name) {
    out += "</";
    out += name;
    out += '>';
}

template <class R>
void appendRecord(std::string& out, std::string_view name, const R& record, int indent);

// Appends the element(s) of one field value, each on a new line indented by indent.
template <class M>
void appendField(std::string& out, std::string_view name, const M& value, int indent) {
    constexpr models::ValueKind kind = models::KindOf<M>();
    using models::ValueKind;
    if constexpr (kind == ValueKind::Record) {
        out += '\n';
        appendRecord(out, name, value, indent);
    } else if constexpr (kind == ValueKind::NullableRecord || kind == ValueKind::OptionalTime ||
                         kind == ValueKind::OptionalFlag) {
        if (value) {
            appendField(out, name, *value, indent);
        }
    } else if constexpr (kind == ValueKind::RecordList || kind == ValueKind::TextList) {
        for (const auto& item : value) {
            appendField(out, name, item, indent);
        }
    } else if constexpr (kind == ValueKind::TextMap) {
        for (const auto& [key, text] : value) {
            out += '\n';
            out.append(static_cast<size_t>(indent), ' ');
            out += '<';
            out += name;
            out += " key=\"";
            AppendXMLEscaped(out, key);
            out += "\">";
            AppendXMLEscaped(out, text);
            closeTag(out, name);
        }
    } else {
        openTag(out, name, indent);
        if constexpr (kind == ValueKind::Text) {
            AppendXMLEscaped(out, value);
        } else if constexpr (kind == ValueKind::Integer) {
            AppendInt(out, static_cast<int64_t>(value));
        } else if constexpr (kind == ValueKind::Flag) {
            out += value ? "true" : "false";
        } else if constexpr (kind == ValueKind::Time) {
            AppendTime(out, value);
        } else {
            static_assert(kind == ValueKind::Duration);
            AppendInt(out, value.count());
        }
        closeTag(out, name);
    }
}

// Appends record as the element `name` at indent, without a line feed before it.
template <class R>
void appendRecord(std::string& out, std::string_view name, const R& record, int indent) {
    out.append(static_cast<size_t>(indent), ' ');
    out += '<';
    out += name;
    out += '>';
    size_t start = out.size();
    models::ForEachField<R>([&](const auto& field) {
        const auto& member = field.get(record);
        if (field.omitEmpty && models::IsEmptyValue(member)) {
            return;
        }
        appendField(out, field.XMLName(), member, indent + 2);
    });
    if (out.size() != start) {
        out += '\n';
        out.append(static_cast<size_t>(indent), ' ');
    }
    closeTag(out, name);
}

}  // namespace xmldetail

// Appends record as an element named after its type at indent, without line feeds around it.
template <models::IsRecord R>
void AppendXMLRecord(std::string& out, const R& record, int indent) {
    xmldetail::appendRecord(out, models::RecordName<R>(), record, indent);
}

}  // namespace zil::output
