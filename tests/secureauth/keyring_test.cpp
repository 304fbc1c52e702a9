/*
 * Covers the credential record from its JSON text to its storage in a real keyring, including the
 * moves from older files. The JSON and guide tests need no system service, while the kernel key
 * ring test calls the backend's function table directly. Tests that need their own D-Bus session
 * come in pairs: a parent starts this same binary under dbus-run-session, with a filter for one
 * disabled child test and a variable that lets it proceed. The parent then judges the child by its
 * exit code and printed summary.
 */
#include "secureauth/keyring.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backends/keyring/keyring_backend.hpp"
#include "config/auth_store.hpp"
#include "secureauth/ssh_keys.hpp"
#include "secureauth/ssh_storage.hpp"
#include "util/backend.hpp"
#include "util/context.hpp"
#include "util/format.hpp"
#include "util/process.hpp"

namespace zil::secureauth {
namespace {

using backends::keyring::KeyringBackend;

// The two hosts fill different optional fields, so the encoded text shows which empty fields are
// written and which are left out.
KeyringData sampleRecord() {
    KeyringData d;
    d.Hosts["code.example"] = {.Token = "tok-1234567890", .User = "alice", .Platform = "gitea"};
    d.Hosts["bob@code.example"] = {.Token = "tok-bob-123456", .User = "bob", .Protocol = "https", .Source = "login"};
    d.RepoToAuth["o/r"] = {.Host = "code.example", .User = "bob", .AuthType = "zil-file"};
    d.ActiveAccounts["code.example"] = "bob";
    return d;
}

TEST(KeyringData, JSONFormAndRoundTrip) {
    EXPECT_EQ(
        EncodeKeyringData(sampleRecord()),
        R"({"hosts":{"bob@code.example":{"token":"tok-bob-123456","user":"bob","protocol":"https","source":"login"},)"
        R"("code.example":{"token":"tok-1234567890","user":"alice","protocol":"","source":"","platform":"gitea"}},)"
        R"("repoToAuth":{"o/r":{"host":"code.example","user":"bob","authType":"zil-file"}},)"
        R"("activeAccounts":{"code.example":"bob"}})");
    // An empty record keeps "hosts" but drops the other two maps.
    EXPECT_EQ(EncodeKeyringData({}), R"({"hosts":{}})");
    auto back = DecodeKeyringData(EncodeKeyringData(sampleRecord()));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, sampleRecord());

