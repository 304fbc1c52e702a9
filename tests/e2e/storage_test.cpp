// `zil auth storage` and the guided `--setup` with the real keyrings: a machine without any
// (the kernel key ring refused as a container's seccomp profile does, no D-Bus session), and
// gnome-keyring in a private D-Bus session; real SSH keys for the encrypted file; the SSH-session
// variables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "secureauth/ssh_keys.hpp"
#include "support/fakeforge_launcher.hpp"
#include "support/tmux.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

namespace fs = std::filesystem;

// Drives zil through storage setup, migration, login and logout, and checks where the credentials
// end up. SetUp fills a sandbox home with SSH keys and a plaintext store. The fixture's zil() then
// runs one command, either behind a helper that takes the keyrings away or in a private D-Bus
// session with gnome-keyring. State passes from run to run through the files in that home, so the
// order of calls within a test matters: setup moves the store, later commands must find it there,
// and the Git credential helper reads the tokens back as proof.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns the permission bits, including set-id and sticky. A file that cannot be examined gives
// 0, which no check for 0600 accepts.
unsigned mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Falls back to the current directory when the variable is not set.
std::string binDir() {
    return std::getenv("ZIL_BIN_DIR") ? std::getenv("ZIL_BIN_DIR") : ".";
}

// Kept as a constant because the tests compare the file with it byte for byte: after a failed
// setup it must be unchanged, and after a move to the keychain the file set aside must equal it.
constexpr const char* kStore = "hosts:\n  code.example:\n    token: tok-1234567890\n    user: alice\n";
// A request in Git's credential format: one key=value pair per line, ended by an empty line. The
// host is the one in kStore.
constexpr const char* kGet = "protocol=https\nhost=code.example\n\n";

// The keyring zil finds: none at all, or gnome-keyring's Secret Service.
enum class Keyring { None, GnomeKeyring };

