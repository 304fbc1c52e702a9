/*
 * Checks on a real file system that a file is replaced whole, with the right mode and without
 * leftovers, and that directories are made with their parents. Each test works in a TempDir of its
 * own and looks at the outcome through content, mode bits and the names left in the directory. The
 * umask is process-wide, so tests that change it put it back right after the write.
 */
#include "util/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "config/temp_dir.hpp"

namespace zil {
namespace {

using config::testing::TempDir;

// A file that cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// stat follows links, so a link reports its target's mode. The mask drops the file type and keeps
// the permission and special bits.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// The id of a process that has ended (and been reaped).
pid_t deadPid() {
    pid_t pid = ::fork();
    // _exit ends the child at once, without running exit handlers or flushing stdio buffers copied
    // from the parent.
    if (pid == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(WriteFileAtomically, ExactModeFollowsLinksAndLeavesNoTemporaryFiles) {
    TempDir dir;
    const std::string target = dir.path() + "/real/auth.yml";
    ASSERT_FALSE(MakeDirs(dir.path() + "/real", 0700));
    const std::string link = dir.path() + "/auth.yml";
    std::filesystem::create_symlink(target, link);

    // With this umask a plain create would turn 0640 into 0600. It is restored before the
    // assertion below, which could leave the test early.
    mode_t old = ::umask(0077);
    Error err = WriteFileAtomically(link, "first", 0640);  // the umask does not narrow the mode
    ::umask(old);
    ASSERT_FALSE(err) << err.text();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readText(target), "first");
    EXPECT_EQ(modeOf(target), 0640u);

    // A mode given for an existing file replaces the old one, here 0640 by 0600.
    ASSERT_FALSE(WriteFileAtomically(target, "second", 0600));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(readText(link), "second");
    EXPECT_EQ(namesIn(dir.path() + "/real"), std::set<std::string>{"auth.yml"});

    // A directory that cannot take the file fails without touching anything.
    EXPECT_TRUE(WriteFileAtomically(dir.path() + "/missing/auth.yml", "x", 0600));
}

TEST(WriteFileAtomically, WithoutModeKeepsTheOldFilesMode) {
    TempDir dir;
    const std::string path = dir.path() + "/config.yaml";
    // A new file without a given mode follows the umask: 0666 less 0022 is 0644. After the chmod
    // to 0600, the rewrite has to keep 0600 and not go back to 0644.
    mode_t old = ::umask(0022);
    ASSERT_FALSE(WriteFileAtomically(path, "a: 1\n"));
    ::umask(old);
    EXPECT_EQ(modeOf(path), 0644u);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_FALSE(WriteFileAtomically(path, "a: 2\n"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(readText(path), "a: 2\n");
}

TEST(WriteFileAtomically, RemovesTemporaryFilesOfEndedProcesses) {
    TempDir dir;
    const std::string path = dir.path() + "/config.yaml";
    // Temporary names have the form "." + file name + ".tmp-" + process id + "-" + number. The id
    // decides: a file whose process still runs may be in use and must stay.
    const std::string dead = ".config.yaml.tmp-" + std::to_string(deadPid()) + "-17";
    const std::string alive = ".config.yaml.tmp-" + std::to_string(::getppid()) + "-18";  // a running process
    const std::set<std::string> kept = {
        alive,
        ".config.yaml.tmp-x-19",                                 // not a process id
        ".auth.yml.tmp-" + std::to_string(deadPid()) + "-20",    // another file's
        "config.yaml.tmp-" + std::to_string(deadPid()) + "-21",  // not ours: no dot
    };
    for (const auto& name : kept) {
        std::ofstream(dir.path() + "/" + name) << "partial";
    }
    std::ofstream(dir.path() + "/" + dead) << "partial";

    ASSERT_FALSE(WriteFileAtomically(path, "a: 1\n"));
    // The dead process's file is not in this set, so the comparison fails both if it survives and
    // if any of the others is removed.
    std::set<std::string> want = kept;
    want.insert("config.yaml");
    EXPECT_EQ(namesIn(dir.path()), want);
}

TEST(MakeDirs, CreatesParentsAndRefusesFiles) {
    TempDir dir;
    // Makes three levels in one call and accepts the trailing slash.
    ASSERT_FALSE(MakeDirs(dir.path() + "/a/b/c/", 0700));
    EXPECT_EQ(modeOf(dir.path() + "/a/b/c"), 0700u);
    ASSERT_FALSE(WriteFileAtomically(dir.path() + "/file", "x", 0600));
    EXPECT_TRUE(MakeDirs(dir.path() + "/file/sub", 0700));
}

}  // namespace
}  // namespace zil
