#pragma once

// The command tables of the end-to-end tests against the sandbox forge: a row is one zil command
// line, what it must print and the requests it must send. ExpectOutput checks a run's exit status,
// standard output and standard error against its row; each test file checks the requests in its
// forge's own terms.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "util/process.hpp"

namespace zil::testing {

// Expected standard output: the whole text, or pieces it must (and must not) contain.
struct Out {
    bool exact = false;
    std::vector<std::string> has{};
    std::vector<std::string> lacks{};
};
inline Out Is(std::string text) {
    return {true, {std::move(text)}, {}};
}
inline Out Has(std::vector<std::string> has, std::vector<std::string> lacks = {}) {
    return {false, std::move(has), std::move(lacks)};
}

// A request the forge must see: "METHOD /path" (below the forge's API root, escapes as sent) and a
// piece of its body, or of its query for a GET.
struct Call {
    std::string call;
    std::string has = "";
};

struct Row {
    std::vector<std::string> args;
    Out out;
    std::string err = "";  // a regular expression searched in standard error
    int exit = 0;
    std::vector<Call> calls = {};  // sent by this row; its writes (non-GET) are exactly these
};

inline std::string join(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) {
        s += (s.empty() ? "" : " ") + a;
    }
    return s;
}

inline void ExpectOutput(const Row& row, const ProcessResult& r) {
    EXPECT_EQ(r.exitCode, row.exit) << r.out << r.err;
    if (row.out.exact) {
        EXPECT_EQ(r.out, row.out.has.front());
    } else {
        for (const auto& piece : row.out.has) {
            EXPECT_NE(r.out.find(piece), std::string::npos) << "missing: " << piece << "\nin:\n" << r.out;
        }
        for (const auto& piece : row.out.lacks) {
            EXPECT_EQ(r.out.find(piece), std::string::npos) << "unexpected: " << piece << "\nin:\n" << r.out;
        }
    }
    if (!row.err.empty()) {
        EXPECT_TRUE(std::regex_search(r.err, std::regex(row.err))) << "pattern: " << row.err << "\nin:\n" << r.err;
    }
}

}  // namespace zil::testing
