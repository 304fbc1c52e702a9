/*
 * Exercises the config get, set, list and validate operations against real files in a temporary
 * directory. The fixture points the directory lookups there and switches the keyring off, so a run
 * doesn't depend on the user's own settings. Set writes through to disk and the later reads load
 * what it wrote, so the order of calls within a test matters.
 */
#include "executor/config_ops.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "errors/zil_error.hpp"

namespace zil::executor {
namespace {

namespace fs = std::filesystem;

class ConfigOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zil-executor-XXXXXX").string();
        // mkdtemp replaces the trailing X characters inside the buffer, so the string must be
        // writable and is copied to dir_ only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Any other variable reads as empty, which keeps the developer's environment out of the
        // test.
        deps_.getenv = [this](const std::string& name) { return name == "ZIL_CONFIG_DIR" ? dir_ : std::string(); };
        deps_.homeDir = [this]() -> Result<std::string> { return dir_; };
        authDeps_.dirs = deps_;
        authDeps_.keyringAvailable = [] { return false; };
        authDeps_.loadFromKeyring = []() -> Result<std::optional<secureauth::KeyringData>> { return std::nullopt; };
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
    config::ConfigDeps deps_;
    config::AuthDeps authDeps_;
};

TEST_F(ConfigOpsTest, SetThenGetRoundTrips) {
    ASSERT_FALSE(ExecuteConfigSet("editor", "vim", deps_));
    auto value = ExecuteConfigGet("editor", deps_);
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(*value, "vim");
    auto cfg = ExecuteConfigList(deps_);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->Defaults.Editor, "vim");
}

TEST_F(ConfigOpsTest, UnknownKeysAreRefused) {
    for (const std::string key : {"pager", "token", ""}) {
        SCOPED_TRACE(key);
        auto got = ExecuteConfigGet(key, deps_);
        ASSERT_FALSE(got);
        const auto* zil = dynamic_cast<const errors::ZILError*>(got.error().get());
        ASSERT_NE(zil, nullptr);
        EXPECT_EQ(zil->Type, errors::ErrorTypeValidation);
        EXPECT_EQ(zil->Message, "unknown config key: " + key);
        EXPECT_EQ(zil->Suggestion, "Run 'zil config list' to see available config keys");
        // Set has to refuse the key as well, or a value could be stored that get can't return.
        EXPECT_TRUE(ExecuteConfigSet(key, "x", deps_));
    }
}

TEST_F(ConfigOpsTest, InvalidValueIsNotSaved) {
    Error err = ExecuteConfigSet("output", "spreadsheet", deps_);
    ASSERT_TRUE(err);
    // rfind with position 0 finds a match at the start only, so this tests the prefix.
    EXPECT_EQ(err.text().rfind("failed to save config: ", 0), 0u) << err.text();
    EXPECT_NE(*ExecuteConfigGet("output", deps_), "spreadsheet");
}

TEST_F(ConfigOpsTest, ValidateReportsTheSettings) {
    // Storing an empty browser gives the "not set" line below.
    ASSERT_FALSE(ExecuteConfigSet("browser", "", deps_));
    auto lines = ExecuteConfigValidate(authDeps_);
    ASSERT_TRUE(lines) << lines.error().text();
    // Guards the fixed indexes below, the highest of which is 9.
    ASSERT_GE(lines->size(), 10u);
    EXPECT_EQ((*lines)[0], "✓ Config file is valid");
    EXPECT_EQ((*lines)[3], "✓ Browser: not set");
    EXPECT_EQ((*lines)[7], "✓ Auth storage type: plaintext");
    EXPECT_EQ((*lines)[8], "✓ Configured hosts: 0");
    EXPECT_EQ((*lines)[9], "✓ Repo auth mappings: 0");
}

}  // namespace
}  // namespace zil::executor
