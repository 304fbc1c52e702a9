#pragma once

// Declarations of wire records: how the members of a JSON object fill the members of a record of
// ours, written once per forge and record. A declaration is a list of fields:
//
//   constexpr auto kLabel = wire::record<models::Label>(
//       wire::field<&models::Label::ID>("id"),
//       wire::field<&models::Label::Name>("name").required(),
//       wire::field<&models::Label::Color>("color"));
//   constexpr auto kIssue = wire::record<models::Issue>(
//       wire::field<&models::Issue::Labels>("labels", kLabel),        // a list of records
//       wire::field<&models::Issue::CreatedAt, parseTime>("created_at"),  // a conversion
//       wire::present<&models::Issue::IsPR>("pull_request"),
//       wire::within<models::Issue>("head", kHead))                  // a nested object's fields
//       .then(finishIssue);                                           // after all fields
//
// The member's type decides how a value is read: text, integers, booleans, doubles, lists of
// text, std::optional of any of them, records (with a declaration), lists of records and
// std::optional records. A conversion is a plain function from std::string_view, int64_t, bool or
// double to the member's type, to std::optional of it (nullopt: absent) or to Result of it (an
// error: the value is malformed and the decoding fails, naming the field).
//
// Rules: a field that is absent, null or of another type keeps the record's default; a required
// one fails the decoding instead. A list of records whose element is not an object fails too, as
// does a nested record that breaks its own rules: malformed data never becomes a record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/result.hpp"
#include "wire/value.hpp"

namespace zil::wire {

// One field of a declaration, bound to the record type T it fills.
template <class T>
struct Field {
    std::string_view name;
    Status (*read)(Value& value, T& out, const void* arg) = nullptr;
    const void* arg = nullptr;       // the nested record's declaration, where there is one
    std::string_view expected = {};  // "a number", ... for messages
    bool isRequired = false;
};

// A field as written in a declaration, before record<T> binds it to T (which may be the member's
// own class or a class derived from it, holding values that only the record's last step needs).
template <class Reader>
struct FieldDecl {
    std::string_view name;
    const void* arg = nullptr;
    std::string_view expected = {};
    bool isRequired = false;

    // The same field, required: absent, null or mistyped fails the decoding.
    constexpr FieldDecl required() const {
        FieldDecl f = *this;
        f.isRequired = true;
        return f;
    }
};

template <class T, size_t N>
struct Record {
    using Target = T;
    std::array<Field<T>, N> fields;
    void (*finish)(T&) = nullptr;
    std::string_view (*refuse)(const T&) = nullptr;

    // The same declaration with a step run after the fields are read (derived members, defaults).
    constexpr Record then(void (*step)(T&)) const {
        Record r = *this;
        r.finish = step;
        return r;
    }

    // The same declaration with a last check, after the then step: a record for which step returns
    // a reason ("missing field \"slug\", \"full_name\" or \"name\"") fails the decoding with it.
    // For a record that needs one of several fields; one needed field is required() instead.
    constexpr Record unless(std::string_view (*step)(const T&)) const {
        Record r = *this;
        r.refuse = step;
        return r;
    }

