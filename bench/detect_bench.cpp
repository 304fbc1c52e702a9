// Repository detection as the application context does it (DetectCurrentRepository, then
// ParseRemotesWithTimeout: two git runs) against bare `git remote -v` runs in the same process.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/current_repo.hpp"
#include "detect/remotes.hpp"
#include "util/process.hpp"

namespace {

// A repository with a few remotes in a temporary HOME, made the working directory.
struct Repo {
    // Changes the environment and working directory of the whole process, which the git child
    // processes then inherit. The order matters: the variables come before the first git run, so
    // that the user's own configuration has no effect.
    Repo() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/zil-detect-bench-XXXXXX";
        root = mkdtemp(tmpl);
        auto repo = root / "repo";
        std::filesystem::create_directories(repo);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("GIT_CONFIG_GLOBAL", (root / "gitconfig").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // The git commands below name no directory, so they act on whatever is current.
        std::filesystem::current_path(repo);
        run({"git", "init", "-q"});
        // One remote in each URL form: scp-like, HTTPS, and ssh with a port. The detection
        // benchmark expects exactly these three.
        run({"git", "remote", "add", "origin", "git@code.example:group/sub/project.git"});
        run({"git", "remote", "add", "upstream", "https://code.example/up/project.git"});
        run({"git", "remote", "add", "mirror", "ssh://git@mirror.example:2222/m/project.git"});
    }
    ~Repo() {
        // Steps out of the tree before deleting it.
        std::filesystem::current_path("/");
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    static void run(std::vector<std::string> argv) {
        auto res = zil::RunProcess(zil::Context::Background().WithTimeout(std::chrono::seconds(30)), {.argv = argv});
        if (!res || res->exitCode != 0) {
            // argv[1] is the git subcommand, such as "init", so each command passed here needs at
            // least two elements.
            std::fprintf(stderr, "setup failed: %s\n", argv[1].c_str());
            std::exit(1);
        }
    }
    std::filesystem::path root;
};

Repo& repo() {
    // Set up on first use and shared by the benchmarks; removed when the process exits.
    static Repo r;
    return r;
}

void BM_BareGitRemote(benchmark::State& state) {
    // Called for its side effect: the directory change must happen before the timed loop.
    repo();
    for (auto _ : state) {
        auto res = zil::RunProcess(zil::Context::Background(), {.argv = {"git", "remote", "-v"}});
        benchmark::DoNotOptimize(res);
    }
}

void BM_TwoBareGitRemotes(benchmark::State& state) {
    repo();
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            auto res = zil::RunProcess(zil::Context::Background(), {.argv = {"git", "remote", "-v"}});
            benchmark::DoNotOptimize(res);
        }
    }
}

void BM_DetectCurrentRepositoryAndParseRemotes(benchmark::State& state) {
    repo();
    for (auto _ : state) {
        auto current = zil::config::DetectCurrentRepository();
        auto remotes = zil::detect::ParseRemotesWithTimeout(std::chrono::seconds(10));
        if (!current || !remotes || remotes->size() != 3) {
            state.SkipWithError("detection failed");
            return;
        }
        benchmark::DoNotOptimize(remotes);
    }
}

BENCHMARK(BM_BareGitRemote)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TwoBareGitRemotes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DetectCurrentRepositoryAndParseRemotes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
