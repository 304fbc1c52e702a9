#pragma once

// Adapter tests as tables: one operation on the adapter, and the requests the sandbox forge must
// have logged for it, in order.
//
//   RunCases(*adapter_, ctx_, *forge_, cases, [] { return LoggedRequests(*forge_); });

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/fakeforge_launcher.hpp"
#include "util/context.hpp"

namespace zil::testing {

// One logged request, as the forge saw it.
struct Req {
    std::string method, path, query;
    nlohmann::json body;  // null when the request had none
    bool operator==(const Req&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Req& r) {
    return out << r.method << " " << r.path << "?" << r.query << " " << r.body.dump();
}

// The requests forge logged since its last reset, each passed through edit when given (to strip
// an API prefix, decode a query ...). Each must have found a route: a path the forge does not
// serve would otherwise pass for an ordinary 404.
inline std::vector<Req> LoggedRequests(FakeForge& forge, const std::function<void(Req&)>& edit = {}) {
    std::vector<Req> out;
    for (const auto& r : forge.Requests()) {
        EXPECT_TRUE(r.value("routed", false)) << "no forge route for " << r.dump();
        std::string body = r.value("body", "");
        Req req{r.value("method", ""), r.value("path", ""), r.value("query", ""),
                body.empty() ? nlohmann::json() : nlohmann::json::parse(body, nullptr, false)};
        if (edit) {
            edit(req);
        }
        out.push_back(std::move(req));
    }
    return out;
}

// One operation: it returns "" or the text of what went wrong; the requests it must send (a
// wanted path ending in "*" stands for any id the forge gave); optionally a check afterwards
// (reading the forge's state back through the adapter), and the wanted requests made only after
// the run, where they name what the run created.
template <class Adapter>
struct OpCase {
    std::string name;
    std::function<std::string(Adapter&, const Context&)> run;
    std::vector<Req> want;
    std::function<std::string(Adapter&, const Context&)> after{};
    std::function<std::vector<Req>()> wantAfter{};
};

// Runs each case on a fresh request log and compares what the forge saw (logged()).
template <class Adapter>
void RunCases(Adapter& adapter, const Context& ctx, FakeForge& forge, const std::vector<OpCase<Adapter>>& cases,
              const std::function<std::vector<Req>()>& logged) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forge.ResetLog();
        EXPECT_EQ(c.run(adapter, ctx), "");
        auto got = logged();
        auto want = c.wantAfter ? c.wantAfter() : c.want;
        for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
            const std::string& p = want[i].path;
            if (p.ends_with("*") && got[i].path.starts_with(std::string_view(p).substr(0, p.size() - 1))) {
                want[i].path = got[i].path;
            }
        }
        EXPECT_EQ(got, want);
        if (c.after) {
            EXPECT_EQ(c.after(adapter, ctx), "");
        }
    }
}

}  // namespace zil::testing

// Inside a case's run: return the error text of a failed result, or of a failed requirement.
#define EXPECT_OK(r) \
    if (!(r))        \
    return (r).error().text()
#define REQUIRE(cond) \
    if (!(cond))      \
    return std::string("requirement failed: " #cond)