    // Reads an object into out (whose members keep their values where the object has no field).
    // Absent when the value is not an object.
    Status decode(Value& value, T& out) const;
};

template <class T, class... R>
constexpr Record<T, sizeof...(R)> record(FieldDecl<R>... fields) {
    static_assert(sizeof...(R) <= 64, "a record declares at most 64 fields");
    return Record<T, sizeof...(R)>{
        {Field<T>{fields.name, &R::template read<T>, fields.arg, fields.expected, fields.isRequired}...}};
}

namespace detail {

template <class M>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
    using Class = C;
    using Type = M;
};

template <class X>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {
    using Inner = X;
};
template <class X>
struct IsResult : std::false_type {};
template <class X>
struct IsResult<Result<X>> : std::true_type {};
template <class X>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {
    using Inner = X;
};

template <class F>
struct Conversion;
template <class R, class In>
struct Conversion<R (*)(In)> {
    using Input = std::remove_cvref_t<In>;
};

template <class X>
constexpr std::string_view expectedOf() {
    if constexpr (std::is_same_v<X, bool>) {
        return "true or false";
    } else if constexpr (std::is_integral_v<X>) {
        return "an integer";
    } else if constexpr (std::is_floating_point_v<X>) {
        return "a number";
    } else if constexpr (std::is_same_v<X, std::string> || std::is_same_v<X, std::string_view>) {
        return "a string";
    } else if constexpr (IsOptional<X>::value) {
        return expectedOf<typename IsOptional<X>::Inner>();
    } else if constexpr (IsVector<X>::value) {
        return "an array";
    } else {
        return "an object";
    }
}

// Reads a plain value (no declaration) into out.
template <class X>
Status readPlain(Value& v, X& out) {
    if constexpr (std::is_same_v<X, std::string>) {
        return v.readString(out);
    } else if constexpr (std::is_same_v<X, bool>) {
        return v.readBool(out);
    } else if constexpr (std::is_integral_v<X>) {
        int64_t n = 0;
        Status s = v.readInt(n);
        if (s == Status::Ok) {
            if (n < static_cast<int64_t>(std::numeric_limits<X>::min()) ||
                (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<X>::max()))) {
                return Status::Absent;
            }
            out = static_cast<X>(n);
        }
        return s;
    } else if constexpr (std::is_floating_point_v<X>) {
        double d = 0;
        Status s = v.readDouble(d);
        if (s == Status::Ok) {
            out = static_cast<X>(d);
        }
        return s;
    } else if constexpr (IsOptional<X>::value) {
        typename IsOptional<X>::Inner inner{};
        Status s = readPlain(v, inner);
        if (s == Status::Ok) {
            out = std::move(inner);
        }
        return s;
    } else if constexpr (IsVector<X>::value) {
        // A list of plain values: elements of another type are left out.
        X list;
        Status s = v.elements([&](size_t, Value& e) {
            typename IsVector<X>::Inner item{};
            Status es = readPlain(e, item);
            if (es == Status::Ok) {
                list.push_back(std::move(item));
            }
            return es == Status::Failed ? es : Status::Ok;
        });
        if (s == Status::Ok) {
            out = std::move(list);
        }
        return s;
    } else {
        static_assert(sizeof(X) == 0, "no plain reading for this member type; give a declaration or a conversion");
    }
}

template <auto Member>
struct PlainReader {
    template <class T>
    static Status read(Value& v, T& out, const void*) {
        return readPlain(v, out.*Member);
    }
};

template <auto Member, auto Convert>
struct ConvertReader {
    template <class T>
    static Status read(Value& v, T& out, const void*) {
        using In = typename Conversion<decltype(Convert)>::Input;
        using M = typename MemberOf<decltype(Member)>::Type;
        In in{};
        Status s;
        if constexpr (std::is_same_v<In, std::string_view>) {
            s = v.readStringView(in);
        } else {
            s = readPlain(v, in);
        }
        if (s != Status::Ok) {
            return s;
        }
        auto result = Convert(in);
        if constexpr (IsResult<decltype(result)>::value) {
            if (!result) {
                return v.fail(result.error().text());
            }
            out.*Member = std::move(*result);
        } else if constexpr (IsOptional<decltype(result)>::value && !IsOptional<M>::value) {
            if (!result) {
                return Status::Absent;
            }
            out.*Member = std::move(*result);
        } else {
            out.*Member = std::move(result);
        }
        return Status::Ok;
    }
};

template <auto Member, class Rec>
struct NestedReader {
    template <class T>
    static Status read(Value& v, T& out, const void* arg) {
        using M = typename MemberOf<decltype(Member)>::Type;
        const Rec& rec = *static_cast<const Rec*>(arg);
        using Item = typename Rec::Target;
        if constexpr (IsVector<M>::value) {
            M list;
            Status s = v.elements([&](size_t, Value& e) {
                Item item{};
                Status es = rec.decode(e, item);
                if (es == Status::Absent) {
                    return e.fail("expected an object, found " + std::string(e.typeName()));
                }
                if (es == Status::Ok) {
                    list.push_back(std::move(item));
                }
                return es;
            });
            if (s == Status::Ok) {
                out.*Member = std::move(list);
            }
            return s;
        } else {
            Item item{};
            Status s = rec.decode(v, item);
            if (s == Status::Ok) {
                out.*Member = std::move(item);
            }
            return s;
        }
    }
};

template <auto Member, class Rec, auto Name>
struct RecordsOrTextReader {
    template <class T>
    static Status read(Value& v, T& out, const void* arg) {
        using M = typename MemberOf<decltype(Member)>::Type;
        const Rec& rec = *static_cast<const Rec*>(arg);
        M list;
        Status s = v.elements([&](size_t, Value& e) {
            typename Rec::Target item{};
            Status es = rec.decode(e, item);
            if (es == Status::Absent) {
                std::string_view text;
                if (e.readStringView(text) != Status::Ok) {
                    return e.fail("expected an object or a string, found " + std::string(e.typeName()));
                }
                Name(item, text);
                es = Status::Ok;
            }
            if (es == Status::Ok) {
                list.push_back(std::move(item));
            }
            return es;
        });
        if (s == Status::Ok) {
            out.*Member = std::move(list);
        }
        return s;
    }
};

