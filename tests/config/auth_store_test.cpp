/*
 * Checks how the credential store is found, saved, changed and moved between a plaintext file, an
 * SSH-key encrypted file and the system keyring. Most tests put files into a temporary directory,
 * pass in the dependencies built by FakeSecureStorage, and then look at the files, the keyring
 * item, the call counters and the warnings. Loading takes the first storage that holds accounts;
 * saving goes back to the storage the store came from, with plaintext as the fallback. The set-up
 * calls write the new storage, read it back, and only then take the plaintext files away. The last
 * test runs the real dependencies in a child process.
 */
#include "config/auth_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/auth_file.hpp"
#include "config/temp_dir.hpp"

namespace zil::config {
namespace {

using testing::TempDir;

// A missing file reads as an empty string, so a check that some text is absent also holds when the
// file was never created.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The mode is left to the umask here, so a mode check says something only about files that Save
// itself created.
void writeFile(const std::string& path, std::string_view text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Drops the file type bits, so the result compares directly with 0600 or 0700.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// An in-memory keyring and a stand-in for the encrypted file (its "encryption" is a marker line),
// so these tests never touch the machine's keyring or need the crypto backend.
struct FakeSecureStorage {
    bool available = true;
    // Saving reports an error and leaves item as it was, like a keyring that exists but is locked.
    bool failSave = false;
    // Saving reports success but stores nothing, which only a read-back can notice.
    bool dropSaves = false;
    // No value means that the keyring holds no record, which is not the same as a record without
    // accounts.
    std::optional<secureauth::KeyringData> item;
    // Counts availability checks, loads and saves alike, so zero proves that the keyring was not
    // approached at all.
    int keyringCalls = 0;
    int sshLoads = 0;
    std::ostringstream warnings;

    // The keyring lambdas, sshLoad and the warnings pointer refer to this object, so it must
    // outlive the returned value. Repeated calls give fresh dependencies over the same state: what
    // one call saved, the next can load, and the counters and warnings keep adding up.
    AuthDeps deps(const TempDir& dir) {
        std::string root = dir.path();
        AuthDeps d;
        d.dirs = ConfigDeps{
            .getenv = [root](const std::string& name) -> std::string {
                if (name == "ZIL_DATA_DIR") {
                    return root + "/data";
                }
                if (name == "ZIL_CONFIG_DIR") {
                    return root + "/config";
                }
                // Other variables read as unset, so the paths depend on the temporary directory
                // alone.
                return "";
            },
            .homeDir = [root]() -> Result<std::string> { return root + "/home"; },
        };
        d.keyringAvailable = [this] {
            ++keyringCalls;
            return available;
        };
        d.loadFromKeyring = [this]() -> Result<std::optional<secureauth::KeyringData>> {
            ++keyringCalls;
            return item;
        };
        d.saveToKeyring = [this](const secureauth::KeyringData& data) -> Error {
            ++keyringCalls;
            if (failSave) {
                return NewError("failed to save to keyring: the collection is locked");
            }
            if (!dropSaves) {
                item = data;
            }
            return {};
        };
        d.sshLoad = [this](const std::string& path) -> Result<secureauth::SSHStorageContent> {
            ++sshLoads;
            std::string text = readFile(path);
            // A text without the marker at its start, which includes a missing file, fails the way
            // a wrong key or a damaged file would.
            if (text.rfind("FAKE-ENVELOPE ", 0) != 0) {
                return NewError("cipher: message authentication failed");
            }
            auto nl = text.find('\n');
            secureauth::SSHStorageContent c;
            // The marker with its blank is 14 characters long, so the key path runs from there to
            // the line end. For "FAKE-ENVELOPE /k" the newline is at 16 and the path is the two
            // characters "/k"; everything after the newline is the payload.
            c.KeyPath = text.substr(14, nl - 14);
            c.Payload = Secret(text.substr(nl + 1));
            return c;
        };
        d.sshSave = [](const std::string& path, const std::string& keyPath, std::string_view payload) -> Error {
            // Writes the very form that sshLoad takes apart, so a saved store can be loaded again
            // with its key path intact.
            writeFile(path, "FAKE-ENVELOPE " + keyPath + "\n" + std::string(payload));
            return {};
        };
        d.warnings = &warnings;
        return d;
    }
};

// The places where the directories from FakeSecureStorage::deps lead. Only strings are built here;
// a storage stays absent until a test writes its file.
struct Paths {
    std::string primary, legacy, ssh;
    explicit Paths(const TempDir& dir)
        : primary(dir.path() + "/data/auth.yml"),
          legacy(dir.path() + "/home/.zil/auth.yml"),
          ssh(dir.path() + "/config/auth") {}
};

// The plain, encrypted and keyring samples each use a host of their own, so the host found after a
// load tells which storage answered.
secureauth::KeyringData keyringRecord() {
    secureauth::KeyringData data;
    data.Hosts["ring.example"] = {.Token = "ring-token-1", .User = "ringo"};
    return data;
}

const std::string kPlainFile = "hosts:\n  plain.example:\n    token: plain-token-1\n    user: pat\n";

TEST(LoadAuth, TriesPlaintextThenSSHKeyThenKeyring) {
    struct Case {
        std::string name;
        std::string primary, legacy, ssh;  // empty: no file
        bool keyringItem;
        std::string wantStorage;
        std::string wantHost;  // empty: store is empty
    };
    const std::string sshFile = "FAKE-ENVELOPE /k\nhosts:\n  ssh.example:\n    token: ssh-token-11\n";
    // The order is plaintext, encrypted file, keyring, and a storage without accounts does not
    // stop the search. Without that rule, an empty "hosts: {}" file would hide the accounts kept
    // in secure storage. When nothing is found, the result is an empty plaintext store, not an
    // error.
    const Case cases[] = {
        {"plaintext first", kPlainFile, "", sshFile, true, "plaintext", "plain.example"},
        {"legacy path when the primary is missing", "", kPlainFile, "", true, "plaintext", "plain.example"},
        {"white space only counts as absent", "  \n\n", "", sshFile, true, "ssh-key", "ssh.example"},
        {"a plain file without entries hides no secure store", "hosts: {}\nrepoToAuth:\n", "", sshFile, true, "ssh-key",
         "ssh.example"},
        {"nor the keyring", "hosts: {}\n", "", "", true, "keyring", "ring.example"},
        {"then the encrypted file", "", "", sshFile, true, "ssh-key", "ssh.example"},
        {"a broken encrypted file is ignored", "", "", "garbage", true, "keyring", "ring.example"},
        {"then the keyring", "", "", "", true, "keyring", "ring.example"},
        {"nothing anywhere", "", "", "", false, "plaintext", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Paths p(dir);
        FakeSecureStorage fake;
        if (c.keyringItem) {
            fake.item = keyringRecord();
        }
        // An empty text stands for a file that does not exist, so it is not written at all; a
        // blank file is a case of its own.
        for (auto [path, text] : {std::pair{p.primary, c.primary}, {p.legacy, c.legacy}, {p.ssh, c.ssh}}) {
            if (!text.empty()) {
                writeFile(path, text);
            }
        }
        auto auth = LoadAuth(fake.deps(dir));
        ASSERT_TRUE(auth) << auth.error().text();
        EXPECT_EQ(auth->GetStorageType(), c.wantStorage);
        auto hosts = auth->ListHosts();
        if (c.wantHost.empty()) {
            EXPECT_TRUE(hosts.empty());
        } else {
            // One host exactly: the load takes a single storage and does not merge the others,
            // though several rows fill more than one.
            EXPECT_EQ(hosts.size(), 1u);
            EXPECT_TRUE(hosts.contains(c.wantHost));
        }
        // Once the plaintext file has accounts, neither secure storage may even be asked. The row
        // that finds nothing is left out, because there the search has to go through all of them.
        if (c.wantStorage == "plaintext" && !c.wantHost.empty()) {
            EXPECT_EQ(fake.keyringCalls, 0);
            EXPECT_EQ(fake.sshLoads, 0);
        }
    }
}

TEST(LoadAuth, WithoutKeyringReadsThePlaintextThenTheEncryptedFile) {
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    // The record is there from the start, so the first two loads show that it is passed over, not
    // merely missing.
    fake.item = keyringRecord();
    writeFile(p.ssh, "FAKE-ENVELOPE /k\nhosts:\n  ssh.example:\n    token: ssh-token-11\n");
    auto auth = LoadAuthWithoutKeyring(fake.deps(dir));
    ASSERT_TRUE(auth);
    EXPECT_TRUE(auth->ListHosts().contains("ssh.example"));
    EXPECT_EQ(auth->GetStorageType(), "ssh-key");
    std::filesystem::remove(p.ssh);
    auto none = LoadAuthWithoutKeyring(fake.deps(dir));
    ASSERT_TRUE(none);
    // With the encrypted file gone the store comes back empty, although the keyring does hold an
    // account.
    EXPECT_TRUE(none->ListHosts().empty());
    EXPECT_EQ(none->GetStorageType(), "plaintext");
    // This check has to stand before the last load, which does ask the keyring.
    EXPECT_EQ(fake.keyringCalls, 0);
    // Once a keyring set-up moved the store there, the keyring is where its accounts are.
    writeFile(p.ssh + ".migrated-to-keyring", "moved");
    // Here the marker stands beside the encrypted file, while the UpdateAuth cases leave it beside
    // auth.yml. Either one sends this load to the keyring.
    auto moved = LoadAuthWithoutKeyring(fake.deps(dir));
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->ListHosts().contains("ring.example"));
    EXPECT_EQ(moved->GetStorageType(), "keyring");
}

TEST(UpdateAuth, ChangesTheStorageInUseAndNeverStartsFromAnUnreadableOne) {
    const std::string sshFile = "FAKE-ENVELOPE /k\nhosts:\n  ssh.example:\n    token: ssh-token-11\n";
    // Returning Save asks UpdateAuth to write the changed store; the change itself does not choose
    // where it goes.
    auto addCarol = [](AuthConfig& store) -> Result<AuthChange> {
        store.SetToken("new.example", "new-token-123", "carol", "gitea");
        return AuthChange::Save;
    };
    struct Case {
        std::string name;
        StorageScope scope;
        std::string plain, ssh;  // empty: no file
        bool keyringItem;
        std::string want;  // where the store ends up: "plaintext", "ssh-key", "keyring" or an error text
        bool movedToKeyring = false;  // a keyring set-up left "auth.yml.migrated-to-keyring"
    };
    // In the last row LoadAuth would pass over the broken encrypted file, but an update must fail.
    // Starting from an empty store, it would save the new account alone and leave the accounts in
    // the encrypted file behind.
    const Case cases[] = {
        {"encrypted file, empty plain file", StorageScope::WithoutKeyring, "hosts: {}\n", sshFile, false, "ssh-key"},
        {"encrypted file, all storage", StorageScope::All, "", sshFile, true, "ssh-key"},
        {"keyring", StorageScope::All, "", "", true, "keyring"},
        {"plain file", StorageScope::WithoutKeyring, kPlainFile, "", false, "plaintext"},
        // A login leaves the keyring alone, but once the store moved there it is the storage in use.
        {"keyring in use, without keyring", StorageScope::WithoutKeyring, "", "", true, "keyring", true},
        {"keyring in use, empty plain file", StorageScope::WithoutKeyring, "hosts: {}\n", "", true, "keyring", true},
        {"encrypted file that does not open", StorageScope::WithoutKeyring, "hosts: {}\n", "garbage", false,
         "failed to load auth config: failed to open the SSH-key encrypted auth file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Paths p(dir);
        FakeSecureStorage fake;
        if (c.keyringItem) {
            fake.item = keyringRecord();
        }
        if (!c.plain.empty()) {
            writeFile(p.primary, c.plain);
        }
        if (!c.ssh.empty()) {
            writeFile(p.ssh, c.ssh);
        }
        if (c.movedToKeyring) {
            writeFile(p.primary + ".migrated-to-keyring", kPlainFile);
        }
        Error err = UpdateAuth(c.scope, addCarol, fake.deps(dir));
        // Storage names contain no blank, so a want with one is the start of an error text.
        if (c.want.find(' ') != std::string::npos) {
            ASSERT_TRUE(err);
            // Only the beginning is compared, because the full message goes on after the expected
            // part.
            EXPECT_EQ(err.text().substr(0, c.want.size()), c.want);
            // After the refusal both files must hold exactly what the row put there.
            EXPECT_EQ(readFile(p.primary), c.plain);
            EXPECT_EQ(readFile(p.ssh), c.ssh);
            continue;
        }
        ASSERT_FALSE(err) << err.text();
        // A full load, also for the rows that updated without the keyring, shows which storage a
        // later normal run would pick.
        auto back = LoadAuth(fake.deps(dir));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetStorageType(), c.want);
        EXPECT_EQ(back->GetTokenForUser("new.example", "carol"), "new-token-123");
        // Each of these rows starts with one account, so carol's makes two. A count of one would
        // mean that the update started from an empty store.
        EXPECT_EQ(back->ListHosts().size(), 2u);  // merged with what was there
        // When a secure storage is in use, the new token must not turn up in the plaintext file as
        // well. A missing file reads as empty and passes.
        if (c.want != "plaintext") {
            EXPECT_EQ(readFile(p.primary).find("new-token"), std::string::npos);
        }
    }
    // A change that fails or keeps the store writes nothing.
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    writeFile(p.primary, kPlainFile);
    Error refused = UpdateAuth(
        StorageScope::All,
        [](AuthConfig& store) -> Result<AuthChange> {
            // The store is changed before the error is returned, so the test shows that a failed
            // change is thrown away together with its edits. The callback's own message comes back
            // without a prefix.
            store.RemoveHost("plain.example");
            return NewError("not this one");
        },
        fake.deps(dir));
    EXPECT_EQ(refused.text(), "not this one");
    EXPECT_FALSE(UpdateAuth(
        StorageScope::All,
        [](AuthConfig& store) -> Result<AuthChange> {
            store.RemoveHost("plain.example");
            // Keep is a success that writes nothing, so the removal made just before does not
            // reach the file.
            return AuthChange::Keep;
        },
        fake.deps(dir)));
    EXPECT_EQ(readFile(p.primary), kPlainFile);
}

TEST(LoadAuth, AnUnrecoverableFileIsTheLoadError) {
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    // The keyring could supply an account, yet the load must fail. Skipping a damaged plaintext
    // file would quietly switch the user to a different set of accounts.
    fake.item = keyringRecord();
    writeFile(p.primary, "{{{{\n");
    auto auth = LoadAuth(fake.deps(dir));
    ASSERT_FALSE(auth);
    EXPECT_EQ(auth.error().text(), "yaml: line 1: end of map flow not found");
}

TEST(SaveAuth, ValidationFailureWritesNothing) {
    struct Case {
        std::string name;
        AuthSections sections;
        std::string want;
    };
    AuthSections shortToken;
    // "short" has five characters, under the minimum of eight that the expected message names.
    shortToken.Hosts["code.example"] = {.Token = "short", .User = "alice"};
    AuthSections emptyPinHost;
    emptyPinHost.Hosts["code.example"] = {.Token = "long-enough-token", .User = "alice"};
    emptyPinHost.RepoToAuth["o/r"] = {.Host = "", .User = "alice", .AuthType = "zil-file"};
    const Case cases[] = {
        {"short token", shortToken,
         "invalid auth config for host code.example: auth config validation failed: invalid token: token is too short "
         "(min 8 characters)"},
        {"pin without host", emptyPinHost,
         "invalid repo auth config for o/r: auth config validation failed: host cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same error for both storages shows that validation does not depend on where the
        // store would be saved.
        for (const auto& storage : {"plaintext", "keyring"}) {
            TempDir dir;
            FakeSecureStorage fake;
            AuthConfig auth(c.sections, storage);
            auto err = auth.Save(fake.deps(dir));
            EXPECT_EQ(err.text(), c.want);
            // Not even the data directory may appear, so the check has to come before any
            // preparation for writing.
            EXPECT_FALSE(exists(dir.path() + "/data"));
            EXPECT_FALSE(fake.item.has_value());
        }
    }
}

TEST(SaveAuth, KeyringStoreWritesNoPlaintextCopy) {
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    AuthConfig auth({}, "keyring");
    auth.SetToken("code.example", "token-12345678", "alice", "gitea");
    ASSERT_FALSE(auth.Save(fake.deps(dir)));
    ASSERT_TRUE(fake.item.has_value());
    EXPECT_EQ(fake.item->Hosts.at("code.example").Platform, "gitea");
    // The active account was set by SetToken, not by a call of its own, and has to reach the
    // keyring along with the token.
    EXPECT_EQ(fake.item->ActiveAccounts.at("code.example"), "alice");
    EXPECT_FALSE(exists(p.primary));
    EXPECT_EQ(auth.GetStorageType(), "keyring");
    EXPECT_TRUE(fake.warnings.str().empty());
}

TEST(SaveAuth, KeyringFailureFallsBackToPlaintextWithOneWarning) {
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    fake.failSave = true;
    AuthConfig auth({}, "keyring");
    auth.SetToken("code.example", "token-secret-123", "alice", "");
    // The save still counts as a success, because the credentials were stored; the warning tells
    // the user where they went.
    ASSERT_FALSE(auth.Save(fake.deps(dir)));
    // The store now belongs to the plaintext file, so later saves do not try the keyring again.
    // That is what keeps the warning from coming twice.
    EXPECT_EQ(auth.GetStorageType(), "plaintext");
    ASSERT_TRUE(exists(p.primary));
    // The fallback creates both the directory and the file, and since the file holds tokens in
    // clear text, neither may be open to other users.
    EXPECT_EQ(modeOf(p.primary), 0600u);
    EXPECT_EQ(modeOf(dir.path() + "/data"), 0700u);
    EXPECT_EQ(fake.warnings.str(),
              "Warning: could not save credentials to the system keyring (failed to save to keyring: the collection "
              "is locked); saved them to the plaintext file " +
                  p.primary + " instead\n");
    // The next save goes straight to the file: no second warning.
    ASSERT_FALSE(auth.Save(fake.deps(dir)));
    // The first and the last match being the same means that one warning was written over two
    // saves.
    EXPECT_EQ(fake.warnings.str().find("Warning"), fake.warnings.str().rfind("Warning"));
    EXPECT_EQ(fake.warnings.str().find("token-secret"), std::string::npos);

    // The failed save left the fake keyring empty, so the account can only come from the file.
    auto back = LoadAuth(fake.deps(dir));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetTokenForUser("code.example", "alice"), "token-secret-123");
}

TEST(SaveAuth, UnavailableSecureStorageAlsoWarns) {
    struct Case {
        std::string storage;
        std::string want;
    };
    // In the second row no encrypted file exists, so there is no earlier key path to encrypt with.
    // Its expected text stops at the opening parenthesis and leaves the reason after it open.
    const Case cases[] = {
        {"keyring", "could not save credentials to the system keyring (keyring not available)"},
        {"ssh-key", "could not save credentials to the SSH-key encrypted file ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storage);
        TempDir dir;
        Paths p(dir);
        FakeSecureStorage fake;
        fake.available = false;
        AuthConfig auth({}, c.storage);
        auth.SetToken("code.example", "token-12345678", "", "");
        ASSERT_FALSE(auth.Save(fake.deps(dir)));
        EXPECT_TRUE(exists(p.primary));
        EXPECT_NE(fake.warnings.str().find(c.want), std::string::npos) << fake.warnings.str();
    }
}

TEST(SaveAuth, PlaintextGoesToTheLegacyFileWhenItExists) {
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    writeFile(p.legacy, kPlainFile);
    auto auth = LoadAuth(fake.deps(dir));
    ASSERT_TRUE(auth);
    // An empty user names nobody who could become the active account, so that section stays empty
    // and is missing from the file below.
    auth->SetToken("new.example", "new-token-123", "", "");
    auth->SetRepoAuth("o/r", "new.example", "nina", "zil-file");
    ASSERT_FALSE(auth->Save(fake.deps(dir)));
    // The primary file is read before the legacy one, so creating it here would leave two stores,
    // with the older one hidden.
    EXPECT_FALSE(exists(p.primary));
    std::string text = readFile(p.legacy);
    EXPECT_NE(text.find("new-token-123"), std::string::npos);
    EXPECT_NE(text.find("repotoauth:"), std::string::npos);
    EXPECT_EQ(text.find("activeaccounts:"), std::string::npos);  // empty sections are left out
}

TEST(SaveAuth, SSHKeyStoreIsReencryptedWithItsOwnKey) {
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    // The key path is stored in the envelope itself. The save below is given no key, so it has to
    // take the path from here.
    writeFile(p.ssh, "FAKE-ENVELOPE /keys/id_rsa\nhosts:\n  ssh.example:\n    token: ssh-token-11\n");
    auto auth = LoadAuth(fake.deps(dir));
    ASSERT_TRUE(auth);
    ASSERT_EQ(auth->GetStorageType(), "ssh-key");
    auth->SetToken("two.example", "second-token-1", "", "");
    ASSERT_FALSE(auth->Save(fake.deps(dir)));
    std::string text = readFile(p.ssh);
    // The match at position zero covers the marker, the same key path and the start of the
    // payload.
    EXPECT_EQ(text.rfind("FAKE-ENVELOPE /keys/id_rsa\nhosts:", 0), 0u);
    EXPECT_NE(text.find("second-token-1"), std::string::npos);
    EXPECT_FALSE(exists(p.primary));

    // Saved without the keyring it stays in the encrypted file: only the keyring is left out.
    auth->SetToken("three.example", "third-token-1", "", "");
    ASSERT_FALSE(auth->SaveWithoutKeyring(fake.deps(dir)));
    EXPECT_NE(readFile(p.ssh).find("third-token-1"), std::string::npos);
    EXPECT_FALSE(exists(p.primary));
    EXPECT_EQ(auth->GetStorageType(), "ssh-key");
    // This covers the load as well as both saves: the encrypted file answered before the keyring's
    // turn came.
    EXPECT_EQ(fake.keyringCalls, 0);
}

TEST(SaveAuth, AFailedWriteLeavesTheOldFileComplete) {
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    writeFile(p.primary, kPlainFile);
    auto auth = LoadAuth(fake.deps(dir));
    ASSERT_TRUE(auth);
    // Fifty more entries make the new file far larger than the 256 bytes allowed below, so the
    // write must break off in the middle.
    for (int i = 0; i < 50; ++i) {
        auth->SetToken("h" + std::to_string(i) + ".example", "token-value-" + std::to_string(i), "", "");
    }
    // A file size limit makes the write fail part-way, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. While it is ignored, the write fails with an error that
    // Save can report.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, so the old value can be restored.
    small.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later. A failed ASSERT at this point would leave the test
    // before the limit and the signal handler are restored, and the tests after it would run with
    // the 256-byte limit.
    Error err = auth->Save(fake.deps(dir));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(err);
    EXPECT_NE(err.text().find("file too large"), std::string::npos) << err.text();
    // This holds only if the new text is written elsewhere first and takes the old file's place
    // once complete; writing in place would have cut the old accounts off.
    EXPECT_EQ(readFile(p.primary), kPlainFile);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path() + "/data")) {
        ++files;
    }
    EXPECT_EQ(files, 1u) << "temporary file left behind";
}

TEST(DetectStorage, ActiveTypeAndMigrationSource) {
    struct Case {
        std::string name;
        bool plain, ssh, keyringItem;
        std::string wantActive;
        std::string wantSource;  // empty: not found
    };
    // The active type prefers the keyring, then the encrypted file, and falls back to "plaintext"
    // even when nothing exists. The migration source prefers the encrypted file, so the row with
    // all three gives "keyring" as active but "ssh-key" as source. Here an encrypted file also
    // outranks a plaintext one, the reverse of the order in LoadAuth.
    const Case cases[] = {
        {"nothing", false, false, false, "plaintext", ""},
        {"plaintext only", true, false, false, "plaintext", "plaintext"},
        {"encrypted file", true, true, false, "ssh-key", "ssh-key"},
        {"keyring item", true, true, true, "keyring", "ssh-key"},
        {"keyring only", false, false, true, "keyring", "keyring"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Paths p(dir);
        FakeSecureStorage fake;
        if (c.plain) {
            // Uses the legacy path, so the rows also show that detection looks beyond the primary
            // file.
            writeFile(p.legacy, kPlainFile);
        }
        if (c.ssh) {
            // Just the marker and a key path, without any accounts: for detection it is enough
            // that the file is there.
            writeFile(p.ssh, "FAKE-ENVELOPE /k\n");
        }
        if (c.keyringItem) {
            fake.item = keyringRecord();
        }
        auto active = DetectActiveStorageType(fake.deps(dir));
        ASSERT_TRUE(active);
        EXPECT_EQ(*active, c.wantActive);
        auto source = DetectKeyringMigrationSource(fake.deps(dir));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->StorageType, c.wantSource);
        EXPECT_EQ(source->Found, !c.wantSource.empty());
    }
    // With no directory variable set and no home directory, no path can be worked out. Both
    // functions must then report the error instead of claiming that nothing was found.
    AuthDeps noHome;
    noHome.dirs.getenv = [](const std::string&) { return std::string(); };
    noHome.dirs.homeDir = []() -> Result<std::string> { return NewError("no home"); };
    EXPECT_FALSE(DetectActiveStorageType(noHome));
    EXPECT_FALSE(DetectKeyringMigrationSource(noHome));
}

TEST(SetupKeyringStorage, MovesTheStoreAndRenamesPlaintextFiles) {
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    writeFile(p.primary, kPlainFile);
    writeFile(p.legacy, "hosts:\n  old.example:\n    token: old-token-11\n");
    // Neither plaintext file may stay under its old name, since the next load would find it before
    // it reached the keyring.
    ASSERT_FALSE(SetupKeyringStorage(fake.deps(dir)));
    ASSERT_TRUE(fake.item.has_value());
    EXPECT_EQ(fake.item->Hosts.at("plain.example").Token, "plain-token-1");
    EXPECT_FALSE(exists(p.primary));
    EXPECT_FALSE(exists(p.legacy));
    // The renamed file keeps the old content and is also the marker by which a load without the
    // keyring learns that the accounts have moved.
    EXPECT_TRUE(exists(p.primary + ".migrated-to-keyring"));
    EXPECT_TRUE(exists(p.legacy + ".migrated-to-keyring"));

    auto again = LoadAuth(fake.deps(dir));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetStorageType(), "keyring");
    EXPECT_EQ(again->GetToken("plain.example"), "plain-token-1");
}

TEST(SetupKeyringStorage, Failures) {
    TempDir dir;
    Paths p(dir);
    // All blocks below share this one file, while each has a fake of its own, so no failure
    // setting carries over to the next block.
    writeFile(p.primary, kPlainFile);
    {
        FakeSecureStorage fake;
        fake.available = false;
        EXPECT_EQ(SetupKeyringStorage(fake.deps(dir)).text(), "system keyring is not available on this platform");
    }
    {
        FakeSecureStorage fake;
        // A null store is answered with an error and is not dereferenced.
        EXPECT_EQ(SetupKeyringStorageFromAuth(nullptr, fake.deps(dir)).text(), "auth config is nil");
    }
    {
        FakeSecureStorage fake;
        fake.failSave = true;
        EXPECT_EQ(SetupKeyringStorage(fake.deps(dir)).text(), "failed to save to keyring: the collection is locked");
    }
    {
        FakeSecureStorage fake;
        // The save claims success, but reading back finds no record at all. The next block covers
        // the other half, a record that is present but has no accounts in it.
        fake.dropSaves = true;
        EXPECT_EQ(SetupKeyringStorage(fake.deps(dir)).text(), "keyring write could not be verified");
    }
    {
        // The keyring hands back something other than what was written (another writer, a
        // truncated item): the plaintext file stays.
        FakeSecureStorage fake;
        auto deps = fake.deps(dir);
        deps.loadFromKeyring = []() -> Result<std::optional<secureauth::KeyringData>> {
            return std::optional<secureauth::KeyringData>(secureauth::KeyringData{});
        };
        EXPECT_EQ(SetupKeyringStorage(deps).text(), "keyring write could not be verified");
    }
    EXPECT_EQ(readFile(p.primary), kPlainFile);  // every failure leaves the file in place
    {
        FakeSecureStorage fake;
        auto deps = fake.deps(dir);
        // False means that the migration ran without a fault but had nothing to move. The set-up
        // turns that into an error, so the user is not told that a move took place.
        deps.migrateFromSSH = [](const std::string&) -> Result<bool> { return false; };
        EXPECT_EQ(SetupKeyringStorageFromSSH(deps).text(), "no SSH-encrypted credentials found to migrate");
    }
}

TEST(SetupSecureAuthStorage, EncryptsAndRemovesPlaintextFiles) {
    TempDir dir;
    Paths p(dir);
    FakeSecureStorage fake;
    writeFile(p.primary, kPlainFile);
    auto deps = fake.deps(dir);
    // The fake's working save and load are kept, because the failing versions below replace them
    // and the last part needs them back.
    auto realSave = deps.sshSave;
    deps.sshSave = [](const std::string&, const std::string&, std::string_view) -> Error {
        return NewError("unsupported private key type: only RSA keys are currently supported");
    };
    EXPECT_EQ(SetupSecureAuthStorage("/keys/id_ed25519", deps).text(),
              "unsupported private key type: only RSA keys are currently supported");
    // When the encryption itself fails, the plaintext file is still the only copy of the accounts.
    EXPECT_TRUE(exists(p.primary));

    // A file that cannot be read back (a key that cannot open it, or a different content)
    // leaves the plaintext store where it was.
    auto realLoad = deps.sshLoad;
    deps.sshSave = realSave;
    deps.sshLoad = [](const std::string&) -> Result<secureauth::SSHStorageContent> {
        return NewError("failed to decrypt data key: wrong passphrase");
    };
    EXPECT_EQ(SetupSecureAuthStorage("/keys/id_rsa", deps).text(),
              "encrypted auth storage could not be verified: failed to decrypt data key: wrong passphrase");
    // This time reading back works but yields another host, so it is not enough that the file
    // opens: its content must match what was saved.
    deps.sshLoad = [](const std::string&) -> Result<secureauth::SSHStorageContent> {
        return secureauth::SSHStorageContent{Secret(std::string("hosts:\n  other.example:\n    token: other-token-1\n")),
                                             "/keys/id_rsa", ""};
    };
    EXPECT_EQ(SetupSecureAuthStorage("/keys/id_rsa", deps).text(), "encrypted auth storage could not be verified");
    EXPECT_EQ(readFile(p.primary), kPlainFile);

    deps.sshLoad = realLoad;
    ASSERT_FALSE(SetupSecureAuthStorage("/keys/id_rsa", deps));
    // The plaintext file has to be gone for the switch to take effect, as LoadAuth would otherwise
    // go on reading it first.
    EXPECT_FALSE(exists(p.primary));
    auto auth = LoadAuth(deps);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->GetStorageType(), "ssh-key");
    EXPECT_EQ(auth->GetToken("plain.example"), "plain-token-1");
}

