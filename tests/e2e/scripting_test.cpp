// Output that scripts read from the built zil: standard output carries only the result in the
// format asked for (or configured), and a question that cannot be answered fails clearly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/forge_e2e.hpp"

namespace zil {
namespace {

using testing::ForgeE2E;

// Runs zil against a fake forge and checks what a script would see: parseable data on standard
// output, notices on standard error, and a non-zero exit when a confirmation gets no answer. The
// fixture can write a config file first, so that a stored default and the -o flag can be played
// against each other.
class Scripting : public ForgeE2E {
protected:
    // The defaults must be whole YAML lines ending in a newline, because "platforms:" is appended
    // straight after them. An existing config file is replaced.
    void configure(const std::string& defaults) {
        std::ofstream(sb_.root() / "home" / ".config" / "zil" / "config.yaml")
            << defaults << "platforms:\n  - host: " << host() << "\n    type: github\n"
            << "    api_url: https://" << host() << "/api/v3\n";
    }
};

// accept only reports whether the text parses and throws nothing. Empty text is not JSON, so a
// command that prints nothing fails the check too.
bool isJSON(const std::string& text) {
    return nlohmann::json::accept(text);
}

TEST_F(Scripting, StandardOutputCarriesOnlyTheResult) {
    struct Case {
        std::vector<std::string> args;
        std::string errHas;  // an informational line that belongs on standard error
    };
    const Case cases[] = {
        {{"release", "list", "-o", "json"}, "Using repository: alice/looking-glass (detected from working directory)\n"},
        {{"pr", "list", "-o", "json"}, "Pull requests fetched"},
        {{"issue", "list", "-o", "json"}, ""},
        {{"repo", "view", "-o", "json"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto r = zil(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(isJSON(r.out)) << r.out;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
}

TEST_F(Scripting, TheConfiguredOutputFormatAppliesWithoutTheFlag) {
    configure("defaults:\n  output: json\n");
    auto r = zil({"issue", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(isJSON(r.out)) << r.out;
    // ESC followed by "[" starts a terminal colour or cursor sequence, which has no place in
    // captured output.
    EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << r.err;

    r = zil({"issue", "list", "-o", "table"});  // the flag wins
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(isJSON(r.out));
    EXPECT_NE(r.out.find("Crash when the config file is empty"), std::string::npos) << r.out;

    // Changes the stored default from json to yaml, which the next call without -o must pick up.
    r = zil({"config", "set", "output", "yaml"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = zil({"issue", "list"});
    EXPECT_NE(r.out.find("\n  number: 8\n"), std::string::npos) << r.out;
}

TEST_F(Scripting, AConfirmationWithoutAnAnswerNamesTheWayOut) {
    for (const auto& args : {std::vector<std::string>{"pr", "close", "4"}, {"issue", "close", "1"},
                             {"release", "delete", "v1.0.0"}}) {
        SCOPED_TRACE(args[0]);
        // Clearing the log per case ties the requests checked below to this run alone.
        forge_->ResetLog();
        auto r = zil(args);  // standard input is /dev/null
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Error: confirmation needs an answer on a terminal; pass --yes to skip it\n"),
                  std::string::npos)
            << r.err;
        // Looking things up before the question is allowed. Any method other than GET would mean
        // that something was changed without a confirmation.
        for (const auto& e : forge_->Requests()) {
            EXPECT_EQ(e["method"], "GET") << e.dump();
        }
    }
}

}  // namespace
}  // namespace zil
