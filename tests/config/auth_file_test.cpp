/*
 * Checks how the text of auth.yml becomes AuthSections and back, and how a damaged file is
 * rewritten on disk. DecodeAuthFile handles whole files and falls back on line recovery, which
 * ParseAuthLines also offers directly; EncodeAuthFile and EncodeAuthSections write two layouts of
 * the same data. RepairPlaintextAuthFile joins these steps: it finds the file, decodes it and
 * writes it again only when the decoder reports Repaired. Two rules run through the tests: a
 * repair must not change what the file reads as, and an error text must not show a token.
 */
#include "config/auth_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "config/temp_dir.hpp"

namespace zil::config {
namespace {

using testing::TempDir;

// A file that cannot be opened gives an empty string, so a comparison with the expected text fails
// instead of throwing. Binary mode keeps the bytes as they are, which the invalid UTF-8 cases
// need.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The parent directories come first because ofstream does not create them. The temporary stream is
// closed at the end of its statement, and the chmod after it sets the exact mode whatever the
// umask is.
void writeFile(const std::string& path, std::string_view text, mode_t mode = 0600) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// The mask keeps the twelve permission bits and drops the file type, so the result compares
// directly with a value such as 0640.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sends each directory lookup into the temporary directory: the primary file ends up under data,
// the legacy one under home. The lambdas keep their own copy of the root path, so they do not
// depend on this function's locals.
ConfigDeps depsFor(const TempDir& dir) {
    std::string root = dir.path();
    return ConfigDeps{
        .getenv = [root](const std::string& name) -> std::string {
            if (name == "ZIL_DATA_DIR") {
                return root + "/data";
            }
            if (name == "ZIL_CONFIG_DIR") {
                return root + "/config";
            }
            // Other variables read as unset, so the environment of the test run cannot change a
            // result.
            return "";
        },
        .homeDir = [root]() -> Result<std::string> { return root + "/home"; },
    };
}

TEST(DecodeAuthFile, TableOfInputs) {
    // Rows may stop early and leave the rest to the defaults. A failing row ends at wantError,
    // since the loop checks nothing further once an error was expected.
    struct Case {
        std::string name;
        std::string input;
        std::string wantError;  // empty: success
        bool wantRepaired = false;
        bool wantAny = true;
        std::map<std::string, std::string> wantTokens{};  // entry key -> token
        std::map<std::string, std::string> wantActive{};
        std::map<std::string, RepoAuth> wantPins{};
    };
    const Case cases[] = {
        {"clean file written by a save",
         "activeaccounts:\n  code.example: alice\nhosts:\n  code.example:\n    token: tok-12345678\n    user: alice\n"
         "    protocol: \"\"\n    source: \"\"\nrepotoauth:\n  o/r:\n    host: code.example\n    user: alice\n"
         "    authType: zil-file\n",
         "",
         false,
         true,
         {{"code.example", "tok-12345678"}},
         {{"code.example", "alice"}},
         {{"o/r", {"code.example", "alice", "zil-file"}}}},
        {"section names in any case, pin keys case-insensitive and trimmed",
         "Hosts:\n  code.example:\n    token: tok-12345678\nREPOTOAUTH:\n  o/r:\n    HOST: ' code.example '\n"
         "    AuthType: zil-file\nActiveAccounts:\n  code.example: bob\n",
         "",
         false,
         true,
         {{"code.example", "tok-12345678"}},
         {{"code.example", "bob"}},
         {{"o/r", {"code.example", "", "zil-file"}}}},
        {"hosts section twice is merged and marked repaired",
         "hosts:\n  a.example:\n    token: tok-aaaaaaaa\nhosts:\n  b.example:\n    token: tok-bbbbbbbb\n",
         "",
         true,
         true,
         {{"a.example", "tok-aaaaaaaa"}, {"b.example", "tok-bbbbbbbb"}}},
        {"a key twice inside a section: the later wins",
         "hosts:\n  a.example:\n    token: tok-first-1\n  a.example:\n    token: tok-second-2\n",
         "",
         true,
         true,
         {{"a.example", "tok-second-2"}}},
        {"an unbalanced quote is recovered by the line parser",
         "hosts:\n  code.example:\n    token: \"tok-unbalanced\n    user: alice\n",
         "",
         true,
         true,
         {{"code.example", "tok-unbalanced"}}},
        {"keys with a port are recovered whole",
         "hosts:\n  alice@127.0.0.1:8443:\n    token: \"tok-alice-1\n    user: alice\n  127.0.0.1:8443:\n"
         "    token: tok:default:2\n  \"bob@127.0.0.1:8443\":\n    token: tok-bob-3\nrepoToAuth:\n  o/r:\n"
         "    host: 127.0.0.1:8443\n    user:alice\nactiveAccounts:\n  127.0.0.1:8443: alice\n",
         "",
         true,
         true,
         {{"alice@127.0.0.1:8443", "tok-alice-1"},
          {"127.0.0.1:8443", "tok:default:2"},
          {"bob@127.0.0.1:8443", "tok-bob-3"}},
         {{"127.0.0.1:8443", "alice"}},
         {{"o/r", {"127.0.0.1:8443", "alice", ""}}}},
        {"white space only counts as absent", " \n\t\n  ", "", false, false},
        {"an empty document counts as absent", "---\n", "", false, false},
        {"a null hosts section is skipped", "hosts:\n", "", false, false},
        {"unknown keys are ignored",
         "hosts:\n  a.example:\n    token: tok-aaaaaaaa\n    color: red\nother: 1\n",
         "",
         false,
         true,
         {{"a.example", "tok-aaaaaaaa"}}},
        {"root must be a mapping", "- a\n- b\n", "auth config must be a YAML mapping"},
        {"a section must be a mapping", "Hosts: [1, 2]\n", "auth config key \"Hosts\" must be a mapping"},
        {"an unknown key twice", "extra: 1\nEXTRA: 2\nhosts: {}\n",
         "auth config contains duplicate top-level key \"EXTRA\""},
        {"an account that is not a mapping fails without quoting it", "hosts:\n  a.example: tok-secret-value\n",
         "auth config hosts entry \"a.example\": cannot decode a scalar into an account"},
        {"nothing recoverable gives the YAML error", "{{{{\n", "yaml: line 1: end of map flow not found"},
        // The files zil writes are read without yaml-cpp's tree: the same errors from that reader.
        {"a section that is a text", "hosts: some-text\n", "auth config key \"hosts\" must be a mapping"},
        {"a field that is a mapping",
         "hosts:\n  a.example:\n    token:\n      value: tok-secret-value\n",
         "auth config hosts entry \"a.example\" field \"token\": cannot decode a mapping into a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = DecodeAuthFile(c.input);
        if (!c.wantError.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.wantError);
            // Two rows put tok-secret-value where the decoder meets the wrong kind of node, the
            // very place where a message that quotes its input would print a credential.
            EXPECT_EQ(got.error().text().find("tok-secret"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->Repaired, c.wantRepaired);
        // AnySection is false for blank text, an empty document and a null hosts section. These
        // inputs succeed without accounts instead of failing, so the caller can treat the file as
        // missing.
        EXPECT_EQ(got->AnySection, c.wantAny);
        // The table lists tokens only, so the hosts are first reduced to key and token; the other
        // fields of an entry are not compared here.
        std::map<std::string, std::string> tokens;
        for (const auto& [key, h] : got->Sections.Hosts) {
            tokens[key] = h.Token;
        }
        EXPECT_EQ(tokens, c.wantTokens);
        EXPECT_EQ(got->Sections.ActiveAccounts, c.wantActive);
        EXPECT_EQ(got->Sections.RepoToAuth, c.wantPins);
    }
}

TEST(ParseAuthLines, RecoversWhatTheIndentationAllows) {
    // The first token opens with a single quote and closes with a double one, and the recovery
    // takes both off. USER shows that field names match in any case, and "weird" that an unknown
    // field does not spoil its entry.
    const std::string damaged =
        "# comment\n"
        "hosts:\n"
        "  code.example:\n"
        "    token: 'tok-1234567\"\n"
        "    USER: alice\n"
        "    weird: ignored\n"
        "  code.example:\n"  // repeated entry: kept, file counts as repaired
        "    platform: gitea\n"
        "\tbad.example:\n"  // a tab ends the indentation count: a new (unknown) section
        "    token: lost-token\n"
        "repoToAuth:\n"
        "  o/r:\n"
        "    host: code.example\n"
        "    authType: zil-file\n"
        "activeAccounts:\n"
        "  code.example: alice\n"
        "toplevel: value\n"
        "other:\n"
        "  x: y\n";
    auto got = ParseAuthLines(damaged);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(got->Repaired);
    // The second code.example block adds its platform to the token and user of the first, so one
    // entry holds values from both.
    const auto& h = got->Sections.Hosts.at("code.example");
    EXPECT_EQ(h.Token, "tok-1234567");
    EXPECT_EQ(h.User, "alice");
    EXPECT_EQ(h.Platform, "gitea");
    // The tab puts bad.example at column zero, where it opens a section that is not one of the
    // three known ones. Its token line belongs to that section and is dropped with it.
    EXPECT_FALSE(got->Sections.Hosts.contains("bad.example"));
    EXPECT_EQ(got->Sections.Hosts.size(), 1u);
    EXPECT_EQ(got->Sections.RepoToAuth.at("o/r"), (RepoAuth{"code.example", "", "zil-file"}));
    EXPECT_EQ(got->Sections.ActiveAccounts, (std::map<std::string, std::string>{{"code.example", "alice"}}));

    // Recovery fails only when it gains nothing at all. Here a line has no colon, one has no key,
    // and the only section is unknown.
    auto nothing = ParseAuthLines("just text\n: no key\nother:\n  a: b\n");
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().text(), "auth config could not be recovered");
}

TEST(EncodeAuthFile, SaveAndRepairFormsRoundTrip) {
    AuthSections s;
    // Written bare, the ": " would make this token a mapping and the " #" would start a comment,
    // so it survives the round trip only if the encoder quotes it.
    s.Hosts["b.example"] = {.Token = "tok: with colon #1", .User = "bob", .Platform = "gitlab"};
    s.Hosts["a.example"] = {.Token = "true", .User = ""};  // must stay a text, not a boolean
    s.RepoToAuth["o/r"] = {"a.example", "alice", "zil-file"};
    s.ActiveAccounts["a.example"] = "alice";

    std::string saved = EncodeAuthFile(s);
    // The save layout spells section names in lower case and puts them in alphabetical order.
    EXPECT_LT(saved.find("activeaccounts:"), saved.find("hosts:"));
    EXPECT_LT(saved.find("hosts:"), saved.find("repotoauth:"));
    EXPECT_LT(saved.find("a.example:"), saved.find("b.example:"));
    EXPECT_LT(saved.find("token:"), saved.find("user:"));
    // The repair layout writes repoToAuth and activeAccounts in mixed case and starts with hosts.
    // Both spellings decode alike because section names match in any case.
    std::string repaired = EncodeAuthSections(s);
    EXPECT_LT(repaired.find("hosts:"), repaired.find("repoToAuth:"));
    EXPECT_LT(repaired.find("repoToAuth:"), repaired.find("activeAccounts:"));

    for (const auto& text : {saved, repaired}) {
        auto back = DecodeAuthFile(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->Sections, s);
        // If an encoder's own output counted as repaired, the repair would rewrite the file again
        // on each run.
        EXPECT_FALSE(back->Repaired);
    }
    // Empty optional sections and platform are left out; hosts is always written.
    AuthSections empty;
    EXPECT_EQ(EncodeAuthFile(empty), "hosts: {}\n");
    EXPECT_EQ(EncodeAuthSections(empty), "hosts: {}\n");
}

TEST(DecodeAuthFile, TruncatedFilesKeepEveryCompleteEntry) {
    AuthSections s;
    for (int i = 0; i < 6; ++i) {
        s.Hosts["h" + std::to_string(i) + ".example"] = {.Token = "token-value-" + std::to_string(i), .User = "u"};
    }
    const std::string full = EncodeAuthSections(s);
    // Each prefix is tried, from the empty text to the whole file, so the cut falls inside keys,
    // quotes, indentation and line ends alike.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string part = full.substr(0, cut);
        auto got = DecodeAuthFile(part);
        if (!got) {
            continue;  // only acceptable when no entry was complete yet
        }
        for (const auto& [key, h] : s.Hosts) {
            // An entry is complete when its whole block (up to the next entry) lies before the cut.
            auto start = full.find("  " + key + ":");
            // The search starts one character past the entry's own start and looks for a line with
            // two blanks and an "h", which only another entry key can match; field lines have four
            // blanks. An entry counts once the newline at next lies inside the prefix, that is
            // when next + 1 <= cut. The last entry has no successor, so it is not demanded even at
            // full length.
            auto next = full.find("\n  h", start + 1);
            if (next == std::string::npos || next + 1 > cut) {
                continue;
            }
            ASSERT_TRUE(got->Sections.Hosts.contains(key)) << part;
            EXPECT_EQ(got->Sections.Hosts.at(key).Token, h.Token);
        }
    }
}

TEST(DecodeAuthFile, RandomAndMutatedInputNeverCrashes) {
    // The fixed seed gives the same inputs on every run, so a failing round can be reproduced.
    std::mt19937 rng(12345);
    AuthSections s;
    s.Hosts["code.example"] = {.Token = "tok-abcdefgh", .User = "alice"};
    s.Hosts["bob@code.example"] = {.Token = "tok-bobbobbo", .User = "bob"};
    s.RepoToAuth["o/r"] = {"code.example", "alice", "zil-file"};
    s.ActiveAccounts["code.example"] = "bob";
    const std::string base = EncodeAuthSections(s);
    // Mostly characters with a meaning in YAML, so that an edit is likely to break quoting,
    // indentation, comments or flow collections.
    const std::string alphabet = ":-'\"#\n\t {}[]&*!|>%@`abcxyz019\\";
    for (int i = 0; i < 3000; ++i) {
        std::string text = base;
        int edits = 1 + static_cast<int>(rng() % 6);
        // Erasing can use up the text, and the modulo in the loop body would then divide by zero,
        // hence the second condition.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t pos = rng() % text.size();
            switch (rng() % 3) {
                case 0:
                    text[pos] = alphabet[rng() % alphabet.size()];
                    break;
                case 1:
                    // Any byte value may go in, including zero and bytes that are not valid UTF-8.
                    text.insert(pos, 1, static_cast<char>(rng() % 256));
                    break;
                default:
                    // Erases one to eight characters; near the end std::string::erase stops at the
                    // last one, so pos needs no further check.
                    text.erase(pos, 1 + rng() % 8);
            }
        }
        auto got = DecodeAuthFile(text);
        // An edited file may still decode, so success is not judged. A failure must carry a
        // message, and since both tokens start with "tok-", finding that prefix would show that
        // file content got into it.
        if (!got) {
            EXPECT_FALSE(got.error().text().empty());
            EXPECT_EQ(got.error().text().find("tok-"), std::string::npos) << got.error().text();
        }
    }
    // Pure noise of 0 to 199 bytes, without any valid base. The only demand is that the call
    // returns.
    for (int i = 0; i < 500; ++i) {
        std::string text(rng() % 200, '\0');
        for (auto& ch : text) {
            ch = static_cast<char>(rng() % 256);
        }
        (void)DecodeAuthFile(text);
    }
}

TEST(RepairPlaintextAuthFile, RewritesOnlyFilesThatNeedIt) {
    TempDir dir;
    auto deps = depsFor(dir);
    const std::string primary = dir.path() + "/data/auth.yml";
    const std::string legacy = dir.path() + "/home/.zil/auth.yml";

    // Without any file the repair succeeds with nothing done, and Path names the primary location.
    auto none = RepairPlaintextAuthFile(deps);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(none->Repaired);
    EXPECT_EQ(none->Path, primary);

    const std::string twice =
        "hosts:\n  a.example:\n    token: tok-aaaaaaaa\nHOSTS:\n  b.example:\n    token: tok-bbbbbbbb\n";
    // 0640 differs from the helper's default 0600, so the mode check below shows that the rewrite
    // keeps the file's own permissions and does not apply a fixed one.
    writeFile(legacy, twice, 0640);
    auto fixed = RepairPlaintextAuthFile(deps);
    ASSERT_TRUE(fixed) << fixed.error().text();
    EXPECT_TRUE(fixed->Repaired);
    EXPECT_EQ(fixed->Path, legacy);
    EXPECT_EQ(modeOf(legacy), 0640u);
    std::string text = readFile(legacy);
    // The first and the last match being the same means that the two sections became one; the
    // decode below confirms that both hosts are in it.
    EXPECT_EQ(text.find("hosts:"), text.rfind("hosts:"));
    EXPECT_EQ(text.find("HOSTS"), std::string::npos);
    auto back = DecodeAuthFile(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Sections.Hosts.size(), 2u);
    EXPECT_FALSE(back->Repaired);

    // The primary file wins over the legacy one; a clean file is left alone.
    const std::string clean = "hosts:\n  c.example:\n    token: tok-cccccccc\n";
    // The legacy file still exists at this point, so the returned path shows which of the two was
    // chosen.
    writeFile(primary, clean);
    auto untouched = RepairPlaintextAuthFile(deps);
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(untouched->Repaired);
    EXPECT_EQ(untouched->Path, primary);
    EXPECT_EQ(readFile(primary), clean);

    // An unrecoverable file is reported and left as it is.
    writeFile(primary, "{{{{\n");
    auto broken = RepairPlaintextAuthFile(deps);
    ASSERT_FALSE(broken);
    EXPECT_EQ(readFile(primary), "{{{{\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/data")) {
        // The lock file may stay behind. Any other name besides auth.yml would be a leftover of an
        // unfinished rewrite.
        if (entry.path().filename() != ".auth.lock") {
            EXPECT_EQ(entry.path().filename(), "auth.yml") << "temporary file left behind";
        }
    }
}

