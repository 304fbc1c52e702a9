#pragma once

// Field declarations: every record lists its fields once, and all serialisers are generic
// over that list.
//
// A record R declares its fields by specialising Fields<R>, in declaration order:
//
//     template <> struct Fields<BoardList> {
//         static constexpr std::string_view kRecordName = "BoardList";
//         static constexpr auto kFields = std::make_tuple(
//             ZIL_FIELD(BoardList, ID).Named("id"),     // JSON, YAML and XML name
//             ZIL_FIELD(BoardList, Position).Named("position").OmitEmpty(), ...);
//     };
//     template <> struct Fields<User> { ... ZIL_FIELD(User, AvatarURL).JSONName("avatar_url") ... };
//
// ZIL_FIELD(R, member) takes the field name from the member itself. The field list is
// checked at compile time: names must be identifiers, and ForEachField asserts that every
// member of the aggregate is declared.
//
// A printer walks a record with ForEachField<R>([&](const auto& f) { ... }). For each field,
// with F = std::decay_t<decltype(f)>:
//   F::kKind          the ValueKind, a compile-time constant (use `if constexpr`);
//   F::Type           the member type; F::Element the nested record type for kinds Record,
//                     NullableRecord and RecordList (void otherwise);
//   f.get(record)     the member's value;
//   f.name            the C++ field name (CSV headers: "Author.Login");
//   f.JSONKey()       the JSON key: the serialisation name if any, else the field name;
//   f.YAMLKey()       an all-formats name if any, else the field name in lower case;
//   f.XMLName()       an all-formats name if any, else the field name;
//   f.omitEmpty       leave the key out when IsEmptyValue(f.get(record)) (Go's omitempty);
//   f.tagAllFormats   whether the serialisation name applies to YAML and XML too.
// RecordName<R>() gives the type name used for XML elements; IsRecord<T> tells whether T
// declares fields. A nullable record is std::optional<T> or Nullable<T>: both convert to
// bool and dereference with `*`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "models/nullable.hpp"
#include "util/time.hpp"

namespace zil::models {

// What a field holds, as far as a serialiser cares.
enum class ValueKind {
    Text,            // std::string (also PlatformType and the other text enumerations)
    Integer,         // int64_t
    Flag,            // bool
    Time,            // zil::Time; IsZero() means unknown
    OptionalTime,    // std::optional<zil::Time>
    Duration,        // zil::Duration (nanoseconds)
    OptionalFlag,    // std::optional<bool>
    Record,          // a record declaring its own fields
    NullableRecord,  // std::optional<R> or Nullable<R> of a record R
    RecordList,      // std::vector<R> of a record R
    TextList,        // std::vector<std::string>
    TextMap,         // std::map<std::string, std::string>
};

// The field list of record R; specialised next to each record.
template <class R>
struct Fields;

// True when T declares its fields.
template <class T>
concept IsRecord = requires {
    { Fields<T>::kRecordName } -> std::convertible_to<std::string_view>;
    Fields<T>::kFields;
};

template <class T>
struct IsNullableType : std::false_type {};
template <class T>
struct IsNullableType<std::optional<T>> : std::true_type {};
template <class T>
struct IsNullableType<Nullable<T>> : std::true_type {};

// True for std::optional and Nullable.
template <class T>
inline constexpr bool kIsNullable = IsNullableType<T>::value;

template <class T>
struct IsVectorType : std::false_type {};
template <class T, class A>
struct IsVectorType<std::vector<T, A>> : std::true_type {};

// The value kind of a member of type M. Nested records are recognised by shape, so that a
// record may refer to itself before its own field list is complete.
template <class M>
consteval ValueKind KindOf() {
    if constexpr (std::is_same_v<M, std::string>) {
        return ValueKind::Text;
    } else if constexpr (std::is_same_v<M, bool>) {
        return ValueKind::Flag;
    } else if constexpr (std::is_integral_v<M>) {
        return ValueKind::Integer;
    } else if constexpr (std::is_same_v<M, zil::Time>) {
        return ValueKind::Time;
    } else if constexpr (std::is_same_v<M, std::optional<zil::Time>>) {
        return ValueKind::OptionalTime;
    } else if constexpr (std::is_same_v<M, zil::Duration>) {
        return ValueKind::Duration;
    } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
        return ValueKind::OptionalFlag;
    } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
        return ValueKind::TextList;
    } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
        return ValueKind::TextMap;
    } else if constexpr (IsVectorType<M>::value) {
        return ValueKind::RecordList;
    } else if constexpr (kIsNullable<M>) {
        return ValueKind::NullableRecord;
    } else {
        static_assert(std::is_class_v<M>, "unsupported field type");
        return ValueKind::Record;
    }
}

