#pragma once

// A JSON encoder over the records' field declarations (models/fields.hpp) that appends
// straight to a string. The output matches Go's encoding/json (MarshalIndent with an empty
// prefix): keys in declaration order, '<' '>' '&' escaped, timestamps as RFC 3339 with the
// fraction when non-zero, durations as nanosecond counts, absent optionals as null, lists
// always as arrays ("[]" when empty), maps as objects with sorted keys, and omit-when-empty
// fields left out when empty.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "models/fields.hpp"
#include "util/json_string.hpp"
#include "util/time.hpp"

namespace zil::output {

namespace jsondetail {

// A line feed and indent*depth spaces.
void AppendNewline(std::string& out, int indent, int depth);
void AppendInt(std::string& out, int64_t value);
// RFC 3339 in quotes; the zero time as "0001-01-01T00:00:00Z".
void AppendTime(std::string& out, const Time& t);

template <class T>
struct IsMapType : std::false_type {};
template <class V, class C, class A>
struct IsMapType<std::map<std::string, V, C, A>> : std::true_type {};

}  // namespace jsondetail

// Appends value as JSON. indent is the number of spaces per level (0: compact, no white
// space at all); depth is the nesting level of value, for continuing inside a document.
// T is a record, a list or map of values, text, an integer, a flag, a timestamp, a
// duration, or an optional or Nullable of these.
template <class T>
void AppendJSON(std::string& out, const T& value, int indent, int depth = 0) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        AppendJSONString(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        jsondetail::AppendInt(out, static_cast<int64_t>(value));
    } else if constexpr (std::is_same_v<T, Time>) {
        jsondetail::AppendTime(out, value);
    } else if constexpr (std::is_same_v<T, Duration>) {
        jsondetail::AppendInt(out, value.count());
    } else if constexpr (models::kIsNullable<T>) {
        if (value.has_value()) {
            AppendJSON(out, *value, indent, depth);
        } else {
            out += "null";
        }
    } else if constexpr (models::IsVectorType<T>::value) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (indent > 0) {
                jsondetail::AppendNewline(out, indent, depth + 1);
            }
            AppendJSON(out, item, indent, depth + 1);
        }
        if (indent > 0) {
            jsondetail::AppendNewline(out, indent, depth);
        }
        out += ']';
    } else if constexpr (jsondetail::IsMapType<T>::value) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (indent > 0) {
                jsondetail::AppendNewline(out, indent, depth + 1);
            }
            AppendJSONString(out, key);
            out += indent > 0 ? ": " : ":";
            AppendJSON(out, item, indent, depth + 1);
        }
        if (indent > 0) {
            jsondetail::AppendNewline(out, indent, depth);
        }
        out += '}';
    } else {
        static_assert(models::IsRecord<T>, "AppendJSON: no JSON form for this type");
        out += '{';
        bool first = true;
        models::ForEachField<T>([&](const auto& field) {
            const auto& member = field.get(value);
            if (field.omitEmpty && models::IsEmptyValue(member)) {
                return;
            }
            if (!first) {
                out += ',';
            }
            first = false;
            if (indent > 0) {
                jsondetail::AppendNewline(out, indent, depth + 1);
            }
            // Declared names are plain identifiers (checked at compile time): no escaping.
            out += '"';
            out += field.JSONKey();
            out += indent > 0 ? "\": " : "\":";
            AppendJSON(out, member, indent, depth + 1);
        });
        if (!first && indent > 0) {
            jsondetail::AppendNewline(out, indent, depth);
        }
        out += '}';
    }
}

// value as a JSON document (no trailing line feed).
template <class T>
std::string ToJSON(const T& value, int indent) {
    std::string out;
    out.reserve(256);
    AppendJSON(out, value, indent);
    return out;
}

}  // namespace zil::output