TEST(RepairPlaintextAuthFile, RepairedFileReadsBackAsTheDamagedOneDid) {
    // Each file needs repair (a broken line sends it to the line recovery, or a section comes twice)
    // and holds something the two decoding paths used to read differently.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string name, text;
        std::string host;  // a hosts key the store must hold, before and after
        RepoAuth pin;      // the pin o/r, before and after
    };
    // Pin values are trimmed even inside quotes, so " a.example" reads as "a.example". Each byte
    // that fits no valid UTF-8 sequence becomes one replacement character: in the last row C0 AF
    // ED A0 80 gives five of them. The keys with " #" must be quoted again when written, or the
    // rest of the key would become a comment.
    const Case cases[] = {
        {"quoted pin values with blanks, recovered line by line",
         "hosts:\n  a.example:\n    token: tok-aaaaaaaa\n  [broken\nrepoToAuth:\n  o/r:\n    host: \" a.example\"\n"
         "    user: ' alice '\n    authType: \"zil-file \"\n",
         "a.example",
         {"a.example", "alice", "zil-file"}},
        {"invalid UTF-8 in a key that is written quoted, recovered line by line",
         "hosts:\n  \"gh\xFF.example #2\":\n    token: tok-bbbbbbbb\n  {broken\nrepoToAuth:\n  o/r:\n    host: b\n",
         "gh" + fffd + ".example #2",
         {"b", "", ""}},
        {"invalid UTF-8 in a key and a value, duplicate sections",
         "hosts:\n  \"gh\xC3.example #3\":\n    token: tok-\xE2\x82\n    user: \xFF\nHOSTS:\n  c.example:\n    token: "
         "t\n"
         "repoToAuth:\n  o/r:\n    host: c.example\n",
         "gh" + fffd + ".example #3",
         {"c.example", "", ""}},
        {"an overlong form and a surrogate",
         "hosts:\n  \"x\xC0\xAF\xED\xA0\x80 y\":\n    token: t\nhosts:\n  d.example:\n    token: t\n"
         "repoToAuth:\n  o/r:\n    host: ' d.example'\n",
         "x" + fffd + fffd + fffd + fffd + fffd + " y",
         {"d.example", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path() + "/data/auth.yml";
        writeFile(path, c.text);
        auto before = DecodeAuthFile(readFile(path));
        ASSERT_TRUE(before) << before.error().text();
        EXPECT_TRUE(before->Repaired);
        EXPECT_TRUE(before->Sections.Hosts.contains(c.host));
        // operator[] inserts an empty pin when o/r is missing. Each row expects a pin with a host,
        // so a lost pin shows up as a difference.
        EXPECT_EQ(before->Sections.RepoToAuth["o/r"], c.pin);

        auto repaired = RepairPlaintextAuthFile(depsFor(dir));
        ASSERT_TRUE(repaired) << repaired.error().text();
        EXPECT_TRUE(repaired->Repaired);
        const std::string written = readFile(path);
        auto after = DecodeAuthFile(written);
        ASSERT_TRUE(after) << after.error().text();
        EXPECT_FALSE(after->Repaired);
        // Compares all sections, not just the host and pin named in the row, so an entry that the
        // rewrite drops or alters is noticed too.
        EXPECT_EQ(after->Sections, before->Sections) << written;
        // A second repair finds nothing to do.
        auto again = RepairPlaintextAuthFile(depsFor(dir));
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->Repaired);
        EXPECT_EQ(readFile(path), written);
    }
}

}  // namespace
}  // namespace zil::config