// GoogleTest builds a new fixture object for each test, so every test starts with its own home and
// no store carries over from another.
class Storage : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home() / ".ssh");
        fs::create_directories(plainFile().parent_path());
        // A fatal failure in SetUp keeps the test body from running, so a problem with the keys is
        // reported once here and not as a puzzling setup error later.
        auto& keys = secureauth::testing::TestKeys::get();
        ASSERT_TRUE(keys.error().empty()) << keys.error();
        // Three keys for three outcomes: id_rsa is accepted, id_ed25519 is refused for its type,
        // and id_enc asks for a passphrase.
        for (const auto& [from, to] :
             {std::pair{"rsa_pem", "id_rsa"}, std::pair{"ed25519", "id_ed25519"}, std::pair{"rsa_pem_enc", "id_enc"}}) {
            fs::copy_file(keys.at(from).path, home() / ".ssh" / to);
        }
        std::ofstream(plainFile()) << kStore;
        // Set explicitly because the umask decides the mode of a new file, often 0644, while later
        // checks expect 0600 to be untouched.
        fs::permissions(plainFile(), fs::perms::owner_read | fs::perms::owner_write);
    }

    fs::path home() const { return sb_.root() / "home"; }
    fs::path plainFile() const { return home() / ".local/share/zil/auth.yml"; }
    fs::path encryptedFile() const { return home() / ".config/zil/auth"; }

    // Runs one zil command to its end and returns its exit code and output. It changes nothing in
    // the fixture object, and each call builds its own options, which is what lets several threads
    // call it at once.
    ProcessResult zil(Keyring keyring, std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                      std::vector<std::string> extraEnv = {}) const {
        const std::string h = home().string();
        ProcessOptions opts;
        // Directories point into the sandbox, and token and SSH variables are blanked. A value
        // inherited from the tester's own shell could otherwise answer in place of the store or
        // make the run look like an SSH session.
        opts.extraEnv = {"HOME=" + h,
                         "ZIL_CONFIG_DIR=" + h + "/.config/zil",
                         "ZIL_DATA_DIR=" + h + "/.local/share/zil",
                         "GIT_CONFIG_GLOBAL=" + h + "/.gitconfig",
                         "GIT_CONFIG_NOSYSTEM=1",
                         "XDG_CONFIG_HOME=" + h + "/.config",
                         "XDG_DATA_HOME=" + h + "/.local/share",
                         "ZIL_TOKEN=",
                         "GITHUB_TOKEN=",
                         "GH_TOKEN=",
                         "GITLAB_TOKEN=",
                         "BITBUCKET_TOKEN=",
                         "SSH_CONNECTION=",
                         "SSH_CLIENT=",
                         "SSH_TTY=",
                         "TERM=xterm"};
        // Appended after the defaults so that a test can override one of them, as the SSH test
        // does with SSH_CONNECTION.
        opts.extraEnv.insert(opts.extraEnv.end(), extraEnv.begin(), extraEnv.end());
        const std::string bin = binDir() + "/zil";
        if (keyring == Keyring::None) {
            // The helper receives the real binary as its first argument. The bus address pushed
            // below leads nowhere, so no Secret Service can be reached either.
            opts.argv = {binDir() + "/zil_no_keyring", bin};
            opts.extraEnv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zil-test-bus");
        } else {
            // A fresh bus per run; the login keyring lives in the sandbox's home and is unlocked
            // with the same password each time (given in the environment, not on a command line).
            const std::string script = R"SH(
eval "$(printf '%s' "$ZIL_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null || exit 90
i=0
until dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  i=$((i+1)); [ $i -gt 50 ] && exit 91; sleep 0.1
done
exec "$@"
)SH";
            // After "sh -c script" the next word becomes $0 and the rest "$@", so the script ends
            // by running zil with its arguments. As exec replaces the shell, zil's exit code comes
            // through unchanged. 90 and 91 are the script's own: the daemon did not start, or its
            // service was not on the bus after 50 pauses of 0.1 s, about 5 s.
            opts.argv = {"dbus-run-session", "--", "sh", "-c", script, "sh", bin};
            opts.extraEnv.push_back("ZIL_TEST_KEYRING_PASSWORD=zil-test-keyring");
        }
        // Must follow the branches above, since both assign argv as a whole and would drop
        // arguments added earlier.
        opts.argv.insert(opts.argv.end(), args.begin(), args.end());
        opts.stdinText = std::move(input);
        opts.dir = sb_.root().string();
        auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(60)), opts);
        // A run that yields no result becomes exit code -1 with the reason in err, so the tests
        // report it through their ordinary exit code checks.
        if (!r) {
            return ProcessResult{.exitCode = -1, .err = r.error().text()};
        }
        return *r;
    }

    // All three tools are needed by the script in zil(). Callers skip the test when one is absent,
    // as that says nothing about zil.
    bool gnomeKeyringInstalled() const {
        for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-send"}) {
            if (::access(tool, X_OK) != 0) {
                return false;
            }
        }
        return true;
    }

    testing::Sandbox sb_;
};

