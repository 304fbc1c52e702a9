#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "output/printer.hpp"

namespace zil::output::testing {

// One printer call and the exact text it must write.
struct GoldenCase {
    std::string_view name;
    std::function<void(Printer&)> print;
    std::string_view want;
};

// Runs every case on a fresh printer made by make(stream) and compares the output.
template <class Make>
void ExpectGolden(std::span<const GoldenCase> cases, Make make) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        auto printer = make(out);
        c.print(*printer);
        EXPECT_EQ(out.str(), c.want);
    }
}

// What one call writes through a fresh printer made by make(stream).
template <class Make>
std::string Render(Make make, const std::function<void(Printer&)>& print) {
    std::ostringstream out;
    auto printer = make(out);
    print(*printer);
    return std::move(out).str();
}

}  // namespace zil::output::testing
