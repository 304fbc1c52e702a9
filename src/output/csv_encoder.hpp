#pragma once

// A CSV encoder over the records' field declarations (models/fields.hpp). The columns of a
// list come from its first record, walked field by field in declaration order: a plain
// field (flag, number, text, duration) or a list gives one column named after the field; a
// nested record gives its own columns, prefixed with the field name and "." ("Author.Login");
// an optional record gives its nested columns when the first record has it and one column
// otherwise; timestamps give no column, except an optional one that the first record lacks.
// Each record then gives one row with a value for every column: flags as true/false,
// integers and durations (nanoseconds) in decimal, texts as they are, lists as their
// number of items (empty when empty); optional leaves and any step through an absent
// optional record give an empty value. Fields are quoted as RFC 4180 asks; rows end with
// a line feed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "models/fields.hpp"

namespace zil::output {

// Appends s as one CSV field: enclosed in double quotes, with inner quotes doubled, when it
// holds a comma, a double quote or a line break or begins with white space.
void AppendCSVField(std::string& out, std::string_view s);

namespace csvdetail {

void AppendInt(std::string& out, int64_t value);
// Go's default text form of a map: "map[k1:v1 k2:v2]".
std::string MapText(const std::map<std::string, std::string>& m);

enum class ColumnMode : uint8_t { Skip, Value, Empty, Nested };

struct Plan;

// What one declared field contributes to a row.
struct Column {
    ColumnMode mode = ColumnMode::Skip;
    std::unique_ptr<Plan> nested;  // for Nested
};

struct Plan {
    std::vector<Column> columns;  // one per declared field
    size_t width = 0;             // the number of CSV columns
};

template <class M>
constexpr bool kHasValueColumn =
    models::KindOf<M>() != models::ValueKind::Time&& models::KindOf<M>() !=
    models::ValueKind::OptionalTime&& models::KindOf<M>() != models::ValueKind::OptionalFlag&& models::KindOf<M>() !=
    models::ValueKind::Record&& models::KindOf<M>() != models::ValueKind::NullableRecord;

template <class R>
void buildPlan(const R& first, Plan& plan, const std::string& prefix, std::vector<std::string>& headers) {
    models::ForEachField<R>([&](const auto& field) {
        using M = typename std::decay_t<decltype(field)>::Type;
        constexpr models::ValueKind kind = models::KindOf<M>();
        using models::ValueKind;
        const M& value = field.get(first);
        std::string name = prefix;
        name += field.name;
        Column column;
        if constexpr (kind == ValueKind::Time) {
            column.mode = ColumnMode::Skip;
        } else if constexpr (kind == ValueKind::OptionalTime) {
            column.mode = value ? ColumnMode::Skip : ColumnMode::Empty;
        } else if constexpr (kind == ValueKind::OptionalFlag) {
            column.mode = ColumnMode::Empty;
        } else if constexpr (kind == ValueKind::Record || kind == ValueKind::NullableRecord) {
            const typename std::decay_t<decltype(field)>::Element* nested = nullptr;
            if constexpr (kind == ValueKind::Record) {
                nested = &value;
            } else if (value) {
                nested = &*value;
            }
            if (nested != nullptr) {
                column.mode = ColumnMode::Nested;
                column.nested = std::make_unique<Plan>();
                buildPlan(*nested, *column.nested, name + ".", headers);
                plan.width += column.nested->width;
            } else {
                column.mode = ColumnMode::Empty;
            }
        } else {
            column.mode = ColumnMode::Value;
        }
        if (column.mode == ColumnMode::Value || column.mode == ColumnMode::Empty) {
            headers.push_back(std::move(name));
            ++plan.width;
        }
        plan.columns.push_back(std::move(column));
    });
}

inline void separate(std::string& out, bool& first) {
    if (!first) {
        out += ',';
    }
    first = false;
}

template <class M>
void appendValue(std::string& out, const M& value) {
    constexpr models::ValueKind kind = models::KindOf<M>();
    using models::ValueKind;
    if constexpr (kind == ValueKind::Text) {
        AppendCSVField(out, value);
    } else if constexpr (kind == ValueKind::Integer) {
        AppendInt(out, static_cast<int64_t>(value));
    } else if constexpr (kind == ValueKind::Flag) {
        out += value ? "true" : "false";
    } else if constexpr (kind == ValueKind::Duration) {
        AppendInt(out, value.count());
    } else if constexpr (kind == ValueKind::TextList || kind == ValueKind::RecordList) {
        if (!value.empty()) {
            AppendInt(out, static_cast<int64_t>(value.size()));
        }
    } else {
        static_assert(kind == ValueKind::TextMap);
        AppendCSVField(out, MapText(value));
    }
}

// Appends the fields of one row for record (null: a record that is absent).
template <class R>
void appendRow(std::string& out, const R* record, const Plan& plan, bool& first) {
    if (record == nullptr) {
        for (size_t i = 0; i < plan.width; ++i) {
            separate(out, first);
        }
        return;
    }
    size_t index = 0;
    models::ForEachField<R>([&](const auto& field) {
        using M = typename std::decay_t<decltype(field)>::Type;
        constexpr models::ValueKind kind = models::KindOf<M>();
        const Column& column = plan.columns[index++];
        if (column.mode == ColumnMode::Empty) {
            separate(out, first);
        } else if (column.mode == ColumnMode::Value) {
            separate(out, first);
            if constexpr (kHasValueColumn<M>) {
                appendValue(out, field.get(*record));
            }
        } else if (column.mode == ColumnMode::Nested) {
            if constexpr (kind == models::ValueKind::Record) {
                appendRow(out, &field.get(*record), *column.nested, first);
            } else if constexpr (kind == models::ValueKind::NullableRecord) {
                const M& value = field.get(*record);
                appendRow(out, value ? &*value : nullptr, *column.nested, first);
            }
        }
    });
}

}  // namespace csvdetail

// The columns of a CSV list, derived from its first record.
template <models::IsRecord R>
class CSVLayout {
public:
    explicit CSVLayout(const R& first) { csvdetail::buildPlan(first, plan_, std::string(), headers_); }

    const std::vector<std::string>& Headers() const { return headers_; }

    // Appends the header row.
    void AppendHeader(std::string& out) const {
        for (size_t i = 0; i < headers_.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            AppendCSVField(out, headers_[i]);
        }
        out += '\n';
    }

    // Appends the row of record.
    void AppendRow(std::string& out, const R& record) const {
        bool first = true;
        csvdetail::appendRow(out, &record, plan_, first);
        out += '\n';
    }

private:
    csvdetail::Plan plan_;
    std::vector<std::string> headers_;
};

}  // namespace zil::output
