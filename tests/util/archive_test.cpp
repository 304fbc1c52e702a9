/*
 * Checks that zip archives unpack to the files they were made from and that broken or oversized
 * ones are refused. The archives are built in memory, stored and deflated, and go to UnpackZip
 * with a limit on total bytes and, in the failure cases, on the number of files. Results are
 * turned into name and content pairs to compare them with the input list.
 */
#include "util/archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fakeforge/zip.hpp"

namespace zil {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Reads the result without checking it, so callers must assert success first.
std::vector<std::pair<std::string, std::string>> unpacked(const Result<std::vector<ArchiveFile>>& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : *r) {
        out.emplace_back(f.name, f.content);
    }
    return out;
}

TEST(UnpackZip, GivesTheFilesInArchiveOrder) {
    const Files files = {{"0_build.txt", "Build finished.\n"},
                         {"build/", ""},  // a folder entry is no file
                         {"build/1_Set up job.txt", "Runner: ubuntu-22.04\n"},
                         {"1_test.txt", std::string(100'000, 'x') + "\n"},
                         {"empty.txt", ""}};
    Files want = files;
    // Drops the folder entry "build/". "empty.txt" stays in the expected list, so having no
    // content is not what makes an entry a folder.
    want.erase(want.begin() + 1);
    for (auto zip : {fakeforge::StoredZip, fakeforge::DeflatedZip}) {
        auto r = UnpackZip(zip(files), 1 << 20);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(unpacked(r), want);
    }
    // An archive without entries is valid and gives an empty list, not an error.
    auto none = UnpackZip(fakeforge::DeflatedZip({}), 1 << 20);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->empty());
}

TEST(UnpackZip, FailsOnWhatIsNoArchiveAndPastItsLimits) {
    // Each file alone fits into 1000 bytes, but together they make 1200, so the byte limit has to
    // count across files.
    const std::string big =
        fakeforge::DeflatedZip({{"a.txt", std::string(600, 'a')}, {"b.txt", std::string(600, 'b')}});
    const std::string archive = fakeforge::DeflatedZip({{"a.txt", "alpha\n"}});
    struct Case {
        std::string name;
        std::string data;
        size_t maxTotal;
        size_t maxFiles;
        std::string error;  // a piece of the error text
    };
    const Case cases[] = {
        {"plain text", "Running tests...\n", 1000, 10, "not a zip archive"},
        {"cut short", archive.substr(0, archive.size() - 30), 1000, 10, ""},
        {"larger than allowed once unpacked", big, 1000, 10, "the archive unpacks to more than 1000 bytes"},
        {"more files than allowed", big, 10'000, 1, "the archive holds more than 1 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = UnpackZip(c.data, c.maxTotal, c.maxFiles);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
}

}  // namespace
}  // namespace zil