    // In order: a number for a token, an array at the top level, text cut off before its closing
    // braces, and an array where an account name belongs.
    for (const char* bad : {R"({"hosts":{"h":{"token":5}}})", R"([1])", R"({"hosts":{"h":{"token":"tok-leak-me"})",
                            R"({"activeAccounts":{"h":["tok-leak-me"]}})"}) {
        SCOPED_TRACE(bad);
        auto got = DecodeKeyringData(bad);
        ASSERT_FALSE(got);
        // Real input holds tokens, so a decoding error must not quote what it was reading.
        EXPECT_EQ(got.error().text().find("tok-leak"), std::string::npos) << got.error().text();
    }
}

TEST(LinuxKeyringGuide, TextsAreExact) {
    std::string guide = LinuxKeyringInstallGuide();
    // The guide ends without a newline, so 21 newlines make 22 lines.
    EXPECT_EQ(std::count(guide.begin(), guide.end(), '\n'), 21);
    EXPECT_EQ(guide.rfind("System keychain support is unavailable on this Linux system.\n"
                          "Install a Secret Service-compatible keyring, then retry:\n\n  Debian / Ubuntu:\n",
                          0),
              0u);
    EXPECT_NE(guide.find("\n    KDE Plasma alternative: sudo apk add kwallet kwallet-pam\n\n"), std::string::npos);
    EXPECT_TRUE(guide.ends_with(
        "\nAfter installing, log into your desktop session again so the keyring can unlock automatically."));
    EXPECT_EQ(LinuxKeyringRetryMessage("zil auth setup"), guide + "\n\nThen rerun `zil auth setup`.");
}

// Returns null when the backend does not load. ASSERT macros need a void function, so this one
// uses EXPECT and its callers have to check the pointer.
const KeyringBackend* keyringBackend() {
    auto table = LoadBackendAs<KeyringBackend>("keyring");
    EXPECT_TRUE(table) << table.error().text();
    return table ? *table : nullptr;
}

// Copies a text the backend handed out and gives the original back through the backend's own
// freeText. The pointer must not be used afterwards; null reads as an empty string.
std::string takeText(const KeyringBackend* b, char* text) {
    std::string out = text ? text : "";
    b->freeText(text);
    return out;
}

// The kernel key ring directly, under a description no other run uses, removed at the end.
TEST(KernelKeyring, StoreReadReplaceRemove) {
    const KeyringBackend* b = keyringBackend();
    ASSERT_NE(b, nullptr);
    const char* name = nullptr;
    char* error = nullptr;
    if (b->open("keyutils", 1000, &name, &error) != 0) {
        GTEST_SKIP() << "kernel key ring not usable here: " << takeText(b, error);
    }
    EXPECT_STREQ(name, "keyutils");
    const std::string service = Sprintf("zil-test-%d", static_cast<int64_t>(::getpid()));
    // A destructor also runs when an ASSERT leaves the test early. By the normal end the item is
    // already removed, so the result of this second removal is ignored.
    struct Cleanup {
        const KeyringBackend* b;
        std::string service;
        ~Cleanup() {
            char* e = nullptr;
            b->remove(service.c_str(), "item", &e);
            b->freeText(e);
        }
    } cleanup{b, service};

    char* data = nullptr;
    size_t len = 0;
    // Nothing is stored under this name yet, and that has to be reported as missing, not as an
    // error.
    EXPECT_EQ(b->load(service.c_str(), "item", &data, &len, &error), backends::keyring::kKeyringMissing);
    // The second pass stores over the first item, so reading back exactly 20,000 bytes shows that
    // the value was replaced and not appended to.
    for (std::string value : {std::string("first value"), std::string(20000, 'x')}) {
        ASSERT_EQ(
            b->store(service.c_str(), "item", kKeyringLabel, kKeyringDescription, value.data(), value.size(), &error),
            0)
            << takeText(b, error);
        ASSERT_EQ(b->load(service.c_str(), "item", &data, &len, &error), backends::keyring::kKeyringFound)
            << takeText(b, error);
        // Built from pointer and length, so the test does not rely on a terminating zero.
        EXPECT_EQ(std::string(data, len), value);
        b->freeSecret(data, len);
    }
    // 40,000 bytes must be refused with an error, although 20,000 were accepted above.
    std::string tooLarge(40000, 'y');
    EXPECT_NE(
        b->store(service.c_str(), "item", kKeyringLabel, kKeyringDescription, tooLarge.data(), tooLarge.size(), &error),
        0);
    b->freeText(error);
    ASSERT_EQ(b->remove(service.c_str(), "item", &error), 0);
    EXPECT_EQ(b->load(service.c_str(), "item", &data, &len, &error), backends::keyring::kKeyringMissing);
}

// Without a D-Bus session the Secret Service attempt fails at once instead of hanging.
TEST(SecretService, FailsFastWithoutASessionBus) {
    const KeyringBackend* b = keyringBackend();
    ASSERT_NE(b, nullptr);
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. A
    // variable that was set but empty is treated as unset when restoring.
    std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zil-test-bus", 1);
    const char* name = nullptr;
    char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    int rc = b->open("secret-service", 3000, &name, &error);
    auto took = std::chrono::steady_clock::now() - start;
    // Restored before the checks so that later tests in this process see the original session.
    if (saved.empty()) {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    }
    EXPECT_NE(rc, 0);
    EXPECT_NE(takeText(b, error).find("secret service:"), std::string::npos);
    // Two seconds is shorter than the limit of 3000 given to open, so a pass means the failed
    // connection ended the call, not the time limit.
    EXPECT_LT(took, std::chrono::seconds(2));
}

// Set by the parent test for its child. Without it, running the whole binary with disabled tests
// enabled would start the child outside the prepared session.
constexpr const char* kHangingBusVariable = "ZIL_HANGING_BUS_CHILD";

// Runs inside a D-Bus session whose Secret Service never answers: each call would block for GDBus'
// 25 s default without our bound. Disabled in normal runs; SecretService.BoundedOnAHangingBus runs it.
TEST(SecretServiceHangingChild, DISABLED_OpenGivesUpWithinItsBound) {
    if (std::getenv(kHangingBusVariable) == nullptr) {
        GTEST_SKIP() << "runs only inside the D-Bus session of SecretService.BoundedOnAHangingBus";
    }
    const KeyringBackend* b = keyringBackend();
    ASSERT_NE(b, nullptr);
    const char* name = nullptr;
    char* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    int rc = b->open("secret-service", 1000, &name, &error);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(rc, 0);
    EXPECT_NE(takeText(b, error).find("secret service:"), std::string::npos);
    // Leaves slack above the limit of 1000 given to open, yet stays far below the 25 s an
    // unbounded call would take.
    EXPECT_LT(took, std::chrono::seconds(5));
}

void runOnHangingBus(const std::string& policy);

TEST(SecretService, BoundedOnAHangingBus) {
    if (::access("/usr/bin/dbus-run-session", X_OK) != 0) {
        GTEST_SKIP() << "dbus-run-session is not installed";
    }
    struct Case {
        std::string name;
        std::string policy;
    };
    // Both rows use the same service file and script; the bus policy is what differs.
    const Case cases[] = {
        {"the secrets provider's activation never completes",
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"},
        {"the bus never answers (its replies are refused)", "<allow send_destination=\"*\"/><allow own=\"*\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runOnHangingBus(c.policy);
    }
}

// Builds a private bus configuration in a temporary directory, runs the hanging child test on that
// bus, then ends the process the bus may have activated.
void runOnHangingBus(const std::string& policy) {
    config::testing::TempDir dir;
    const std::string pidFile = dir.path() + "/activated.pid";
    const std::string hang = dir.path() + "/hang.sh";
    // The shell writes its process id first, and exec keeps that id, so the file names the
    // sleeping process. The script never claims the bus name, so activation stays pending for its
    // 40 s.
    std::ofstream(hang) << "#!/bin/sh\necho $$ > " << pidFile << "\nexec sleep 40\n";
    ::chmod(hang.c_str(), 0700);
    // The bus finds a service by the Name in this file, so the first message to
    // org.freedesktop.secrets starts the script above.
    std::ofstream(dir.path() + "/org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" << hang << "\n";
    const std::string conf = dir.path() + "/session.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                           "<servicedir>"
                        << dir.path() << "</servicedir><policy context=\"default\">" << policy
                        << "</policy></busconfig>\n";
    // The child lives in this same binary, so the path has to match the name the test executable
    // is built under. The extra flag is needed because gtest skips DISABLED_ tests even when the
    // filter names them.
    ProcessOptions opts{
        .argv = {"dbus-run-session", "--config-file=" + conf, "--", ExecutableDir() + "/zil_secureauth_test",
                 "--gtest_also_run_disabled_tests",
                 "--gtest_filter=SecretServiceHangingChild.DISABLED_OpenGivesUpWithinItsBound"},
        .extraEnv = {std::string(kHangingBusVariable) + "=1"},
        .combineOutput = true,
    };
    auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(60)), opts);
    // The activated stand-in outlives the bus; end it by its process id.
    std::ifstream pidIn(pidFile);
    // A missing or empty file fails the read and nothing is killed, as when the service was never
    // activated. Ids of 1 and below are excluded because kill treats 0 and negative values as
    // process groups and 1 is init. This happens before the assertions so that a failed run leaves
    // no sleeper behind.
    if (long pid = 0; pidIn >> pid && pid > 1) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->exitCode, 0) << r->out;
    // Exit code 0 is not enough: gtest also returns it when the filter matches nothing or the test
    // is skipped, but then it reports 0 passed tests.
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
}

// ---- a real Secret Service: gnome-keyring-daemon in a private D-Bus session ----

constexpr const char* kChildVariable = "ZIL_SECRET_SERVICE_CHILD";

// Runs in the child process that SecretService.RealGnomeKeyring starts inside dbus-run-session;
// disabled in normal runs.
TEST(SecretServiceChild, DISABLED_StoreReadMigrate) {
    if (std::getenv(kChildVariable) == nullptr) {
        GTEST_SKIP() << "runs only inside the private D-Bus session of SecretService.RealGnomeKeyring";
    }
    const auto& keyring = GetKeyring();
    ASSERT_FALSE(keyring.initError) << keyring.initError.text();
    // Another backend could pass the steps below as well, so the test insists on the Secret
    // Service.
    ASSERT_EQ(keyring.backendName, "secret-service");
    ASSERT_TRUE(KeyringAvailable());
    // The parent gives the session a fresh home, so no record can exist yet.
    EXPECT_FALSE(KeyringExists());

    // Store and read back.
    ASSERT_FALSE(SaveToKeyring(sampleRecord()));
    auto loaded = LoadFromKeyring();
    ASSERT_TRUE(loaded) << loaded.error().text();
    // The outer result tells whether the read worked, the inner optional whether a record was
    // there.
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, sampleRecord());
    EXPECT_TRUE(KeyringExists());

