/*
 * Runs the atomic file writer and the directory maker on a real temporary directory and reads the
 * results back with stat, so permissions are checked as the file system holds them. An Error that
 * tests true means failure, which is why calls that must succeed sit in ASSERT_FALSE.
 */
#include "secureauth/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "secureauth/ssh_keys.hpp"

namespace zil::secureauth {
namespace {

TEST(WriteFileAtomically, ExactModeFollowsLinksAndLeavesNoTemporaryFiles) {
    config::testing::TempDir dir;
    const std::string target = dir.path() + "/real/auth.yml";
    ASSERT_FALSE(MakeDirs(dir.path() + "/real", 0700));
    const std::string link = dir.path() + "/auth.yml";
    std::filesystem::create_symlink(target, link);

    // With this umask a plain create would turn 0640 into 0600. The mask belongs to the whole
    // process, so it is put back before an assertion can return.
    mode_t old = ::umask(0077);
    Error err = WriteFileAtomically(link, "first", 0640);  // the umask does not narrow the mode
    ::umask(old);
    ASSERT_FALSE(err) << err.text();
    // Renaming a new file over the link itself would have replaced it with a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testing::readText(target), "first");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_FALSE(WriteFileAtomically(target, "second", 0600));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mode follows the argument, not the 0640 of the file being replaced.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testing::readText(link), "second");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path() + "/real")) {
        ++entries;
    }
    // A leftover temporary file would make this 2.
    EXPECT_EQ(entries, 1u);

    // A directory that cannot take the file fails without touching anything.
    EXPECT_TRUE(WriteFileAtomically(dir.path() + "/missing/auth.yml", "x", 0600));
}

TEST(MakeDirs, CreatesParentsAndRefusesFiles) {
    config::testing::TempDir dir;
    ASSERT_FALSE(MakeDirs(dir.path() + "/a/b/c", 0700));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_FALSE(WriteFileAtomically(dir.path() + "/file", "x", 0600));
    EXPECT_TRUE(MakeDirs(dir.path() + "/file/sub", 0700));
}

}  // namespace
}  // namespace zil::secureauth
