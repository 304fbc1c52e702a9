#pragma once

// Listings that span pages, for the forge adapters, over rest::Client (or a type with its Do,
// URLFor and origin). Its answer carries NextPage (the page number the forge names as the next
// one; 0 when none) or NextURL (a full next address, for forges that give one in the body).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapter/rest/calls.hpp"
#include "adapter/rest/escape.hpp"
#include "util/background.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/origin.hpp"
#include "util/profiling.hpp"
#include "util/result.hpp"
#include "wire/document.hpp"

namespace zil::adapter::rest {

// A listing without a limit stops after this many pages.
inline constexpr int64_t kMaxPages = 100;

// How a forge sizes its pages, and how far a listing goes.
struct Paging {
    std::string_view sizeParam = "per_page";  // the query parameter that asks for a page size
    int64_t defaultSize = 30;                 // the page size when the call does not ask for one
    int64_t maxPages = kMaxPages;             // the page bound of a listing without a limit
    bool quietBound = false;                  // reaching the bound ends the listing instead of failing it
};

// Sets key in q, replacing the first pair of that name or adding one.
template <class Query>
void setParam(Query& q, const std::string& key, const std::string& value) {
    for (auto& [k, v] : q) {
        if (k == key) {
            v = value;
            return;
        }
    }
    q.emplace_back(key, value);
}

// Decodes one page's answer, handing each record to take until take returns false.
template <class T>
using PageDecoder = std::function<Error(wire::Document&, std::string&, wire::FunctionRef<bool(T&)>)>;

// Pages whose answer is a JSON array of records, or the array under arrayKey of an object.
template <class T, size_t N>
PageDecoder<T> arrayPages(const wire::Record<T, N>& rec, const char* arrayKey = nullptr) {
    return [&rec, arrayKey](wire::Document& doc, std::string& body, wire::FunctionRef<bool(T&)> take) {
        return wire::DecodeList(doc, body, rec, arrayKey == nullptr ? "" : arrayKey, take);
    };
}

// Follows the next pages from call's first page, decoding the records of each and handing those
// that keep accepts (all, without keep) to take, until no next page is left, a page is empty, take
// returns false, or limit (> 0) records are taken. Only one page is held at a time, decoded without
// a document tree. While a page is decoded the next one is already being fetched when it is certain
// to be needed (fewer than limit records even if every record of this page is taken), so that
// decoding overlaps the forge's answer; the client is still used by one thread at a time. A forge
// that keeps naming next pages does not keep the listing going for ever: without a limit it stops
// after paging.maxPages, with one after twice the pages the limit needs at the page size the forge
// actually serves. A next page must lie past the one just read, a next address must be one not yet
// asked for, and a next address on another origin than the client's is refused (the credentials
// would go along).
template <class T, class Client, class Call>
Error eachItem(Client& c, const Context& ctx, Call call, int64_t limit, const Paging& paging,
               const PageDecoder<T>& decode, const std::function<bool(const T&)>& keep,
               const std::function<bool(T&)>& take) {
    int64_t taken = 0;
    int lastPage = 1;  // a next page must lie past the one just read, or the same records come again
    int64_t perPage = paging.defaultSize;
    for (const auto& [k, v] : call.query) {
        if (k == "page") {
            lastPage = std::max(1, std::atoi(v.c_str()));
        } else if (k == paging.sizeParam) {
            perPage = std::max(1, std::atoi(v.c_str()));
        }
    }
    auto pagesFor = [&](int64_t size) {
        return limit > 0 && !paging.quietBound ? std::max<int64_t>(paging.maxPages, 2 * (limit / size + 1))
                                               : paging.maxPages;
    };
    int64_t maxPages = pagesFor(perPage);
    std::set<std::string> seen;  // next addresses already asked for: a link back would loop
    wire::Document doc;          // its buffers serve every page
    Background fetcher;          // started now, so that it waits ready while the first page is fetched
    std::future<decltype(c.Do(ctx, call))> ahead;
    for (int64_t i = 0;; ++i) {
        if (i == maxPages) {
            if (paging.quietBound) {
                break;
            }
            return Errorf("%s %s: the listing was cut after %d pages: the forge kept sending next links", call.method,
                          c.URLFor(call.path.raw(), call.query), maxPages);
        }
        auto r = ahead.valid() ? ahead.get() : c.Do(ctx, call);
        if (!r) {
            return r.error();
        }
        Call next = call;
        bool hasNext = false;
        if (!r->NextURL.empty()) {
            seen.insert(r->URL);
            if (OriginOf(r->NextURL) != c.origin()) {
                return Errorf("%s %s: refusing to follow a next link away from %s", call.method, r->NextURL,
                              c.origin());
            }
            if (seen.insert(r->NextURL).second) {
                next = Call{.method = call.method, .path = r->NextURL};
                hasNext = true;
            }
        } else if (r->NextPage > lastPage) {
            setParam(next.query, "page", std::to_string(r->NextPage));
            hasNext = true;
        }
        if (hasNext && (limit <= 0 || taken + perPage < limit) && i + 1 < maxPages) {
            // Without a thread the next page is fetched after this one is decoded.
            ahead = fetcher.Run([&c, &ctx, next] { return c.Do(ctx, next); });
        }
        if (r->StatusCode == 204) {
            break;  // no content: a list with nothing in it yet
        }
        if (auto err = checkJSON(call.method, *r)) {
            return err;
        }
        bool done = false;
        int64_t onPage = 0;
        TraceSpan span("decode page");
        auto err = decode(doc, r->Body, [&](T& item) {
            ++onPage;
            if (keep && !keep(item)) {
                return true;
            }
            if (!take(item)) {
                done = true;
                return false;
            }
            done = limit > 0 && ++taken >= limit;
            return !done;
        });
        if (err) {
            return decodeError(call.method, *r, err);
        }
        if (done || !hasNext || onPage == 0) {
            break;
        }
        if (i == 0 && onPage < perPage) {
            maxPages = std::max(maxPages, pagesFor(onPage));  // the forge serves smaller pages than asked
        }
        if (r->NextURL.empty()) {
            lastPage = r->NextPage;
        }
        call = std::move(next);
    }
    return Error();
}

// The kept records of every page (see eachItem), as Out (the record or a base of it): handed to
// each as they are decoded when it is set (the list returned is then empty), else returned.
template <class Out, class T, class Client, class Call>
Result<std::vector<Out>> listPages(Client& c, const Context& ctx, Call call, int64_t limit, const Paging& paging,
                                   const PageDecoder<T>& decode, const std::function<bool(const T&)>& keep = {},
                                   const std::function<void(Out&&)>& each = {}) {
    std::vector<Out> out;
    auto take = [&](T& item) {
        if (each) {
            each(Out(std::move(item)));
        } else {
            out.push_back(Out(std::move(item)));
        }
        return true;
    };
    if (auto err = eachItem<T>(c, ctx, std::move(call), limit, paging, decode, keep, take)) {
        return err;
    }
    return out;
}

}  // namespace zil::adapter::rest