TEST_F(Storage, WithoutAKeyringTheGuideThenTheEncryptedFile) {
    // Answering yes to the install question ends the command; wrong keys leave the store as it was.
    struct Failure {
        std::string name, input, stdoutHas, error;
    };
    // Each line of the input answers one question: "n" declines installing a keyring, then comes
    // the key's path, then the passphrase. The last case supplies only the "n", so the input ends
    // at the key question.
    const Failure failures[] = {
        {"install first", "y\n", "System keychain support is unavailable on this Linux system.\n",
         "install a supported Linux keyring, then rerun `zil auth storage setup`"},
        {"Ed25519 key", "n\n~/.ssh/id_ed25519\n", "Setting up SSH key-based encryption...\n", "only RSA"},
        {"missing key file", "n\n/nonexistent/zil-test/id_rsa\n", "", "/nonexistent/zil-test/id_rsa"},
        {"wrong passphrase", "n\n~/.ssh/id_enc\nnot the passphrase\n", "", "incorrect passphrase"},
        {"prompt ends", "n\n", "", "prompt cancelled: "},
    };
    // The cases share one sandbox. That works because each must leave the store as it was, so the
    // next one starts from the same state.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        auto r = zil(Keyring::None, {"auth", "storage", "setup"}, f.input);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(f.stdoutHas), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(f.error), std::string::npos) << r.err;
        EXPECT_EQ(readFile(plainFile()), kStore);
        EXPECT_EQ(mode(plainFile()), 0600u);
        EXPECT_FALSE(fs::exists(encryptedFile()));
    }

    // No shell sees this answer, so zil has to expand the "~" itself; the output checked below
    // shows the full path under the sandbox's home.
    auto r = zil(Keyring::None, {"auth", "storage", "setup", "-v"}, std::string("n\n~/.ssh/id_rsa\n"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Current storage: Plaintext YAML\n\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n✓ Encrypted zil auth storage has been configured\n"
                         "  Existing credentials were carried into SSH-encrypted storage when present.\n"
                         "  New credentials will now be stored in SSH-encrypted storage.\n"
                         "  Storage: " +
                         encryptedFile().string() + "\n  Key: " + (home() / ".ssh/id_rsa").string() +
                         "\n\n  Note: System keychain is recommended for better security.\n"),
              std::string::npos)
        << r.out;
    // The plaintext file must be gone, or the token would still be readable next to the encrypted
    // copy.
    EXPECT_FALSE(fs::exists(plainFile()));
    EXPECT_EQ(mode(encryptedFile()), 0600u);
    // Looks for the token in the raw bytes: its text must not show up in the encrypted file.
    EXPECT_EQ(readFile(encryptedFile()).find("tok-1234567890"), std::string::npos);

    // The credentials came along: Git's helper answers from the encrypted file.
    auto get = zil(Keyring::None, {"auth", "git-credential", "get"}, std::string(kGet));
    EXPECT_EQ(get.out, "username=alice\npassword=tok-1234567890\n") << get.err;
    auto status = zil(Keyring::None, {"auth", "storage", "status"});
    EXPECT_EQ(status.out,
              "Storage Status:\n\n  System Keychain Available: false\n  Active Storage: SSH Key Encrypted\n"
              "  SSH-Encrypted Storage: " +
                  encryptedFile().string() +
                  "\n\nRecommendations:\n  • SSH key storage is secure but requires key access.\n"
                  "  • Run 'zil auth storage setup' from a local desktop session to switch to system keychain.\n")
        << status.err;
    // There is no keychain to move to, so the command fails and tells the user to rerun it later.
    auto migrate = zil(Keyring::None, {"auth", "storage", "migrate"});
    EXPECT_EQ(migrate.exitCode, 1);
    EXPECT_NE(migrate.err.find("Then rerun `zil auth storage migrate`."), std::string::npos) << migrate.err;
}