namespace detail {

template <class M, ValueKind K = KindOf<M>()>
struct ElementOf {
    using type = void;
};
template <class M>
struct ElementOf<M, ValueKind::Record> {
    using type = M;
};
template <class M>
struct ElementOf<M, ValueKind::NullableRecord> {
    using type = typename M::value_type;
};
template <class M>
struct ElementOf<M, ValueKind::RecordList> {
    using type = typename M::value_type;
};

// Not constexpr: reaching it during constant evaluation makes the declaration ill-formed.
inline void invalidFieldName() {}

constexpr bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline constexpr size_t kMaxFieldName = 40;

}  // namespace detail

// One declared field of record R with member type M. Built with ZIL_FIELD and refined with
// the chainable JSONName / Named / OmitEmpty.
template <class R, class M>
struct Field {
    using Record = R;
    using Type = M;
    using Element = typename detail::ElementOf<M>::type;
    static constexpr ValueKind kKind = KindOf<M>();

    std::string_view name;
    M R::*member;
    std::string_view tag;        // serialisation name; empty = the field name
    bool tagAllFormats = false;  // tag names the YAML key and XML element too, not only the JSON key
    bool omitEmpty = false;
    std::array<char, detail::kMaxFieldName> lowerName{};

    constexpr Field(std::string_view fieldName, M R::*ptr) : name(fieldName), member(ptr) {
        checkName(fieldName);
        for (size_t i = 0; i < fieldName.size(); ++i) {
            char c = fieldName[i];
            lowerName[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }

    // A name used for the JSON key only (YAML and XML keep the field name).
    constexpr Field JSONName(std::string_view jsonName) const {
        checkName(jsonName);
        Field f = *this;
        f.tag = jsonName;
        f.tagAllFormats = false;
        return f;
    }
    // A name used for the JSON key, the YAML key and the XML element.
    constexpr Field Named(std::string_view serialName) const {
        checkName(serialName);
        Field f = *this;
        f.tag = serialName;
        f.tagAllFormats = true;
        return f;
    }
    // Leave the key out when the value is empty (see IsEmptyValue).
    constexpr Field OmitEmpty() const {
        Field f = *this;
        f.omitEmpty = true;
        return f;
    }

    const M& get(const R& record) const { return record.*member; }
    M& get(R& record) const { return record.*member; }

    constexpr std::string_view JSONKey() const { return tag.empty() ? name : tag; }
    constexpr std::string_view XMLName() const { return tagAllFormats ? tag : name; }
    // Points into this declaration: use it on the declarations handed out by ForEachField.
    constexpr std::string_view YAMLKey() const {
        return tagAllFormats ? tag : std::string_view(lowerName.data(), name.size());
    }

private:
    static constexpr void checkName(std::string_view s) {
        if (s.empty() || s.size() > detail::kMaxFieldName) {
            detail::invalidFieldName();
        }
        for (char c : s) {
            if (!detail::isIdentifierChar(c)) {
                detail::invalidFieldName();
            }
        }
    }
};

// Declares the member `field` of `Record` under its own name.
#define ZIL_FIELD(Record, field) ::zil::models::Field(#field, &Record::field)

namespace detail {

struct AnyArg {
    template <class T>
    operator T() const;
};

// The number of members of the aggregate R.
template <class R, class... A>
consteval size_t aggregateArity() {
    if constexpr (requires { R{A{}..., AnyArg{}}; }) {
        return aggregateArity<R, A..., AnyArg>();
    } else {
        return sizeof...(A);
    }
}

}  // namespace detail

// The number of declared fields of R.
template <IsRecord R>
inline constexpr size_t kFieldCount = std::tuple_size_v<std::decay_t<decltype(Fields<R>::kFields)>>;

// The record's type name (XML element name).
template <IsRecord R>
constexpr std::string_view RecordName() {
    return Fields<R>::kRecordName;
}

// Calls visit(field) for every declared field of R, in declaration order.
template <IsRecord R, class Visitor>
constexpr void ForEachField(Visitor&& visit) {
    static_assert(kFieldCount<R> == detail::aggregateArity<R>(), "Fields<R> must declare every member of R");
    std::apply([&](const auto&... field) { (visit(field), ...); }, Fields<R>::kFields);
}

// Go's notion of an empty value for omit-when-empty: "", 0, false, an empty list or map, an
// absent optional. Timestamps and nested records are never empty.
template <class M>
bool IsEmptyValue(const M& value) {
    constexpr ValueKind kind = KindOf<M>();
    if constexpr (kind == ValueKind::Text || kind == ValueKind::TextList || kind == ValueKind::TextMap ||
                  kind == ValueKind::RecordList) {
        return value.empty();
    } else if constexpr (kind == ValueKind::Integer) {
        return value == 0;
    } else if constexpr (kind == ValueKind::Flag) {
        return !value;
    } else if constexpr (kind == ValueKind::Duration) {
        return value.count() == 0;
    } else if constexpr (kind == ValueKind::OptionalTime || kind == ValueKind::OptionalFlag ||
                         kind == ValueKind::NullableRecord) {
        return !value.has_value();
    } else {
        return false;
    }
}

}  // namespace zil::models
