// The built zil and its own files: special and oversized files give one clear error (and never a
// hang), concurrent `config set` loses no update, a save clears temporary files of killed saves, a
// damaged auth file whose keys carry a port still authenticates, and ZIL_BACKEND_DIR is ignored
// unless it is private.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/forge_e2e.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

namespace fs = std::filesystem;
using testing::FakeForge;
using testing::ForgeE2E;
using testing::Sandbox;

// Puts awkward files into a sandbox's config and data directories, runs the built zil and checks
// its messages and the files left behind. The plain tests need just a sandbox and cover unreadable
// files, parallel saves and leftover temporary files. The fixture tests add a fake forge, whose
// request log shows which account was used and that a backend really ran. Paths come from the
// directory helpers, so each check looks at the same place that zil was given.
fs::path configDir(const Sandbox& sb) {
    return sb.root() / "home" / ".config" / "zil";
}
fs::path dataDir(const Sandbox& sb) {
    return sb.root() / "home" / ".local" / "share" / "zil";
}

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, so a search for
// expected text then fails in the calling test.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The id of a process that has ended (and been reaped).
pid_t deadPid() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    // Until waitpid collects it, the ended child remains as a zombie whose id still counts as
    // existing. Only afterwards does a check for a living process find nothing, short of the id
    // being reused.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(SettingsFiles, SpecialFilesGiveOneClearError) {
    // config validate reads config.yaml, the plaintext auth file and the encrypted store.
    struct File {
        std::string name;
        // A function and not a path, because the sandbox that the path depends on is created
        // later, once per combination.
        fs::path (*dir)(const Sandbox&);
        std::string file;
    };
    const File files[] = {{"config", configDir, "config.yaml"},
                          {"auth file", dataDir, "auth.yml"},
                          {"encrypted store", configDir, "auth"}};
    struct Kind {
        std::string name;
        std::string error;  // after the path
        void (*make)(const fs::path&);
    };
    const Kind kinds[] = {
        {"link to /dev/zero", " is not a regular file", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to /dev/urandom", " is not a regular file",
         [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }},
        {"FIFO without writer", " is not a regular file", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
        {"directory", " is not a regular file", [](const fs::path& p) { fs::create_directory(p); }},
        {"30 MB file", " is larger than 4 MB",
         [](const fs::path& p) {
             // The temporary stream is closed at the end of this statement, so the file exists
             // when resize_file extends it to 30 << 20 = 31457280 bytes, well over the 4 MB limit.
             std::ofstream(p) << "# big\n";
             fs::resize_file(p, 30 << 20);  // sparse: nothing is written
         }},
    };
    // Three files times five kinds make 15 runs. Each has its own sandbox, so exactly one bad file
    // is present and the error can only be about that one.
    for (const auto& f : files) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(f.name + ": " + k.name);
            Sandbox sb;
            fs::create_directories(f.dir(sb));
            // Only the parent directory is created above. The path itself has to stay free, since
            // making a link or a FIFO fails where a file already exists.
            const fs::path path = f.dir(sb) / f.file;
            k.make(path);
            auto r = sb.run({"config", "validate"});  // bounded: the runner kills zil after 30 s
            EXPECT_EQ(r.exitCode, 1) << r.err;
            // The message must name the path zil was given, not the link's target: for a link to
            // /dev/zero it ends in "config.yaml is not a regular file".
            EXPECT_NE(r.err.find(path.string() + k.error + "\n"), std::string::npos) << r.err;
        }
    }
}

TEST(SettingsFiles, ConcurrentConfigSetsLoseNoUpdate) {
    // Six processes set six different keys at once, eight times over; every value must stay.
    struct Key {
        std::string name;
        std::vector<std::string> values;
    };
    // Each row has one value per round, and neighbouring values differ. A value left over from the
    // round before therefore cannot pass: in round 1 color has to change from never to always.
    const Key keys[] = {
        {"editor", {"ed-0", "ed-1", "ed-2", "ed-3", "ed-4", "ed-5", "ed-6", "ed-7"}},
        {"browser", {"br-0", "br-1", "br-2", "br-3", "br-4", "br-5", "br-6", "br-7"}},
        {"remote", {"rm-0", "rm-1", "rm-2", "rm-3", "rm-4", "rm-5", "rm-6", "rm-7"}},
        {"output", {"json", "yaml", "xml", "csv", "table", "json", "yaml", "xml"}},
        {"color", {"never", "always", "auto", "never", "always", "auto", "never", "always"}},
        {"prompt", {"disabled", "enabled", "disabled", "enabled", "disabled", "enabled", "disabled", "enabled"}},
    };
    Sandbox sb;
    for (size_t round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::future<ProcessResult>> running;
        for (const auto& k : keys) {
            // launch::async forces a thread per command; the default policy could run them one
            // after another inside get(). The round is copied, while the references stay valid
            // because all futures are collected within the same round.
            running.push_back(std::async(std::launch::async, [&sb, &k, round] {
                return sb.run({"config", "set", k.name, k.values[round]});
            }));
        }
        // All six commands must have ended before the file is read, or the check could see a state
        // between two saves.
        for (auto& r : running) {
            auto done = r.get();
            EXPECT_EQ(done.exitCode, 0) << done.err;
        }
        const std::string text = readFile(configDir(sb) / "config.yaml");
        for (const auto& k : keys) {
            // Indentation and newline are part of the search, so the complete line must be there
            // and not just the start of a longer value.
            EXPECT_NE(text.find("  " + k.name + ": " + k.values[round] + "\n"), std::string::npos)
                << k.name << " lost:\n"
                << text;
        }
    }
    // After 48 saves only the config file and its lock may remain; a temporary file still here
    // would mean that a save did not finish its work.
    for (const auto& e : fs::directory_iterator(configDir(sb))) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "config.yaml" || name == ".config.yaml.lock") << name;
    }
}

