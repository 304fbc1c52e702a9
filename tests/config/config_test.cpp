/*
 * Checks how the configuration is located, loaded and saved, using real files under a temporary
 * home. Each test passes the functions a ConfigDeps from FakeEnv, which answers variable lookups
 * from a map and gives the temporary directory as home. Loading tests write YAML text and compare
 * the resulting struct; saving tests read the file back as text, through Load, or by its mode. The
 * two results read in opposite ways: Load gives a value that is true on success, while Save gives
 * an error that is true on failure.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "temp_dir.hpp"

namespace zil::config {
namespace {

namespace fs = std::filesystem;

// An environment of its own for each test: variables from a map, home in a temporary directory.
struct FakeEnv {
    testing::TempDir home;
    std::map<std::string, std::string> vars;

    // Both lambdas capture this, so the returned ConfigDeps must not outlive the FakeEnv it came
    // from. Variables are looked up at call time, and a name missing from the map gives an empty
    // string, just like one set to "".
    ConfigDeps deps() {
        return {
            .getenv = [this](const std::string& name) { return vars.count(name) ? vars.at(name) : std::string(); },
            .homeDir = [this]() -> Result<std::string> { return home.path(); },
        };
    }
    // Holds only while ZIL_CONFIG_DIR is not set in vars; tests that set it build their own path.
    std::string configFile() const { return home.path() + "/.config/zil/config.yaml"; }
};

// Parents are created first because ofstream does not make directories. Opening truncates, so a
// second call replaces the text, and the temporary stream closes at the end of its statement, so
// the data is in the file before the caller goes on.
void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(DefaultConfig, HasTheDocumentedValues) {
    auto cfg = DefaultConfig();
    // Members left out of the initialiser are compared too: Editor, Pager and Browser must equal
    // what a DefaultsConfig has when they are not named.
    EXPECT_EQ(cfg.Defaults,
              (DefaultsConfig{.Output = "table", .Remote = "origin", .Color = "auto", .Prompt = "enabled"}));
    EXPECT_EQ(cfg.Polish, (PolishConfig{.CacheEnabled = true,
                                        .CacheSize = 1000,
                                        .CacheTTL = "5m",
                                        .MaxRetries = 3,
                                        .RetryDelay = "100ms",
                                        .ShowProgress = true,
                                        .ShowColors = true}));
    EXPECT_TRUE(cfg.Platforms.empty());
    EXPECT_TRUE(cfg.Aliases.empty());
}

TEST(Directories, EnvironmentFirstThenHome) {
    FakeEnv env;
    const auto& home = env.home.path();
    EXPECT_EQ(*ConfigDir(env.deps()), home + "/.config/zil");
    EXPECT_EQ(*DataDir(env.deps()), home + "/.local/share/zil");

    env.vars = {{"ZIL_CONFIG_DIR", "/srv/zil-config"}, {"ZIL_DATA_DIR", "/srv/zil-data"}};
    // The variable names the directory itself; no .config/zil or .local/share/zil is appended to
    // it.
    EXPECT_EQ(*ConfigDir(env.deps()), "/srv/zil-config");
    EXPECT_EQ(*DataDir(env.deps()), "/srv/zil-data");

    env.vars = {{"ZIL_CONFIG_DIR", ""}, {"ZIL_DATA_DIR", ""}};  // empty counts as unset
    EXPECT_EQ(*ConfigDir(env.deps()), home + "/.config/zil");
    EXPECT_EQ(*DataDir(env.deps()), home + "/.local/share/zil");

    // With each variable empty the lookup has to fall back to home, so the failure of homeDir
    // surfaces, with a prefix added to its text.
    ConfigDeps noHome{.getenv = [](const std::string&) { return std::string(); },
                      .homeDir = []() -> Result<std::string> { return NewError("$HOME is not defined"); }};
    EXPECT_EQ(ConfigDir(noHome).error().text(), "failed to get home directory: $HOME is not defined");
    EXPECT_FALSE(DataDir(noHome));
    EXPECT_FALSE(fs::exists(home + "/.config"));  // nothing is created
}

TEST(Load, MissingFileGivesTheDefaults) {
    FakeEnv env;
    auto cfg = Load(env.deps());
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(*cfg, DefaultConfig());
}

TEST(Load, ReadsKeysWithoutRegardToCaseOverTheDefaults) {
    FakeEnv env;
    env.vars["ZIL_CONFIG_DIR"] = env.home.path() + "/elsewhere";
    // The file exists only under the directory from ZIL_CONFIG_DIR. The pager key without a value
    // is null and leaves its default, and the unknown section causes no error.
    writeFile(env.home.path() + "/elsewhere/config.yaml", R"(
Defaults:
  OUTPUT: json
  editor: /usr/bin/vi
  Remote: upstream
  pager:
POLISH:
  cache_size: 50
  Max_Retries: 0x5
  show_colors: no
platforms:
  - Host: git.corp.example
    TYPE: gitlab
    api_url: https://git.corp.example/api/v4
    auth: token
  - host: tea.example
aliases:
  CO: pr checkout
  Ls: "issue list"
unknown_section: ignored
)");
    auto cfg = Load(env.deps());
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(
        cfg->Defaults,
        (DefaultsConfig{
            .Output = "json", .Editor = "/usr/bin/vi", .Remote = "upstream", .Color = "auto", .Prompt = "enabled"}));
    // Starts from the defaults because keys absent from the section must keep them. The file's 0x5
    // is read as hexadecimal, giving 5, and the word no gives false.
    auto polish = DefaultConfig().Polish;
    polish.CacheSize = 50;
    polish.MaxRetries = 5;
    polish.ShowColors = false;
    EXPECT_EQ(cfg->Polish, polish);
    // A key missing from a platform entry stays empty; nothing is filled in for tea.example.
    EXPECT_EQ(cfg->Platforms,
              (std::vector<Platform>{{"git.corp.example", "gitlab", "https://git.corp.example/api/v4", "token"},
                                     {"tea.example", "", "", ""}}));
    // Alias names are lowered on loading, so CO becomes co and Ls becomes ls.
    EXPECT_EQ(cfg->Aliases, (std::map<std::string, std::string>{{"co", "pr checkout"}, {"ls", "issue list"}}));
}

TEST(Load, AllZeroPolishSectionGetsTheDefaultsBack) {
    FakeEnv env;
    writeFile(env.configFile(), R"(
defaults:
  output: ""
polish:
  cache_enabled: false
  cache_size: 0
  cache_ttl: ""
  max_retries: 0
  retry_delay: ""
  show_progress: false
  show_colors: false
)");
    auto cfg = Load(env.deps());
    ASSERT_TRUE(cfg) << cfg.error().text();
    // A polish section whose values are all zero, false or empty counts as not set, even though
    // the file spells out each key.
    EXPECT_EQ(cfg->Polish, DefaultConfig().Polish);
    EXPECT_EQ(cfg->Defaults.Output, "");  // the defaults section is taken as written

    // One non-zero value keeps the section as written.
    writeFile(env.configFile(),
              "polish:\n  cache_enabled: false\n  cache_size: 0\n  show_colors: false\n"
              "  show_progress: false\n  max_retries: 0\n  cache_ttl: ''\n  retry_delay: 1s\n");
    cfg = Load(env.deps());
    ASSERT_TRUE(cfg) << cfg.error().text();
    // The expected value relies on PolishConfig starting out all zero, unlike
    // DefaultConfig().Polish: no default may be mixed in once RetryDelay is set.
    EXPECT_EQ(cfg->Polish, (PolishConfig{.RetryDelay = "1s"}));
}

TEST(Load, RejectsMalformedFiles) {
    struct Case {
        const char* name;
        std::string text;
        std::string wantPart;
    };
    // The expected fragments pin how errors name the place: 'config' for the root, section.key for
    // a value, and an index from 0 for a list entry, as in platforms[0].
    const Case cases[] = {
        {"syntax", "defaults: [unclosed\n", "While parsing config: "},
        {"root not a mapping", "- a\n- b\n", "'config' expected a map"},
        {"section not a mapping", "defaults: table\n", "'defaults' expected a map"},
        {"integer", "polish:\n  cache_size: lots\n", "cannot parse 'polish.cache_size' as an integer: \"lots\""},
        {"boolean", "polish:\n  show_colors: maybe\n", "cannot parse 'polish.show_colors' as a boolean"},
        {"text given a list", "defaults:\n  output: [json]\n", "'defaults.output' expected a text value"},
        {"platforms not a list", "platforms: github.com\n", "'platforms' expected a list"},
        {"platform not a mapping", "platforms:\n  - github.com\n", "'platforms[0]' expected a map"},
        {"alias value", "aliases:\n  co: {a: b}\n", "'aliases.co' expected a text value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnv env;
        writeFile(env.configFile(), c.text);
        auto cfg = Load(env.deps());
        // Ends the whole test, later cases included, if a file loads after all, since error()
        // below needs a failed result.
        ASSERT_FALSE(cfg);
        EXPECT_NE(cfg.error().text().find(c.wantPart), std::string::npos) << cfg.error().text();
        // The same file through LoadSafe must give the plain defaults in place of the error.
        EXPECT_EQ(LoadSafe(env.deps()), DefaultConfig());
    }
}

TEST(Load, EmptyFileAndNullValuesKeepTheDefaults) {
    FakeEnv env;
    writeFile(env.configFile(), "");
    EXPECT_EQ(*Load(env.deps()), DefaultConfig());
    writeFile(env.configFile(), "defaults:\n  output: ~\npolish:\nplatforms:\naliases:\n");
    EXPECT_EQ(*Load(env.deps()), DefaultConfig());
}

TEST(Save, WritesEveryKeyInAlphabeticalOrder) {
    FakeEnv env;
    auto cfg = DefaultConfig();
    cfg.Defaults.Editor = "/";
    cfg.Polish.CacheEnabled = false;
    cfg.Platforms = {{.Host = "git.corp.example", .Type = "gitlab", .APIURL = "", .Auth = "token"}};
    cfg.Aliases = {{"ls", "issue list"}, {"co", "pr checkout"}};
    ASSERT_FALSE(Save(cfg, env.deps()));
    // Compares the whole text, so indentation, quoting and key order all count. Aliases go in as
    // ls, co and come out sorted.
    EXPECT_EQ(readFile(env.configFile()), R"(aliases:
  co: pr checkout
  ls: issue list
defaults:
  browser: ""
  color: auto
  editor: /
  output: table
  pager: ""
  prompt: enabled
  remote: origin
platforms:
  - api_url: ""
    auth: token
    host: git.corp.example
    type: gitlab
polish:
  cache_enabled: false
  cache_size: 1000
  cache_ttl: 5m
  max_retries: 3
  retry_delay: 100ms
  show_colors: true
  show_progress: true
)");
}

TEST(Save, RoundTripsValuesThatLookLikeOtherTypes) {
    FakeEnv env;
    auto cfg = DefaultConfig();
    // Written without quotes, null would load as no value and Pager would return to its default;
    // the ~ in Auth below is the same kind of case.
    cfg.Defaults.Pager = "null";
    cfg.Polish.CacheTTL = "300";
    cfg.Polish.RetryDelay = "true";
    cfg.Platforms = {{.Host = "10.0.0.1:3000", .Type = "gitea", .Auth = "~"}};
    // The names are in lower case because Load lowers them: CO would come back as co and the
    // comparison would fail. Unquoted, the # in the last value would start a comment.
    cfg.Aliases = {{"yes", "no"}, {"1", "0x10"}, {"x", "a: b # c"}};
    ASSERT_FALSE(Save(cfg, env.deps()));
    auto loaded = Load(env.deps());
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, cfg);
    // Looks at the quotes themselves, since a YAML reader takes a bare 300 as a number.
    EXPECT_NE(readFile(env.configFile()).find("cache_ttl: \"300\""), std::string::npos);
}

TEST(Save, EmptySectionsAndZeroPolishAreNormalised) {
    FakeEnv env;
    auto cfg = DefaultConfig();
    // An all-zero section is replaced by the defaults on saving as well, hence cache_size 1000 in
    // the file rather than 0.
    cfg.Polish = PolishConfig{};
    ASSERT_FALSE(Save(cfg, env.deps()));
    auto text = readFile(env.configFile());
    EXPECT_NE(text.find("aliases: {}\n"), std::string::npos) << text;
    EXPECT_NE(text.find("platforms: []\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cache_size: 1000\n"), std::string::npos) << text;
}

TEST(Save, RejectsAnInvalidConfigAndKeepsTheFile) {
    FakeEnv env;
    writeFile(env.configFile(), "defaults:\n  output: json\n");
    auto cfg = DefaultConfig();
    cfg.Defaults.Output = "html";
    // One above the limit of 10. With two invalid fields, the message must list both problems,
    // joined by "; ", rather than stop at the first.
    cfg.Polish.MaxRetries = 11;
    auto err = Save(cfg, env.deps());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(),
              "config validation failed: invalid output format: html (valid: table, json, "
              "yaml, xml, csv); polish.max_retries must not exceed 10");
    EXPECT_EQ(readFile(env.configFile()), "defaults:\n  output: json\n");
}

TEST(Save, CreatesTheDirectoryAndANewFileWithTheUsualModes) {
    FakeEnv env;
    auto dir = env.home.path() + "/a/b/zil";
    env.vars["ZIL_CONFIG_DIR"] = dir;
    // Fixes the mask so the modes are predictable: 0777 without 022 is 0755, and 0666 without 022
    // is 0644. The mask belongs to the whole process, so it is put back before the assertions,
    // which may leave the test early.
    auto oldMask = ::umask(022);
    auto err = Save(DefaultConfig(), env.deps());
    ::umask(oldMask);
    ASSERT_FALSE(err) << err.text();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Parent directories created on the way get the same mode as the last one.
    ASSERT_EQ(::stat((env.home.path() + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((dir + "/config.yaml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left
}

TEST(Save, ReplacesTheFileWholeAndKeepsItsPermissions) {
    FakeEnv env;
    // Far longer than the new configuration, so writing over it without truncation would leave #
    // characters at the end.
    writeFile(env.configFile(), std::string(10000, '#') + "\n");
    // Differs from the 0644 a new file gets under the usual mask, so a mode that was not carried
    // over shows up.
    ASSERT_EQ(::chmod(env.configFile().c_str(), 0600), 0);
    auto cfg = DefaultConfig();
    cfg.Defaults.Output = "yaml";
    ASSERT_FALSE(Save(cfg, env.deps()));
    struct stat st {};
    ASSERT_EQ(::stat(env.configFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto loaded = Load(env.deps());
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(*loaded, cfg);
    EXPECT_EQ(readFile(env.configFile()).find('#'), std::string::npos);
}

TEST(Save, WritesThroughASymbolicLink) {
    FakeEnv env;
    auto target = env.home.path() + "/dotfiles/zil.yaml";
    writeFile(target, "defaults:\n  output: json\n");
    fs::create_directories(fs::path(env.configFile()).parent_path());
    fs::create_symlink(target, env.configFile());
    auto cfg = DefaultConfig();
    cfg.Defaults.Remote = "upstream";
    ASSERT_FALSE(Save(cfg, env.deps()));
    // A rename onto the link's own path would turn it into a regular file and leave the target
    // with the old text.
    EXPECT_TRUE(fs::is_symlink(env.configFile()));
    EXPECT_NE(readFile(target).find("remote: upstream"), std::string::npos);
    // Counts the entries beside the target, not beside the link: only zil.yaml may remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(target).parent_path()), fs::directory_iterator()), 1);
}

TEST(Save, FailedReplacementLeavesNoTemporaryBehind) {
    FakeEnv env;
    auto dir = fs::path(env.configFile()).parent_path();
    fs::create_directories(dir / "config.yaml" / "occupied");  // rename cannot replace a non-empty directory
    auto err = Save(DefaultConfig(), env.deps());
    ASSERT_TRUE(err);
    // The word rename shows that saving got as far as the replacement step. The count below then
    // allows only the config.yaml directory itself.
    EXPECT_NE(err.text().find("rename "), std::string::npos) << err.text();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A configuration directory that cannot be created is reported unchanged.
    env.vars["ZIL_CONFIG_DIR"] = env.home.path() + "/file/sub";
    // Makes a regular file where a parent directory is needed, so sub cannot be created under it.
    // The expected error names that file, not the full path asked for.
    writeFile(env.home.path() + "/file", "x");
    err = Save(DefaultConfig(), env.deps());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), "mkdir " + env.home.path() + "/file: not a directory");
}

}  // namespace
}  // namespace zil::config