    // Migration from the SSH-key encrypted file: nothing happens while the item exists.
    const auto& keys = testing::TestKeys::get();
    ASSERT_TRUE(keys.error().empty()) << keys.error();
    const std::string configDir = keys.dir() + "/config";
    const std::string file = Path(configDir);
    // This key has no passphrase, so neither saving nor migrating has to ask for one.
    ASSERT_FALSE(Save(file, keys.at("rsa_openssh").path,
                      "hosts:\n  ssh.example:\n    token: ssh-token-123\n    user: sam\n"
                      "activeAccounts:\n  ssh.example: sam\n"));
    auto skipped = MigrateFromSSHKeyStorage(file);
    ASSERT_TRUE(skipped) << skipped.error().text();
    // False without an error means nothing was moved, and the encrypted file must still be in
    // place.
    EXPECT_FALSE(*skipped);
    EXPECT_TRUE(std::filesystem::exists(file));

    // Removing the item clears the way, so the same call now migrates.
    ASSERT_FALSE(DeleteFromKeyring());
    EXPECT_FALSE(KeyringExists());
    auto migrated = MigrateFromSSHKeyStorage(file);
    ASSERT_TRUE(migrated) << migrated.error().text();
    EXPECT_TRUE(*migrated);
    EXPECT_FALSE(std::filesystem::exists(file));
    // The old file is kept under a new name instead of being deleted.
    EXPECT_TRUE(std::filesystem::exists(file + ".migrated-to-keyring"));
    auto after = LoadFromKeyring();
    ASSERT_TRUE(after && after->has_value());
    EXPECT_EQ((*after)->Hosts.at("ssh.example").Token, "ssh-token-123");
    EXPECT_EQ((*after)->ActiveAccounts.at("ssh.example"), "sam");

