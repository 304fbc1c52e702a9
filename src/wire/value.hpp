#pragma once

// One JSON value of a document being decoded. The document is read once, front to back, without
// building a tree (simdjson's On-Demand parser behind it; its header stays in wire/document.cpp):
// a value is read at most once, and moving on to the next field or element skips whatever was not
// read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zil::wire {

// The outcome of reading a value. Absent: null, or a value of another type than asked for (nothing
// was read, so another type may be tried). Failed: the decoding stops; the reason is kept by the
// document (malformed JSON, or a record's rule that Value::fail recorded).
enum class Status { Ok, Absent, Failed };

// A non-owning reference to a callable, for the callbacks below (no allocation, one indirect call).
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
    FunctionRef(F&& f) noexcept  // NOLINT: implicit, as a callback parameter
        : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
          }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

class Document;

class Value {
public:
    // The JSON type's name ("object", "array", "string", "number", "boolean", "null"), for messages.
    std::string_view typeName();
    bool isNull();

    // Each reads the value as that type; Absent when it is of another type or out of range.
    Status readString(std::string& out);
    // The text without a copy; valid until the document is read further.
    Status readStringView(std::string_view& out);
    Status readInt(int64_t& out);
    Status readBool(bool& out);
    Status readDouble(double& out);

    // Calls each for every member of an object in document order (a repeated key comes again; the
    // last one wins where each assigns). Absent when the value is not an object; Failed as soon as
    // each fails or the JSON is malformed.
    Status fields(FunctionRef<Status(std::string_view key, Value& value)> each);
    // Calls each for every element of an array; Absent when the value is not an array.
    Status elements(FunctionRef<Status(size_t index, Value& value)> each);

    // Records why the decoding fails at this value (the path to it is added on the way out) and
    // returns Failed.
    Status fail(std::string reason);

private:
    friend class Document;
    Value(void* impl, Document* doc) : impl_(impl), doc_(doc) {}
    bool isRootContainer() const;

    void* impl_;  // simdjson::ondemand::value
    Document* doc_;
};

}  // namespace zil::wire
