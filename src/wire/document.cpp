/*
 * Walks a JSON body forward with simdjson On-Demand, handing values to callbacks instead of
 * building a tree. read passes the root value to its callback, which can descend through fields
 * and elements down to the scalar readers. Status travels back up: Absent says that the value is
 * of another type, Failed stops the walk. The Document gathers the reason, the path and the first
 * parser error, and read turns them into one message. A Value points at a local of the function
 * that made it, so it must not outlive its callback.
 */
#include "wire/document.hpp"

#include <simdjson.h>

#include <vector>

#include "util/format.hpp"

namespace zil::wire {

namespace od = simdjson::ondemand;

struct Document::Impl {
    explicit Impl(size_t maxBytes) : parser(maxBytes), maxBytes(maxBytes) {}

    // Kept between reads, so its buffers are reused; a view into them lasts only until the next
    // body is parsed.
    od::parser parser;
    size_t maxBytes;
    std::string reason;              // why root failed; empty when it stopped on purpose
    std::vector<std::string> path;   // steps from the failing value back to the root
    simdjson::error_code malformed = simdjson::SUCCESS;
    std::string_view rootType;       // the root value's type
    void* root = nullptr;            // the root value, when it is an object or array
};

namespace {

// Errors that say only "not this type": the value is still there to be read as another.
bool typeMismatch(simdjson::error_code e) {
    // A number that does not fit the requested type counts as a mismatch too, so the reader
    // answers Absent and the document is not marked malformed.
    return e == simdjson::INCORRECT_TYPE || e == simdjson::NUMBER_OUT_OF_RANGE ||
           e == simdjson::NUMBER_ERROR;
}

std::string_view nameOf(od::json_type t) {
    switch (t) {
        case od::json_type::object:
            return "object";
        case od::json_type::array:
            return "array";
        case od::json_type::string:
            return "string";
        case od::json_type::number:
            return "number";
        case od::json_type::boolean:
            return "boolean";
        case od::json_type::null:
            return "null";
    }
    return "value";
}

od::value& raw(void* impl) {
    return *static_cast<od::value*>(impl);
}

}  // namespace

Document::Document(size_t maxBytes) : impl_(std::make_unique<Impl>(maxBytes)) {}
// Defined where Impl is complete, which the unique_ptr needs to destroy it.
Document::~Document() = default;

void Document::setReason(std::string reason) {
    impl_->reason = std::move(reason);
}
void Document::addPathStep(std::string step) {
    impl_->path.push_back(std::move(step));
}
// False when a callback returned Failed without giving a reason, which read passes on as a
// deliberate stop.
bool Document::hasReason() const {
    return !impl_->reason.empty() || impl_->malformed != simdjson::SUCCESS;
}
Status Document::malformed(int simdjsonError) {
    // Only the first parser error is kept, since later ones may just follow from it.
    if (impl_->malformed == simdjson::SUCCESS) {
        impl_->malformed = static_cast<simdjson::error_code>(simdjsonError);
    }
    return Status::Failed;
}

Result<Status> Document::read(std::string& body, FunctionRef<Status(Value&)> root) {
    Impl& d = *impl_;
    d.reason.clear();
    d.path.clear();
    d.root = nullptr;
    d.malformed = simdjson::SUCCESS;
    if (body.size() > d.maxBytes) {
        return Errorf("response body too large (%d bytes)", body.size());
    }
    // A blank body does not reach the parser. The callback still runs, with a value that counts as
    // null, and decides whether that is an error; any result but Failed becomes Absent.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        d.rootType = "empty body";
        Value v(nullptr, this);
        return root(v) == Status::Failed ? Result<Status>(NewError("unexpected JSON in response: " + d.reason))
                                        : Result<Status>(Status::Absent);
    }
    // simdjson may load bytes past the end of the text, so the capacity must exceed the size by
    // its padding. Reserving can move the string, so it has to come before the view of the body is
    // taken.
    if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING) {
        body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    }
    od::document doc;
    auto err = d.parser.iterate(simdjson::padded_string_view(body.data(), body.size(), body.capacity())).get(doc);
    od::json_type type{};
    if (!err) {
        err = doc.type().get(type);
    }
    if (err) {
        return Errorf("invalid JSON in response: %s", simdjson::error_message(err));
    }

    Status s;
    od::value rootValue;
    d.rootType = nameOf(type);
    if (type == od::json_type::object || type == od::json_type::array) {
        if (auto e = doc.get_value().get(rootValue)) {
            return Errorf("invalid JSON in response: %s", simdjson::error_message(e));
        }
        // Lets isRootContainer recognise the root by its address. It is cleared after the callback
        // because rootValue is a local.
        d.root = &rootValue;
        Value v(&rootValue, this);
        s = root(v);
        d.root = nullptr;
    } else {
        // A scalar document has no value of its own in On-Demand; it is checked as a whole.
        if (type == od::json_type::null) {
            bool isNull = false;
            if (doc.is_null().get(isNull) || !isNull) {
                return NewError("invalid JSON in response: not a JSON value");
            }
        }
        Value v(nullptr, this);
        s = root(v);
    }
    // Tested before s, so that a parser error takes precedence over the callback's own reason and
    // is reported even if a callback ignored the Failed it was given.
    if (d.malformed != simdjson::SUCCESS) {
        return Errorf("invalid JSON in response: %s", simdjson::error_message(d.malformed));
    }
    if (s == Status::Failed) {
        if (d.reason.empty()) {
            return Status::Failed;  // stopped on purpose
        }
        std::string where;
        // Steps were added from the inside out as the callbacks returned: name, [3], items is read
        // backwards as items[3].name. An index gets no dot before it.
        for (auto it = d.path.rbegin(); it != d.path.rend(); ++it) {
            where += (where.empty() || (*it)[0] == '[') ? *it : "." + *it;
        }
        return NewError("unexpected JSON in response" + (where.empty() ? "" : " at " + where) + ": " + d.reason);
    }
    // Only Ok is checked, since after Absent the container may still be unread. At the end of the
    // input current_location gives an error, so success means that something is left.
    if (s == Status::Ok && (type == od::json_type::object || type == od::json_type::array)) {
        // Whatever follows the root value makes the answer malformed.
        const char* at = nullptr;
        if (!doc.current_location().get(at)) {
            return NewError("invalid JSON in response: content after the JSON value");
        }
    }
    return s;
}

