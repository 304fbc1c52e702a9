/*
 * Checks that opening an address starts xdg-open with that address as its single argument, and
 * that a failed start is reported. Each test gets a temporary directory and points PATH at it, so
 * a recording script, or nothing, is found in place of the real program. The fixture restores PATH
 * and removes the directory afterwards.
 */
#include "util/browser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zil {
namespace {

namespace fs = std::filesystem;

class OpenBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zil-browser-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* path = std::getenv("PATH");
        // Copied into a string because a later setenv may invalidate the pointer from getenv.
        savedPath_ = path ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", savedPath_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    std::string savedPath_;
};

TEST_F(OpenBrowserTest, StartsXdgOpenWithTheAddressAsOnlyArgument) {
    const fs::path bin = dir_ / "bin";
    fs::create_directory(bin);
    const fs::path record = dir_ / "args";
    {
        // Records its argument count and arguments, one per line, then renames into place.
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".tmp'\nmv '" << record.string()
               << ".tmp' '" << record.string() << "'\n";
    }
    // The stream was closed at the end of its block, so the script is complete before it becomes
    // executable and is started.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    // Spaces, quotes, "&" and "$(...)" mean something to a shell. If one read the address, it
    // would split it or create the file pwned.
    const std::string url = "https://example.test/o/r?a=1&b=$(touch " + (dir_ / "pwned").string() + ");x' \"y\"";
    ASSERT_FALSE(OpenBrowser(url));

    // The script may still be running when OpenBrowser returns, so the test polls for the record
    // for up to ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(record));
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    // The first line is the argument count; 1 shows that the address was not split.
    EXPECT_EQ(got.str(), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(OpenBrowserTest, FailsWhenXdgOpenCannotStart) {
    ::setenv("PATH", dir_.c_str(), 1);
    auto err = OpenBrowser("https://example.test");
    ASSERT_TRUE(err);
    EXPECT_NE(err.text().find("xdg-open"), std::string::npos) << err.text();
}

}  // namespace
}  // namespace zil