    // The auth store on top: a plaintext file moves into the keyring and is read from there.
    ASSERT_FALSE(DeleteFromKeyring());
    const std::string dataDir = keys.dir() + "/data";
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir + "/auth.yml") << "hosts:\n  plain.example:\n    token: plain-token-1\n";
    config::AuthDeps deps;
    // Points the data and config directories into the test's own folder; any other variable reads
    // as empty.
    deps.dirs.getenv = [&](const std::string& name) -> std::string {
        return name == "ZIL_DATA_DIR" ? dataDir : name == "ZIL_CONFIG_DIR" ? configDir : "";
    };
    deps.dirs.homeDir = [&]() -> Result<std::string> { return keys.dir() + "/home"; };
    ASSERT_FALSE(config::SetupKeyringStorage(deps));
    EXPECT_TRUE(std::filesystem::exists(dataDir + "/auth.yml.migrated-to-keyring"));
    auto store = config::LoadAuth(deps);
    ASSERT_TRUE(store) << store.error().text();
    EXPECT_EQ(store->GetStorageType(), "keyring");
    EXPECT_EQ(store->GetToken("plain.example"), "plain-token-1");
    store->SetToken("plain.example", "plain-token-2", "", "");
    ASSERT_FALSE(store->Save(deps));
    EXPECT_FALSE(std::filesystem::exists(dataDir + "/auth.yml"));  // no plaintext copy
    // A fresh load shows that the changed token reached the keyring and not just the store object
    // in memory.
    auto again = config::LoadAuth(deps);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetToken("plain.example"), "plain-token-2");
    EXPECT_FALSE(DeleteFromKeyring());
}

// Starts a real keyring daemon on a private bus and runs the child test against it. Missing tools
// or a daemon that does not start lead to a skip, while a failure inside the child fails this
// test.
TEST(SecretService, RealGnomeKeyring) {
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-send"}) {
        if (::access(tool, X_OK) != 0) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    config::testing::TempDir home;
    // The shell unlocks a fresh login keyring (password from the environment, not the command
    // line), waits a bounded time for the daemon to own the Secret Service name, then runs the
    // child test. dbus-run-session ends the bus and the daemon when the child returns.
    const std::string script = R"SH(
eval "$(printf '%s' "$ZIL_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets)" || exit 90
i=0
until dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  i=$((i+1)); [ $i -gt 50 ] && exit 91; sleep 0.1
done
exec "$0" --gtest_also_run_disabled_tests --gtest_filter=SecretServiceChild.DISABLED_StoreReadMigrate
)SH";
    // With sh -c, the argument after the script becomes $0, so the script's last line replaces the
    // shell with this test binary. HOME and XDG_DATA_HOME point into the temporary directory,
    // which keeps the daemon away from the user's own keyring.
    ProcessOptions opts{
        .argv = {"dbus-run-session", "--", "sh", "-c", script, ExecutableDir() + "/zil_secureauth_test"},
        .extraEnv = {"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path() + "/share",
                     "ZIL_TEST_KEYRING_PASSWORD=zil-test-keyring", std::string(kChildVariable) + "=1"},
        .combineOutput = true,
    };
    auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(120)), opts);
    ASSERT_TRUE(r) << r.error().text();
    // These codes come from the script, before the child test starts. 91 follows 50 waits of 0.1
    // s, about five seconds, without the service name being owned.
    if (r->exitCode == 90 || r->exitCode == 91) {
        GTEST_SKIP() << "gnome-keyring-daemon could not start (status " << r->exitCode << "):\n" << r->out;
    }
    EXPECT_EQ(r->exitCode, 0) << r->out;
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
    // A child that skipped itself would also exit with 0.
    EXPECT_EQ(r->out.find("SKIPPED"), std::string::npos) << r->out;
}

}  // namespace
}  // namespace zil::secureauth