// On a terminal, Ctrl+C at either question of the set-up ends it with nothing changed.
TEST_F(Storage, InterruptAtEachSetupQuestionChangesNothing) {
    struct Step {
        std::string name;
        std::vector<std::string> answers;  // typed before Ctrl+C
        std::string question;              // on the screen when Ctrl+C comes
    };
    // With a keyring (the kernel key ring counts) the keychain is offered first; declining it leads
    // to the SSH key question.
    const Step steps[] = {
        {"keychain question", {}, "Use system keychain for credential storage?"},
        {"SSH key question", {"n"}, "Which SSH private key should be used for encrypted storage?"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Tmux starts zil directly and not through zil(), so the helper that refuses the kernel
        // key ring is not in play. Only the D-Bus keyring is cut off, by the address passed to
        // start.
        testing::Tmux t(sb_);
        ASSERT_TRUE(t.start("auth storage setup", {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zil-test-bus"}));
        ASSERT_TRUE(t.waitFor("Current storage:")) << t.screen();
        // The wait is short because a machine without a key ring never shows this question; after
        // 2 s the test is skipped instead of failed.
        if (!t.waitFor("Use system keychain for credential storage?", std::chrono::milliseconds(2000))) {
            GTEST_SKIP() << "no keyring on this machine: " << t.screen();
        }
        // Nothing is typed for the first step, so Ctrl+C meets the keychain question. For the
        // second, "n" and Enter lead on to the key question.
        for (const auto& answer : step.answers) {
            t.keys(answer);
            t.key("Enter");
        }
        ASSERT_TRUE(t.waitFor(step.question)) << t.screen();
        t.key("C-c");
        // Waits for the complete marker, so any other exit code shows up as a timeout with the
        // screen in the message.
        ASSERT_TRUE(t.waitFor("[exit 1]")) << t.screen();
        EXPECT_NE(t.screen().find("prompt cancelled"), std::string::npos) << t.screen();
        EXPECT_EQ(readFile(plainFile()), kStore);
        EXPECT_EQ(mode(plainFile()), 0600u);
        EXPECT_FALSE(fs::exists(encryptedFile()));
    }
}

TEST_F(Storage, SecretServiceCarriesTheCredentialsOver) {
    if (!gnomeKeyringInstalled()) {
        GTEST_SKIP() << "gnome-keyring or dbus is not installed";
    }
    // An empty line accepts the default, which is yes for this question, unlike the close and
    // delete confirmations, where it means no.
    auto r = zil(Keyring::GnomeKeyring, {"auth", "storage", "setup"}, std::string("\n"));
    // These codes come from the start script in zil() and not from zil, so they mean that the
    // daemon cannot run on this machine.
    if (r.exitCode == 90 || r.exitCode == 91) {
        GTEST_SKIP() << "gnome-keyring-daemon could not start: " << r.err;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole text is compared and does not contain the question, which therefore must not
    // appear on standard output.
    EXPECT_EQ(r.out,
              "Current storage: Plaintext YAML\n\n"
              "System keychain is available for secure storage.\n\n"
              "\n✓ System keychain storage has been configured\n"
              "  Existing credentials were carried into the system keychain when present.\n"
              "  New credentials will now be stored securely in the system keychain.\n");
    EXPECT_FALSE(fs::exists(plainFile()));
    // The old store is set aside under a new name with its content unchanged, so zil no longer
    // finds it at the usual path.
    EXPECT_EQ(readFile(plainFile().string() + ".migrated-to-keyring"), kStore);

    // Each run gets a new bus and a new daemon. The answer can therefore come only from what the
    // setup saved in the sandbox's home, not from the memory of an earlier daemon.
    auto get = zil(Keyring::GnomeKeyring, {"auth", "git-credential", "get"}, std::string(kGet));
    EXPECT_EQ(get.out, "username=alice\npassword=tok-1234567890\n") << get.err;
    auto status = zil(Keyring::GnomeKeyring, {"auth", "storage", "status"});
    EXPECT_NE(status.out.find("  System Keychain Available: true\n  Keychain Has Data: true\n"
                              "  Active Storage: System Keychain\n"),
              std::string::npos)
        << status.out << status.err;
    EXPECT_NE(status.out.find("  ✓ Using recommended secure storage (system keychain).\n"), std::string::npos);
    // Repeating the migration is harmless: with the store already in the keychain the command
    // reports so and exits with 0.
    auto migrate = zil(Keyring::GnomeKeyring, {"auth", "storage", "migrate"});
    EXPECT_EQ(migrate.exitCode, 0) << migrate.err;
    EXPECT_EQ(migrate.out, "Credentials are already stored in the system keychain.\n");

    // The commands that otherwise leave the keyring alone use it once the store lives there: the
    // account is listed, and a logout takes it out of the keyring instead of starting a plaintext
    // file that would hide the keyring from then on.
    auto accounts = zil(Keyring::GnomeKeyring, {"auth", "accounts"});
    EXPECT_NE(accounts.out.find("code.example"), std::string::npos) << accounts.out << accounts.err;
    auto logout = zil(Keyring::GnomeKeyring, {"auth", "logout", "--host", "code.example", "--yes"});
    EXPECT_EQ(logout.exitCode, 0) << logout.err;
    EXPECT_FALSE(fs::exists(plainFile()));
    // The helper prints nothing for a host it has no credentials for. The file set aside by the
    // setup must not serve as a fallback.
    auto gone = zil(Keyring::GnomeKeyring, {"auth", "git-credential", "get"}, std::string(kGet));
    EXPECT_EQ(gone.out, "") << gone.err;
}

// The guided set-up runs the storage step first; a later step that fails does not undo it.
TEST_F(Storage, GuidedSetupKeepsFinishedSteps) {
    // The input covers the storage step only. Step 2 then meets the end of input at its first
    // question and is cancelled, which is the late failure this test needs.
    auto r = zil(Keyring::None, {"--setup"}, std::string("n\n~/.ssh/id_rsa\n"));
    EXPECT_EQ(r.exitCode, 1);
    const std::string head = "ZIL authentication setup\n\nStep 1/4: Configure credential storage\nCurrent storage: ";
    // Compares the beginning only; output shorter than the expected head gives a shorter substring
    // and fails as well.
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_NE(r.out.find("✓ Encrypted zil auth storage has been configured\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nStep 2/4: Add an account\nLet's authenticate you with a Git forge platform\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Step 3/4"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("prompt cancelled"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(encryptedFile()));
    EXPECT_FALSE(fs::exists(plainFile()));
}

// In an SSH session the keychain is never offered, even though one answers; the encrypted file
// made there later moves into the keychain from the desktop session.
TEST_F(Storage, SSHSessionUsesTheEncryptedFileThenMigratesFromTheDesktop) {
    if (!gnomeKeyringInstalled()) {
        GTEST_SKIP() << "gnome-keyring or dbus is not installed";
    }
    // Four fields as sshd sets them: client address, client port, server address and server port.
    // The addresses are from a range reserved for documentation.
    const std::vector<std::string> ssh = {"SSH_CONNECTION=192.0.2.1 50000 192.0.2.2 22"};
    // The key's path is the first and only answer: in an SSH session neither the install question
    // nor the keychain question comes before it, so no "n" is needed.
    auto r = zil(Keyring::GnomeKeyring, {"auth", "storage", "setup"}, std::string("~/.ssh/id_rsa\n"), ssh);
    if (r.exitCode == 90 || r.exitCode == 91) {
        GTEST_SKIP() << "gnome-keyring-daemon could not start: " << r.err;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("Use system keychain"), std::string::npos);
    EXPECT_NE(r.out.find("System keychain access is being skipped for this SSH shell.\n"
                         "Using it here can trigger a desktop prompt on the host session instead of this terminal.\n\n"
                         "\nSetting up SSH key-based encryption...\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("  Note: Run this setup from the local desktop session if you want to use the system "
                   "keychain later.\n  From this SSH shell, zil will keep using SSH key-based encrypted storage.\n"),
        std::string::npos)
        << r.out;
    ASSERT_TRUE(fs::exists(encryptedFile()));

    // The same keyring setting as in the runs below, so the SSH variable alone makes the migration
    // fail.
    auto fromSSH = zil(Keyring::GnomeKeyring, {"auth", "storage", "migrate"}, std::string("\n"), ssh);
    EXPECT_EQ(fromSSH.exitCode, 1);
    EXPECT_NE(fromSSH.err.find("system keychain migration is not supported from this SSH shell on Linux"),
              std::string::npos)
        << fromSSH.err;

    // Without the SSH variable this counts as the desktop session. Declining must leave the
    // encrypted store in place, because the next call migrates it.
    auto declined = zil(Keyring::GnomeKeyring, {"auth", "storage", "migrate"}, std::string("n\n"));
    EXPECT_EQ(declined.out,
              "Current storage: SSH Key Encrypted\nTarget storage: System Keychain\n\nMigration cancelled.\n")
        << declined.err;
    // An empty line means yes here. The assertion is fatal because the checks below rely on the
    // finished move.
    auto migrate = zil(Keyring::GnomeKeyring, {"auth", "storage", "migrate"}, std::string("\n"));
    ASSERT_EQ(migrate.exitCode, 0) << migrate.err;
    EXPECT_NE(migrate.out.find("✓ Migrated credentials from SSH Key Encrypted to system keychain\n"), std::string::npos)
        << migrate.out;
    // The encrypted file is renamed and not deleted, just as the plaintext file is when setup
    // moves it to the keychain.
    EXPECT_FALSE(fs::exists(encryptedFile()));
    EXPECT_TRUE(fs::exists(encryptedFile().string() + ".migrated-to-keyring"));
    auto get = zil(Keyring::GnomeKeyring, {"auth", "git-credential", "get"}, std::string(kGet));
    EXPECT_EQ(get.out, "username=alice\npassword=tok-1234567890\n") << get.err;
}

// Tokens on disk anywhere under the sandbox's home, as plain text.
std::vector<std::string> filesHolding(const fs::path& root, const std::string& text) {
    std::vector<std::string> found;
    // Returns the paths and not just a yes or no, so a failed comparison with the empty list
    // prints the files that hold the text.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && readFile(entry.path()).find(text) != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// After the move to the encrypted file, the account commands see its accounts, and a login and a
// logout change it: nothing goes to a new plaintext file that would hide it.
TEST_F(Storage, AccountsLoginAndLogoutUseTheEncryptedStore) {
    // The first host on a loopback port nobody listens on (its account probe fails at once, without
    // DNS); the second is a sandbox forge, which checks bob's token when he logs in.
    const std::string aliceToken = "ghp_aliceEncryptedToken0001", bobToken = "ghp_bobLoggedInLater000002";
    testing::TestCerts certs;
    // The forge knows bob's token only. Alice's account belongs to the other host, so her token is
    // not checked here.
    testing::FakeForge forge(certs, {.extraArgs = {"--token", bobToken + "=bob"}});
    // The two hosts differ in nothing but the port, so the store has to treat host and port
    // together as the key of an account.
    const std::string first = "127.0.0.1:1", second = "127.0.0.1:" + std::to_string(forge.port());
    const std::vector<std::string> trustForge = {"SSL_CERT_FILE=" + certs.caFile()};
    // Replaces the store written by SetUp. Opening an existing file for writing keeps its mode, so
    // it stays 0600.
    std::ofstream(plainFile()) << "hosts:\n  " << first << ":\n    token: " << aliceToken
                               << "\n    user: alice\n    platform: github\n";
    auto setup = zil(Keyring::None, {"auth", "storage", "setup"}, std::string("n\n~/.ssh/id_rsa\n"));
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    ASSERT_FALSE(fs::exists(plainFile()));

    auto accounts = zil(Keyring::None, {"auth", "accounts"});
    ASSERT_EQ(accounts.exitCode, 0) << accounts.err;
    EXPECT_NE(accounts.out.find("Configured Accounts:\n\n  " + first + "\n"), std::string::npos) << accounts.out;
    EXPECT_NE(accounts.out.find(" alice"), std::string::npos) << accounts.out;

    // The token arrives on standard input because of --with-token, and the CA file lets zil accept
    // the sandbox forge's certificate when it checks the token.
    auto login =
        zil(Keyring::None, {"auth", "login", "--host", second, "--platform", "github", "--user", "bob", "--with-token"},
            bobToken, trustForge);
    ASSERT_EQ(login.exitCode, 0) << login.err;
    EXPECT_NE(login.out.find("Your token has been stored in " + encryptedFile().string()), std::string::npos)
        << login.out;
    // Searches the whole home and not just the usual path, so a temporary file or a copy set aside
    // with a readable token would be found too.
    for (const auto& token : {aliceToken, bobToken}) {
        EXPECT_EQ(filesHolding(home(), token), std::vector<std::string>{}) << token;
    }
    EXPECT_FALSE(fs::exists(plainFile()));

    struct Get {
        std::string host, answer;
    };
    // The order counts: the first entry is logged out below, and the second is used again at the
    // end as the answer that must remain.
    const Get both[] = {{first, "username=alice\npassword=" + aliceToken + "\n"},
                        {second, "username=bob\npassword=" + bobToken + "\n"}};
    for (const auto& g : both) {
        auto get = zil(Keyring::None, {"auth", "git-credential", "get"}, "protocol=https\nhost=" + g.host + "\n\n");
        EXPECT_EQ(get.out, g.answer) << get.err;
    }
    auto listed = zil(Keyring::None, {"auth", "accounts"});
    EXPECT_NE(listed.out.find("  " + first + "\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  " + second + "\n"), std::string::npos) << listed.out;

    // Removes one of the two accounts. The checks after it need both halves: the first host gives
    // no answer any more, and the second still answers as before.
    auto logout = zil(Keyring::None, {"auth", "logout", "--host", first, "--yes"});
    ASSERT_EQ(logout.exitCode, 0) << logout.err;
    EXPECT_FALSE(fs::exists(plainFile()));
    auto gone = zil(Keyring::None, {"auth", "git-credential", "get"}, "protocol=https\nhost=" + first + "\n\n");
    EXPECT_EQ(gone.out, "");
    auto kept = zil(Keyring::None, {"auth", "git-credential", "get"}, "protocol=https\nhost=" + second + "\n\n");
    EXPECT_EQ(kept.out, both[1].answer) << kept.err;
}

// Writers in parallel, each adding its own accounts: logins and Git's stores take turns on the
// store, so that every account is there at the end.
TEST_F(Storage, ConcurrentWritersLoseNoAccount) {
    // Four writers with six rounds each add 24 accounts to the one already in the file.
    constexpr int kRounds = 6;
    // With login set, the writer runs "auth login", which asks the forge about the token.
    // Otherwise it sends "git-credential store", as Git does, with a token the forge was not told
    // about.
    struct Writer {
        bool login;
        std::string name;
    };
    const Writer writers[] = {{true, "la"}, {true, "lb"}, {false, "sa"}, {false, "sb"}};
    // Gives every write a token of its own, for example "tok-la-0-concurrent", so that a lost
    // account can be recognised by its token. Forge setup, writers and final check all build it
    // here and therefore agree.
    auto tokenOf = [](const std::string& writer, int round) {
        return "tok-" + writer + "-" + std::to_string(round) + "-concurrent";
    };
    // Logins are checked with the forge: a Bitbucket sandbox that knows every login's token.
    std::vector<std::string> forgeArgs;
    for (const auto& wr : writers) {
        // The login test inside the loop condition leaves out the storing writers, so 2 x 6 = 12
        // tokens are registered. All belong to the forge user alice, while the logins pass la0 to
        // lb5 as --user.
        for (int i = 0; wr.login && i < kRounds; ++i) {
            forgeArgs.insert(forgeArgs.end(), {"--token", tokenOf(wr.name, i) + "=alice"});
        }
    }
    testing::TestCerts certs;
    testing::FakeForge forge(certs, {.kind = "bitbucket", .extraArgs = forgeArgs});
    const std::string host = "127.0.0.1:" + std::to_string(forge.port());
    const std::vector<std::string> trustForge = {"SSL_CERT_FILE=" + certs.caFile()};
    fs::create_directories(home() / ".config/zil");
    // Tells zil which kind of forge listens on this port and where its API is, as a loopback
    // address reveals neither.
    std::ofstream(home() / ".config/zil/config.yaml")
        << "platforms:\n  - host: " << host << "\n    type: bitbucket\n    api_url: https://" << host << "/2.0\n";
    // Seeds the plaintext store with one account that no writer touches. It is looked for at the
    // end, to show that the writers added to the file instead of starting a new one.
    std::ofstream(plainFile()) << "hosts:\n  " << host << ":\n    token: tok-1234567890\n    user: alice\n"
                               << "    platform: bitbucket\n";
    // One list per writer. Each thread appends to its own list only, so no lock is needed, and the
    // results are checked after the threads have ended.
    std::vector<std::string> failures[std::size(writers)];
    const auto start = std::chrono::steady_clock::now();
    {
        // A jthread joins when it is destroyed, so the end of this block waits for all writers.
        // The failure lists and the store are read only after that.
        std::vector<std::jthread> threads;
        for (size_t w = 0; w < std::size(writers); ++w) {
            // The index is copied because the loop goes on changing it while the threads run;
            // everything else is captured by reference and outlives them.
            threads.emplace_back([&, w] {
                const auto& wr = writers[w];
                for (int i = 0; i < kRounds; ++i) {
                    const std::string user = wr.name + std::to_string(i);
                    ProcessResult r = wr.login ? zil(Keyring::None,
                                                     {"auth", "login", "--host", host, "--platform", "bitbucket",
                                                      "--user", user, "--with-token"},
                                                     tokenOf(wr.name, i), trustForge)
                                               : zil(Keyring::None, {"auth", "git-credential", "store"},
                                                     "protocol=https\nhost=" + host + "\nusername=" + user +
                                                         "\npassword=" + tokenOf(wr.name, i) + "\n\n");
                    if (r.exitCode != 0) {
                        failures[w].push_back(user + ": " + r.err);
                    }
                }
            });
        }
    }
    // An upper bound for all 24 runs together, so that writers which block each other for long
    // fail the test even if nothing is lost.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    for (const auto& f : failures) {
        EXPECT_EQ(f, std::vector<std::string>{});
    }
    // No setup ran in this test, so the plaintext file is still the active store and can be
    // searched directly.
    const std::string stored = readFile(plainFile());
    int lost = 0;
    for (const auto& wr : writers) {
        for (int i = 0; i < kRounds; ++i) {
            // The comparison counts as 1 when a token is missing, so the sum is the number of lost
            // accounts, from 0 to 24. The newline makes sure that the whole token matched.
            lost += stored.find("token: " + tokenOf(wr.name, i) + "\n") == std::string::npos;
        }
    }
    EXPECT_EQ(lost, 0) << stored;
    EXPECT_NE(stored.find("token: tok-1234567890\n"), std::string::npos);
}

}  // namespace
}  // namespace zil