template <auto Member>
struct PresenceReader {
    template <class T>
    static Status read(Value& v, T& out, const void*) {
        out.*Member = !v.isNull();
        return Status::Ok;
    }
};

template <auto Member, class Rec, auto Name>
struct EntriesReader {
    template <class T>
    static Status read(Value& v, T& out, const void* arg) {
        using M = typename MemberOf<decltype(Member)>::Type;
        const Rec& rec = *static_cast<const Rec*>(arg);
        M list;
        Status s = v.fields([&](std::string_view key, Value& e) {
            typename Rec::Target item{};
            Status es = rec.decode(e, item);
            if (es == Status::Absent) {
                return e.fail("expected an object, found " + std::string(e.typeName()));
            }
            if (es == Status::Ok) {
                Name(item, key);
                list.push_back(std::move(item));
            }
            return es;
        });
        if (s == Status::Ok) {
            out.*Member = std::move(list);
        }
        return s;
    }
};

template <class Rec>
struct WithinReader {
    template <class T>
    static Status read(Value& v, T& out, const void* arg) {
        return static_cast<const Rec*>(arg)->decode(v, out);
    }
};

}  // namespace detail

// A field read into Member by the member's type.
template <auto Member>
constexpr FieldDecl<detail::PlainReader<Member>> field(std::string_view name) {
    return {name, nullptr, detail::expectedOf<typename detail::MemberOf<decltype(Member)>::Type>()};
}

// A field read as Convert's parameter type and stored as what Convert makes of it.
template <auto Member, auto Convert>
constexpr FieldDecl<detail::ConvertReader<Member, Convert>> field(std::string_view name) {
    return {name, nullptr, detail::expectedOf<typename detail::Conversion<decltype(Convert)>::Input>()};
}

// A field holding a record (or an optional record, or a list of records) that rec declares.
template <auto Member, class T, size_t N>
constexpr FieldDecl<detail::NestedReader<Member, Record<T, N>>> field(std::string_view name, const Record<T, N>& rec) {
    return {name, &rec, detail::expectedOf<typename detail::MemberOf<decltype(Member)>::Type>()};
}

// Member (a bool) is true when the field is there and not null.
template <auto Member>
constexpr FieldDecl<detail::PresenceReader<Member>> present(std::string_view name) {
    return {name, nullptr, "anything"};
}

// An object whose members are records that rec declares, into a list in document order; name
// hands each record its member's name.
template <auto Member, auto Name, class T, size_t N>
constexpr FieldDecl<detail::EntriesReader<Member, Record<T, N>, Name>> entries(std::string_view name,
                                                                                const Record<T, N>& rec) {
    return {name, &rec, "an object"};
}

// A list whose elements are records that rec declares or texts that name turns into a record
// (GitHub's issue labels: label objects or bare label names).
template <auto Member, auto Name, class T, size_t N>
constexpr FieldDecl<detail::RecordsOrTextReader<Member, Record<T, N>, Name>> recordsOrText(std::string_view name,
                                                                                           const Record<T, N>& rec) {
    return {name, &rec, "an array"};
}

// A nested object whose fields rec reads into the enclosing record itself ("head": {"ref": ...}
// into the pull request's SourceBranch). rec declares the enclosing record type or a base of it.
template <class T, size_t N>
constexpr FieldDecl<detail::WithinReader<Record<T, N>>> within(std::string_view name, const Record<T, N>& rec) {
    return {name, &rec, "an object"};
}

template <class T, size_t N>
Status Record<T, N>::decode(Value& value, T& out) const {
    uint64_t seen = 0;
    Status s = value.fields([&](std::string_view key, Value& v) {
        for (size_t i = 0; i < N; ++i) {
            const Field<T>& f = fields[i];
            if (f.name.size() != key.size() || f.name != key) {
                continue;
            }
            Status fs = f.read(v, out, f.arg);
            if (fs == Status::Ok) {
                seen |= uint64_t{1} << i;
            } else if (fs == Status::Absent && f.isRequired) {
                return v.fail("expected " + std::string(f.expected) + ", found " + std::string(v.typeName()));
            }
            return fs == Status::Failed ? fs : Status::Ok;
        }
        return Status::Ok;
    });
    if (s != Status::Ok) {
        return s;
    }
    for (size_t i = 0; i < N; ++i) {
        if (fields[i].isRequired && (seen & (uint64_t{1} << i)) == 0) {
            return value.fail("missing field \"" + std::string(fields[i].name) + "\"");
        }
    }
    if (finish != nullptr) {
        finish(out);
    }
    if (refuse != nullptr) {
        if (std::string_view why = refuse(out); !why.empty()) {
            return value.fail(std::string(why));
        }
    }
    return Status::Ok;
}

}  // namespace zil::wire