TEST(SettingsFiles, ASaveRemovesTemporaryFilesOfKilledSaves) {
    Sandbox sb;
    fs::create_directories(configDir(sb));
    // The first number in the name is a process id. A file whose process has ended is a leftover,
    // while one whose process still runs could belong to a save in progress and has to stay.
    const std::string dead = ".config.yaml.tmp-" + std::to_string(deadPid()) + "-1";
    const std::string alive = ".config.yaml.tmp-" + std::to_string(::getpid()) + "-2";  // this test is running
    for (const auto& name : {dead, alive}) {
        // Cut off in the middle of a value, as a save killed while writing would leave it.
        std::ofstream(configDir(sb) / name) << "output: j";
    }
    auto r = sb.run({"config", "set", "editor", "vim"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(configDir(sb) / dead));
    EXPECT_TRUE(fs::exists(configDir(sb) / alive));
    EXPECT_NE(readFile(configDir(sb) / "config.yaml").find("  editor: vim\n"), std::string::npos);
}

// GoogleTest requires all tests of a suite to share one fixture class, so the tests that need a
// forge cannot join the plain SettingsFiles suite.
class SettingsFilesWithForge : public ForgeE2E {};

TEST_F(SettingsFilesWithForge, ADamagedAuthFileWithPortsStillAuthenticates) {
    // An unbalanced quote makes the file invalid YAML; the line parser recovers the accounts, whose
    // keys carry the forge's port.
    fs::create_directories(dataDir(sb_));
    std::ofstream(dataDir(sb_) / "auth.yml")
        << "activeaccounts:\n  " << host() << ": alice\nhosts:\n  " << host() << ":\n    token: \""
        << FakeForge::kAliceToken << "\n    user: alice\n  bob@" << host() << ":\n    token: " << FakeForge::kBobToken
        << "\n    user: bob\n";
    ::chmod((dataDir(sb_) / "auth.yml").c_str(), 0600);
    // The forge's CA file is the one variable passed here, and the token is expected to come from
    // the damaged file.
    auto r = sb_.run({"pr", "list"}, {"SSL_CERT_FILE=" + certs_.caFile()}, std::string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Handle an empty config file"), std::string::npos) << r.out;
    bool listed = false;
    for (const auto& e : forge_->Requests()) {
        // The forge notes which login a token belongs to. The file holds alice and bob for the
        // same host, so this shows that the active account was recovered and not just some
        // account.
        if (e["path"] == "/api/v3/repos/alice/looking-glass/pulls") {
            listed = true;
            EXPECT_EQ(e["login"], "alice");
        }
    }
    // Without this flag the loop would also pass if the pull request list had never been
    // requested.
    EXPECT_TRUE(listed);
}

TEST_F(SettingsFilesWithForge, BackendDirectoryMustBePrivate) {
    const fs::path dir = sb_.root() / "backends";
    fs::create_directories(dir);
    const char* bin = std::getenv("ZIL_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    for (const auto& e : fs::directory_iterator(bin)) {
        const std::string name = e.path().filename().string();
        // Copies the backend libraries, so that their modes can be changed without touching those
        // of the build.
        if (name.rfind("zil-", 0) == 0 && e.path().extension() == ".so") {
            fs::copy_file(e.path(), dir / name);
        }
    }
    struct Case {
        std::string name;
        fs::perms dirMode, fileMode;
        std::string error;  // why the directory is ignored; empty: it is used
    };
    const auto p755 = fs::perms(0755), p777 = fs::perms(0777), p666 = fs::perms(0666), p644 = fs::perms(0644);
    // Each failing row loosens one mode only, and the warning must name exactly that path: the
    // directory itself or the one library inside it.
    const Case cases[] = {
        {"private", p755, p644, ""},
        {"directory writable by others", p777, p644, dir.string() + " is writable by other users"},
        {"file writable by others", p755, p666, (dir / "zil-net.so").string() + " is writable by other users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both modes are set in every round because the directory is shared. The third case, for
        // example, must bring it back from 0777 to 0755, or the warning would name the directory
        // instead of the file.
        fs::permissions(dir, c.dirMode);
        fs::permissions(dir / "zil-net.so", c.fileMode);
        forge_->ResetLog();
        std::vector<std::string> env = env_;
        env.push_back("ZIL_BACKEND_DIR=" + dir.string());
        auto r = sb_.run({"pr", "list"}, env, std::string());
        // Either way the command works: with the directory's backend or with the installed one.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // An exit code of 0 alone would not show that a backend was loaded; a logged request does.
        EXPECT_FALSE(forge_->Requests().empty());
        if (c.error.empty()) {
            EXPECT_EQ(r.err.find("ZIL_BACKEND_DIR"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("Warning: ZIL_BACKEND_DIR ignored: " + c.error + "\n"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace zil