// Loading a plaintext store with the real collaborators must not load the keyring or crypto
// backends (their libraries cost start-up time on every run). Checked in a child process by
// what the load adds to its mappings (earlier tests of this binary may have loaded them).
TEST(LoadAuth, PlaintextStoreLoadsNoBackend) {
    TempDir dir;
    Paths p(dir);
    writeFile(p.primary, kPlainFile);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code, because a failed expectation there would be
    // recorded only in its own copy of the test state. It leaves with _exit, which runs no
    // destructors or exit handlers, so the parent's temporary directory and buffered output are
    // left alone. The variables it sets do not reach the parent.
    if (pid == 0) {
        ::setenv("ZIL_DATA_DIR", (dir.path() + "/data").c_str(), 1);
        ::setenv("ZIL_CONFIG_DIR", (dir.path() + "/config").c_str(), 1);
        ::setenv("HOME", (dir.path() + "/home").c_str(), 1);
        // /proc/self/maps lists each library mapped into the process. Taking it before the load
        // separates what was already there, inherited through the fork, from what the load adds.
        const std::string before = readFile("/proc/self/maps");
        auto auth = LoadAuth();
        if (!auth || auth->GetStorageType() != "plaintext") {
            ::_exit(2);
        }
        std::string maps = readFile("/proc/self/maps");
        for (const char* lib : {"zil-keyring.so", "zil-crypto.so", "libsecret", "libssh", "libkeyutils"}) {
            if (maps.find(lib) != std::string::npos && before.find(lib) == std::string::npos) {
                ::_exit(3);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit code, so this has to be settled before the code is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: load failed, 3: a backend was loaded";
}

}  // namespace
}  // namespace zil::config
