/*
 * Runs ReadRegularFile and FileLock against real files in a temporary directory. The read test
 * first builds one directory entry per situation, then walks a table of names and limits,
 * expecting content, absence or an error text. Each read runs on its own thread, so that a blocked
 * one can be noticed and released. The lock test takes, contends for and hands over a single lock
 * file within one process.
 */
#include "util/read_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "config/temp_dir.hpp"
#include "util/file_lock.hpp"

namespace zil {
namespace {

using config::testing::TempDir;

TEST(ReadRegularFile, ReadsOnlyRegularFilesUpToTheLimit) {
    TempDir dir;
    const std::string d = dir.path();
    std::ofstream(d + "/plain") << "hosts: {}\n";
    std::filesystem::create_symlink(d + "/plain", d + "/link");
    std::filesystem::create_symlink("/dev/zero", d + "/zero");
    std::filesystem::create_symlink("/dev/urandom", d + "/urandom");
    std::filesystem::create_symlink(d + "/nowhere", d + "/dangling");
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(d + "/dir");
    std::ofstream(d + "/eleven") << "12345678901";
    std::ofstream(d + "/ten") << "1234567890";
    std::ofstream(d + "/huge").put('x');
    // Grows the one-byte file to one byte past the limit. Together with /ten, whose 10 bytes must
    // be accepted under a limit of 10, this pins the limit as inclusive.
    ASSERT_EQ(::truncate((d + "/huge").c_str(), kMaxSettingsFileBytes + 1), 0);  // sparse: no 4 MB written

    struct Case {
        std::string name;
        size_t limit;
        std::optional<std::string> want;  // nullopt: absent
        std::string error = "";           // "<path>" stands for the file's path
        bool rejected = true;
    };
    const Case cases[] = {
        {"plain", kMaxSettingsFileBytes, "hosts: {}\n"},
        {"link", kMaxSettingsFileBytes, "hosts: {}\n"},
        {"missing", kMaxSettingsFileBytes, std::nullopt},
        {"dangling", kMaxSettingsFileBytes, std::nullopt},
        {"zero", kMaxSettingsFileBytes, "", "<path> is not a regular file"},
        {"urandom", kMaxSettingsFileBytes, "", "<path> is not a regular file"},
        {"fifo", kMaxSettingsFileBytes, "", "<path> is not a regular file"},
        {"dir", kMaxSettingsFileBytes, "", "<path> is not a regular file"},
        {"huge", kMaxSettingsFileBytes, "", "<path> is larger than 4 MB"},
        {"eleven", 10, "", "<path> is larger than 10 bytes"},
        {"ten", 10, "1234567890"},
        {"plain/below", kMaxSettingsFileBytes, std::nullopt},  // a file is no directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = d + "/" + c.name;
        // Bounded: a read that blocks (a FIFO without writer) is released by opening the other end.
        auto pending = std::async(std::launch::async, [&] { return ReadRegularFile(path, c.limit); });
        if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
            // Records the failure without leaving the test, so pending.get() below still collects
            // the thread. The future from std::async would wait for it in its destructor anyway,
            // so the reader has to be released first.
            ADD_FAILURE() << "blocked";
        }
        auto got = pending.get();
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            std::string want = c.error;
            // "<path>" is six characters long, so this swaps the marker for the real path. For
            // zero the message names the link, not /dev/zero.
            want.replace(0, 6, path);
            EXPECT_EQ(got.error().text(), want);
            EXPECT_EQ(Is<FileRejectedError>(got.error()), c.rejected);
            continue;
        }
        ASSERT_TRUE(got) << got.error().text();
        // Compares optionals, so an absent file must come back as nullopt and not as an empty
        // string.
        EXPECT_EQ(*got, c.want);
    }
}

TEST(FileLock, OneHolderAtATimeAndBoundedWait) {
    TempDir dir;
    const std::string path = dir.path() + "/.config.yaml.lock";
    auto first = FileLock::Acquire(path);
    ASSERT_TRUE(first) << first.error().text();
    // flock locks belong to open files, so a second acquisition in this process waits as another
    // process would.
    auto second = FileLock::Acquire(path, std::chrono::milliseconds(50));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "timed out after 50ms waiting for the lock " + path);

    // The thread may start before or after the lock is given up below; the five-second bound
    // covers both orders. Moving *first into a block-scoped object ends the hold at the closing
    // brace.
    auto waiting = std::async(std::launch::async, [&] { return FileLock::Acquire(path, std::chrono::seconds(5)); });
    { auto released = std::move(*first); }
    auto third = waiting.get();
    EXPECT_TRUE(third) << third.error().text();

    // Acquire does not create missing parent directories.
    auto nowhere = FileLock::Acquire(dir.path() + "/missing/.lock");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().text(), "open " + dir.path() + "/missing/.lock: no such file or directory");
}

}  // namespace
}  // namespace zil
