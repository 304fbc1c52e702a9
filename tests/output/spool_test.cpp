#include "output/spool.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zil::output {
namespace {

// Pushes numbered pieces and returns what Drain hands back, joined.
std::string roundTrip(Spool& spool, int pieces) {
    for (int i = 0; i < pieces; ++i) {
        spool.Push("piece " + std::to_string(i) + ";");
    }
    std::string out;
    spool.Drain([&](std::string_view text) { out += text; });
    return out;
}

std::string expected(int pieces) {
    std::string out;
    for (int i = 0; i < pieces; ++i) {
        out += "piece " + std::to_string(i) + ";";
    }
    return out;
}

// The text comes back whole and in order whether it stayed in memory, went to the temporary
// file in part, or found no file to go to (then it all stays in memory).
TEST(Spool, GivesBackTheTextInOrderWhereverItWaited) {
    const char* saved = getenv("TMPDIR");
    std::string before = saved != nullptr ? saved : "";
    struct Case {
        const char* name;
        size_t budget;
        const char* tmpdir;  // null: as it is
        bool spilled;
    };
    const Case cases[] = {
        {"in memory", Spool::kMemoryBudget, nullptr, false},
        {"spilled", 40, nullptr, true},
        {"no file to spill to", 40, "/nonexistent-dir-for-zil-tests", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tmpdir != nullptr) {
            setenv("TMPDIR", c.tmpdir, 1);
        }
        Spool spool(c.budget);
        for (int i = 0; i < 3000; ++i) {
            spool.Push("piece " + std::to_string(i) + ";");
        }
        EXPECT_EQ(spool.Spilled(), c.spilled);
        std::string out;
        spool.Drain([&](std::string_view text) { out += text; });
        EXPECT_EQ(out, expected(3000));
        EXPECT_FALSE(spool.Spilled());
        // Drained, it is empty and can be filled again.
        EXPECT_EQ(roundTrip(spool, 5), expected(5));
        if (saved != nullptr) {
            setenv("TMPDIR", before.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
}

// The temporary file has no name: nothing is left in the temporary directory, even while the
// text waits there.
TEST(Spool, LeavesNoFileBehind) {
    auto dir = std::filesystem::temp_directory_path() / ("zil-spool-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const char* saved = getenv("TMPDIR");
    std::string before = saved != nullptr ? saved : "";
    setenv("TMPDIR", dir.c_str(), 1);
    {
        Spool spool(10);
        spool.Push(std::string(100, 'x'));
        EXPECT_TRUE(spool.Spilled());
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
    if (saved != nullptr) {
        setenv("TMPDIR", before.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zil::output
