#pragma once

// Decoding a forge's JSON answer straight into records (declared with wire/record.hpp), without a
// document tree. One Document is reused across the pages of a listing: it keeps its buffers.
//
// The error texts describe the answer ("invalid JSON in response: ...", "expected a JSON array in
// response", "unexpected JSON in response at [3].labels[0]: missing field \"name\""); the caller
// puts the request in front.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/error.hpp"
#include "util/format.hpp"
#include "util/result.hpp"
#include "wire/record.hpp"
#include "wire/value.hpp"

namespace zil::wire {

// Larger answers are refused before they are parsed.
inline constexpr size_t kDefaultMaxBytes = size_t{64} << 20;

class Document {
public:
    explicit Document(size_t maxBytes = kDefaultMaxBytes);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Parses body and hands its root value to root; body's capacity may grow by the parser's
    // padding (64 bytes). An empty body reads as null. Returns root's status (Failed without a
    // reason stops the reading early and is no error) or the first error: malformed JSON, a body
    // over the limit, or the reason root gave Value::fail, with the path to the value.
    Result<Status> read(std::string& body, FunctionRef<Status(Value&)> root);

    // For Value: the reason of a failure at the current value, and the path back to the root.
    void setReason(std::string reason);
    void addPathStep(std::string step);
    bool hasReason() const;
    // For Value: a malformed document.
    Status malformed(int simdjsonError);

private:
    friend class Value;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads body, which must be a JSON object, into out.
template <class T, size_t N>
Error DecodeObject(Document& doc, std::string& body, const Record<T, N>& rec, T& out) {
    auto s = doc.read(body, [&](Value& v) { return rec.decode(v, out); });
    if (!s) {
        return s.error();
    }
    return *s == Status::Absent ? NewError("expected a JSON object in response") : Error();
}

// Like DecodeObject, but null or an empty body stand for no record: *found says which it was.
template <class T, size_t N>
Error DecodeObjectOrNull(Document& doc, std::string& body, const Record<T, N>& rec, T& out, bool* found) {
    bool null = false;
    auto s = doc.read(body, [&](Value& v) {
        null = v.isNull();
        return rec.decode(v, out);
    });
    if (!s) {
        return s.error();
    }
    *found = *s == Status::Ok;
    return *s == Status::Absent && !null ? NewError("expected a JSON object in response") : Error();
}

// Reads body, a JSON array of objects (or an object with that array under key, when key is not
// empty), handing each record to take in order until take returns false. Every element must be an
// object that rec accepts.
template <class T, size_t N>
Error DecodeList(Document& doc, std::string& body, const Record<T, N>& rec, std::string_view key,
                 std::type_identity_t<FunctionRef<bool(T&)>> take) {
    bool stopped = false;
    auto each = [&](size_t, Value& e) {
        T item{};
        Status s = rec.decode(e, item);
        if (s == Status::Absent) {
            return e.fail("expected an object, found " + std::string(e.typeName()));
        }
        if (s == Status::Ok && !take(item)) {
            stopped = true;
            return Status::Failed;  // no reason: the reading ends here
        }
        return s;
    };
    bool keyFound = false;
    bool notArray = false;
    auto s = doc.read(body, [&](Value& v) {
        if (key.empty()) {
            Status es = v.elements(each);
            notArray = es == Status::Absent;
            return es;
        }
        return v.fields([&](std::string_view k, Value& field) {
            if (k != key || keyFound) {
                return Status::Ok;
            }
            keyFound = true;
            Status es = field.elements(each);
            notArray = es == Status::Absent;
            return es == Status::Absent ? Status::Ok : es;
        });
    });
    if (!s) {
        return s.error();
    }
    if (stopped) {
        return Error();
    }
    if (!key.empty() && !keyFound) {
        return Errorf("expected an object with %q in response", std::string(key));
    }
    return notArray ? NewError("expected a JSON array in response") : Error();
}

}  // namespace zil::wire
