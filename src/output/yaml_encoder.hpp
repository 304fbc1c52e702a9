#pragma once

// A YAML encoder over the records' field declarations (models/fields.hpp) that appends
// straight to a string: block style, keys in declaration order as the field names in lower
// case (or the all-formats name), four-space indentation for nested mappings and for
// sequences inside mappings, timestamps as RFC 3339, durations in their text form ("1m30s"),
// absent optionals as null, empty lists as [] and empty mappings as {}. Texts are written
// plain where YAML reads them back as the same text, as a literal block when they span
// lines, and double-quoted otherwise.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "models/fields.hpp"
#include "util/time.hpp"

namespace zil::output {

namespace yamldetail {

// The indentation of a block nested under a line indented by `indent`.
constexpr int NextIndent(int indent) {
    return 4 * ((indent + 4) / 4);
}

// Appends a space and s as a scalar value, then a line feed; a literal block's lines are
// indented by contentIndent.
void AppendTextValue(std::string& out, std::string_view s, int contentIndent);
// Appends s as a mapping key (plain or double-quoted), without the colon.
void AppendKey(std::string& out, std::string_view s);
void AppendInt(std::string& out, int64_t value);
void AppendTime(std::string& out, const Time& t);
inline void AppendIndent(std::string& out, int indent) {
    out.append(static_cast<size_t>(indent), ' ');
}

template <class R>
bool hasVisibleField(const R& record) {
    bool any = false;
    models::ForEachField<R>(
        [&](const auto& field) { any = any || !field.omitEmpty || !models::IsEmptyValue(field.get(record)); });
    return any;
}

template <class R>
void appendMapping(std::string& out, const R& record, int indent, bool inlineFirst);

// Appends one block sequence entry whose dash stands at column indent.
template <class Item>
void appendSequenceItem(std::string& out, const Item& item, int indent) {
    AppendIndent(out, indent);
    out += '-';
    if constexpr (std::is_same_v<Item, std::string>) {
        AppendTextValue(out, item, NextIndent(indent));
    } else if (hasVisibleField(item)) {
        out += ' ';
        appendMapping(out, item, indent + 2, true);
    } else {
        out += " {}\n";
    }
}

// Appends the items of list as a block sequence whose dashes stand at column indent.
template <class L>
void appendSequence(std::string& out, const L& list, int indent) {
    for (const auto& item : list) {
        appendSequenceItem(out, item, indent);
    }
}

// Appends the value of a field whose key stands at column indent, from just after the colon
// up to and including the line feed.
template <class M>
void appendValue(std::string& out, const M& value, int indent) {
    constexpr models::ValueKind kind = models::KindOf<M>();
    using models::ValueKind;
    if constexpr (kind == ValueKind::Text) {
        AppendTextValue(out, value, NextIndent(indent));
    } else if constexpr (kind == ValueKind::Integer) {
        out += ' ';
        AppendInt(out, static_cast<int64_t>(value));
        out += '\n';
    } else if constexpr (kind == ValueKind::Flag) {
        out += value ? " true\n" : " false\n";
    } else if constexpr (kind == ValueKind::Time) {
        out += ' ';
        AppendTime(out, value);
        out += '\n';
    } else if constexpr (kind == ValueKind::OptionalTime) {
        if (value) {
            appendValue(out, *value, indent);
        } else {
            out += " null\n";
        }
    } else if constexpr (kind == ValueKind::Duration) {
        out += ' ';
        out += FormatDuration(value);
        out += '\n';
    } else if constexpr (kind == ValueKind::OptionalFlag) {
        out += !value ? " null\n" : (*value ? " true\n" : " false\n");
    } else if constexpr (kind == ValueKind::Record) {
        if (hasVisibleField(value)) {
            out += '\n';
            appendMapping(out, value, NextIndent(indent), false);
        } else {
            out += " {}\n";
        }
    } else if constexpr (kind == ValueKind::NullableRecord) {
        if (value) {
            appendValue(out, *value, indent);
        } else {
            out += " null\n";
        }
    } else if constexpr (kind == ValueKind::RecordList || kind == ValueKind::TextList) {
        if (value.empty()) {
            out += " []\n";
        } else {
            out += '\n';
            appendSequence(out, value, NextIndent(indent));
        }
    } else {
        static_assert(kind == ValueKind::TextMap);
        if (value.empty()) {
            out += " {}\n";
            return;
        }
        out += '\n';
        int inner = NextIndent(indent);
        for (const auto& [key, text] : value) {
            AppendIndent(out, inner);
            AppendKey(out, key);
            out += ':';
            AppendTextValue(out, text, NextIndent(inner));
        }
    }
}

// Appends the visible fields of record as a block mapping with its keys at column indent;
// with inlineFirst the first key continues the current line (after a sequence dash).
template <class R>
void appendMapping(std::string& out, const R& record, int indent, bool inlineFirst) {
    bool first = true;
    models::ForEachField<R>([&](const auto& field) {
        const auto& member = field.get(record);
        if (field.omitEmpty && models::IsEmptyValue(member)) {
            return;
        }
        if (!first || !inlineFirst) {
            AppendIndent(out, indent);
        }
        first = false;
        // Declared names are plain identifiers (checked at compile time) and no YAML keyword.
        out += field.YAMLKey();
        out += ':';
        appendValue(out, member, indent);
    });
}

}  // namespace yamldetail

// Appends record as a YAML document (a block mapping ending with a line feed).
template <models::IsRecord R>
void AppendYAML(std::string& out, const R& record) {
    if (yamldetail::hasVisibleField(record)) {
        yamldetail::appendMapping(out, record, 0, false);
    } else {
        out += "{}\n";
    }
}

// Appends records as a YAML document (a block sequence, or "[]" when empty, and a line feed).
template <models::IsRecord R>
void AppendYAML(std::string& out, const std::vector<R>& records) {
    if (records.empty()) {
        out += "[]\n";
    } else {
        yamldetail::appendSequence(out, records, 0);
    }
}

}  // namespace zil::output
