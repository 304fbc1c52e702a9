// Loading the auth store is on the path of every command and every git credential request.
// Plaintext store with 50 accounts against reading the same YAML with yaml-cpp alone, and the
// SSH-key-encrypted envelope of the same store (one RSA-4096 decryption).
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/auth_config.hpp"
#include "config/auth_store.hpp"
#include "util/context.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zil;

// Accounts are spread by i % 10, so 50 of them give five users on each of ten hosts. The lookups
// below want user42 on git2 (42 % 10 = 2), so this must stay above 42.
constexpr int kAccounts = 50;

struct Store {
    fs::path root;
    config::AuthDeps deps;

    explicit Store(const std::string& name) {
        // The name keeps the benchmarks of one process apart, the process id those of concurrent
        // runs.
        root = fs::temp_directory_path() / ("zil-auth-bench-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "home");
        std::string home = (root / "home").string();
        // The lambda outlives this constructor inside deps, so it holds home by value. Names other
        // than these three give an empty string, which keeps the caller's real environment out of
        // the measurement.
        deps.dirs.getenv = [home](const std::string& key) -> std::string {
            if (key == "ZIL_CONFIG_DIR") {
                return home + "/config";
            }
            if (key == "ZIL_DATA_DIR") {
                return home + "/data";
            }
            if (key == "HOME") {
                return home;
            }
            return "";
        };
        deps.dirs.homeDir = [home]() -> Result<std::string> { return home; };
        deps.keyringAvailable = [] { return false; };
        // deps keeps only the address of this stream; being static, it outlives each Store.
        static std::ostringstream quiet;
        deps.warnings = &quiet;
        config::AuthConfig auth;
        for (int i = 0; i < kAccounts; ++i) {
            std::string host = "git" + std::to_string(i % 10) + ".example.test";
            auth.SetToken(host, "tok_" + std::to_string(i) + "_0123456789abcdef0123456789abcdef", "user" + std::to_string(i),
                          "gitea");
        }
        if (Error e = auth.SaveWithoutKeyring(deps)) {
            std::fprintf(stderr, "setup failed: %s\n", e.text().c_str());
            std::exit(1);
        }
    }
    ~Store() { fs::remove_all(root); }
    // Must agree with the ZIL_DATA_DIR answer above, because the yaml-cpp benchmark opens the file
    // directly instead of going through deps.
    std::string authFile() const { return (root / "home" / "data" / "auth.yml").string(); }
};

void BM_YamlCppAlone(benchmark::State& state) {
    Store store("yaml");
    for (auto _ : state) {
        // Read from disk again in each iteration, so that the file access counts here too.
        YAML::Node root = YAML::LoadFile(store.authFile());
        YAML::Node entry = root["hosts"]["user42@git2.example.test"];
        benchmark::DoNotOptimize(entry["token"].as<std::string>(""));
    }
}
BENCHMARK(BM_YamlCppAlone)->Unit(benchmark::kMicrosecond);

void BM_LoadAuthPlaintext(benchmark::State& state) {
    Store store("plain");
    for (auto _ : state) {
        auto auth = config::LoadAuth(store.deps);
        if (!auth) {
            state.SkipWithError("LoadAuth failed");
            break;
        }
        benchmark::DoNotOptimize(auth->GetTokenForUser("git2.example.test", "user42"));
    }
}
BENCHMARK(BM_LoadAuthPlaintext)->Unit(benchmark::kMicrosecond);

void BM_LoadAuthSSHEnvelope(benchmark::State& state) {
    Store store("ssh");
    // The key pair lies under the store's root, so the destructor removes it with the rest.
    std::string key = (store.root / "id_rsa").string();
    ProcessOptions keygen{.argv = {"ssh-keygen", "-q", "-t", "rsa", "-b", "4096", "-N", "", "-f", key}};
    auto made = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(60)), keygen);
    if (!made || made->exitCode != 0) {
        state.SkipWithError("ssh-keygen failed");
        return;
    }
    // Needs the finished key file, and the same deps the plaintext store was saved with. Like the
    // key generation, it runs before the timed loop.
    if (Error e = config::SetupSecureAuthStorage(key, store.deps)) {
        state.SkipWithError(("SetupSecureAuthStorage failed: " + e.text()).c_str());
        return;
    }
    for (auto _ : state) {
        auto auth = config::LoadAuth(store.deps);
        // Without the storage type check, a store still in plaintext would be timed as if it had
        // been decrypted.
        if (!auth || auth->GetStorageType() != config::kStorageSSHKey) {
            state.SkipWithError("LoadAuth did not read the envelope");
            break;
        }
        benchmark::DoNotOptimize(auth->GetTokenForUser("git2.example.test", "user42"));
    }
}
BENCHMARK(BM_LoadAuthSSHEnvelope)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