// On-Demand reads a root object or array only as such; a scalar read of it asserts.
bool Value::isRootContainer() const {
    return impl_ != nullptr && impl_ == doc_->impl_->root;
}

std::string_view Value::typeName() {
    if (impl_ == nullptr || isRootContainer()) {
        return doc_->impl_->rootType;
    }
    od::json_type t{};
    // The error is recorded, so read fails even though a name is returned here.
    if (auto e = raw(impl_).type().get(t)) {
        doc_->malformed(e);
        return "malformed value";
    }
    return nameOf(t);
}

bool Value::isNull() {
    if (isRootContainer()) {
        return false;
    }
    if (impl_ == nullptr) {
        return doc_->impl_->rootType == "null" || doc_->impl_->rootType == "empty body";
    }
    bool null = false;
    // An error counts as not null and is not recorded here.
    return !raw(impl_).is_null().get(null) && null;
}

Status Value::readStringView(std::string_view& out) {
    if (impl_ == nullptr || isRootContainer()) {
        return Status::Absent;
    }
    auto e = raw(impl_).get_string().get(out);
    if (!e) {
        return Status::Ok;
    }
    return typeMismatch(e) ? Status::Absent : doc_->malformed(e);
}

Status Value::readString(std::string& out) {
    std::string_view text;
    Status s = readStringView(text);
    // out is changed only when the value is a string, so a caller's default survives Absent. The
    // copy also outlasts the parser's buffers, unlike the view.
    if (s == Status::Ok) {
        out.assign(text);
    }
    return s;
}

