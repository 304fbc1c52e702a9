#pragma once

// One REST call and its JSON answer, for the forge adapters. Each adapter has a client of its own
// (base address, authentication, retries, error answers); what is done with a successful answer is
// the same everywhere and lives here. A client type C provides
//   Result<R> C::Do(const Context&, const Call&)   (Call: method, path, query)
// and its answer type R carries StatusCode, Headers, Body and URL (the address that answered).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/format.hpp"
#include "util/result.hpp"
#include "wire/document.hpp"

namespace zil::adapter::rest {

// A JSON answer larger than this is refused rather than decoded.
inline constexpr size_t kMaxJSONBody = 32 * 1024 * 1024;
// A CI log (one job's or step's, or a run's archive) larger than this is refused: the transfer
// stops there, with "response body too large (more than 33554432 bytes)".
inline constexpr size_t kMaxLogBody = 32 * 1024 * 1024;

// An answer that is too large or says it is not JSON is an error naming the request.
template <class Response>
Error checkJSON(std::string_view method, const Response& r) {
    if (r.Body.size() > kMaxJSONBody) {
        return Errorf("%s %s: response body too large (%d bytes)", method, r.URL, r.Body.size());
    }
    std::string ct = r.Headers.Get("Content-Type");
    for (char& ch : ct) {
        ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    if (!ct.empty() && ct.find("json") == std::string::npos) {
        return Errorf("%s %s: unexpected content type %q (status %d), expected JSON", method, r.URL,
                      r.Headers.Get("Content-Type"), r.StatusCode);
    }
    return Error();
}

// A decoding error of r's body, with the request in front.
template <class Response>
Error decodeError(std::string_view method, const Response& r, const Error& err) {
    return Errorf("%s %s: %v", method, r.URL, err);
}

// A JSON object answer decoded into a record. An empty body or JSON null is an error too: a
// record of zero values would pass for a real one. meta, when given, receives the answer.
template <class Client, class Call, class T, size_t N>
Result<T> callRecord(Client& c, const Context& ctx, const Call& call, const wire::Record<T, N>& rec,
                     std::remove_reference_t<decltype(*c.Do(ctx, call))>* meta = nullptr) {
    auto r = c.Do(ctx, call);
    if (!r) {
        return r.error();
    }
    if (auto err = checkJSON(call.method, *r)) {
        return err;
    }
    wire::Document doc;
    T out{};
    if (auto err = wire::DecodeObject(doc, r->Body, rec, out)) {
        return decodeError(call.method, *r, err);
    }
    if (meta != nullptr) {
        *meta = std::move(*r);
    }
    return out;
}

// Like callRecord, where an absent answer (empty body or null) stands for an absent record.
template <class Client, class Call, class T, size_t N>
Result<std::optional<T>> callRecordOrNull(Client& c, const Context& ctx, const Call& call,
                                          const wire::Record<T, N>& rec) {
    auto r = c.Do(ctx, call);
    if (!r) {
        return r.error();
    }
    if (auto err = checkJSON(call.method, *r)) {
        return err;
    }
    wire::Document doc;
    T out{};
    bool found = false;
    if (auto err = wire::DecodeObjectOrNull(doc, r->Body, rec, out, &found)) {
        return decodeError(call.method, *r, err);
    }
    return found ? std::optional<T>(std::move(out)) : std::nullopt;
}

// The records of one answer that is a JSON array (204 No Content: none).
template <class Client, class Call, class T, size_t N>
Result<std::vector<T>> callList(Client& c, const Context& ctx, const Call& call, const wire::Record<T, N>& rec) {
    auto r = c.Do(ctx, call);
    if (!r) {
        return r.error();
    }
    if (auto err = checkJSON(call.method, *r)) {
        return err;
    }
    std::vector<T> out;
    if (r->StatusCode == 204) {
        return out;
    }
    wire::Document doc;
    if (auto err = wire::DecodeList(doc, r->Body, rec, "", [&](T& item) {
            out.push_back(std::move(item));
            return true;
        })) {
        return decodeError(call.method, *r, err);
    }
    return out;
}

// A call whose JSON answer is not needed.
template <class Client, class Call>
Error callJSON(Client& c, const Context& ctx, const Call& call) {
    auto r = c.Do(ctx, call);
    if (!r) {
        return r.error();
    }
    return checkJSON(call.method, *r);
}

// A call whose answer is not needed beyond its status.
template <class Client, class Call>
Error callNoContent(Client& c, const Context& ctx, const Call& call) {
    auto r = c.Do(ctx, call);
    return r ? Error() : r.error();
}

}  // namespace zil::adapter::rest