Status Value::readInt(int64_t& out) {
    if (impl_ == nullptr || isRootContainer()) {
        return Status::Absent;
    }
    auto e = raw(impl_).get_int64().get(out);
    if (!e) {
        return Status::Ok;
    }
    return typeMismatch(e) ? Status::Absent : doc_->malformed(e);
}

Status Value::readBool(bool& out) {
    if (impl_ == nullptr || isRootContainer()) {
        return Status::Absent;
    }
    auto e = raw(impl_).get_bool().get(out);
    if (!e) {
        return Status::Ok;
    }
    return typeMismatch(e) ? Status::Absent : doc_->malformed(e);
}

Status Value::readDouble(double& out) {
    if (impl_ == nullptr || isRootContainer()) {
        return Status::Absent;
    }
    auto e = raw(impl_).get_double().get(out);
    if (!e) {
        return Status::Ok;
    }
    return typeMismatch(e) ? Status::Absent : doc_->malformed(e);
}

Status Value::fields(FunctionRef<Status(std::string_view key, Value& value)> each) {
    // A root container is let through here, unlike in the scalar readers, because On-Demand can
    // read it as an object.
    if (impl_ == nullptr) {
        return Status::Absent;
    }
    od::object obj;
    if (auto e = raw(impl_).get_object().get(obj)) {
        return typeMismatch(e) ? Status::Absent : doc_->malformed(e);
    }
    for (auto field : obj) {
        std::string_view key;
        if (auto e = field.error()) {
            return doc_->malformed(e);
        }
        // A key without escapes is its own text in the document: read it there rather than have
        // it copied out (keys are short and almost never escaped); the input is padded, and the
        // parser has checked that every string ends with a quote.
        const char* raw = field.value_unsafe().key().raw();
        size_t n = 0;
        // For the key id, n stops at 2 on the closing quote. A backslash stops it earlier and
        // leaves the decoding to unescaped_key, which has to run before the value is fetched.
        while (raw[n] != '"' && raw[n] != '\\') {
            ++n;
        }
        if (raw[n] == '"') {
            key = std::string_view(raw, n);
        } else if (auto e = field.unescaped_key().get(key)) {
            return doc_->malformed(e);
        }
        od::value inner;
        if (auto e = field.value().get(inner)) {
            return doc_->malformed(e);
        }
        Value v(&inner, doc_);
        if (each(key, v) == Status::Failed) {
            // Each enclosing level adds its own step as the failure passes through; a deliberate
            // stop has no message and needs no path.
            if (doc_->hasReason()) {
                doc_->addPathStep(std::string(key));
            }
            return Status::Failed;
        }
    }
    // Catches a recorded failure further down that a callback did not return, so that it cannot
    // pass for success.
    return doc_->hasReason() ? Status::Failed : Status::Ok;
}

Status Value::elements(FunctionRef<Status(size_t index, Value& value)> each) {
    if (impl_ == nullptr) {
        return Status::Absent;
    }
    od::array arr;
    if (auto e = raw(impl_).get_array().get(arr)) {
        return typeMismatch(e) ? Status::Absent : doc_->malformed(e);
    }
    size_t i = 0;
    for (auto element : arr) {
        od::value inner;
        if (auto e = element.get(inner)) {
            return doc_->malformed(e);
        }
        Value v(&inner, doc_);
        // The index becomes the path step, in brackets so that read joins it without a dot.
        if (each(i, v) == Status::Failed) {
            if (doc_->hasReason()) {
                doc_->addPathStep("[" + std::to_string(i) + "]");
            }
            return Status::Failed;
        }
        ++i;
    }
    return doc_->hasReason() ? Status::Failed : Status::Ok;
}

// Lets a callback stop the walk and return in one statement. The reason must not be empty, or read
// takes it for a deliberate stop; a later call replaces the earlier reason.
Status Value::fail(std::string reason) {
    doc_->setReason(std::move(reason));
    return Status::Failed;
}

}  // namespace zil::wire
