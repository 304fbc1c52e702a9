/*
 * Runs the built zil as a child process inside a temporary directory that lives as long as its
 * Sandbox object. Construction makes the directory and its home, run() starts the program there
 * with an environment pointed into that home, and destruction deletes the tree. Runs on one
 * Sandbox share these files, so what one run stores is there for the next.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "util/context.hpp"
#include "util/process.hpp"

namespace zil::testing {

// A fresh, empty home for one test: HOME, ZIL_CONFIG_DIR, ZIL_DATA_DIR and GIT_CONFIG_GLOBAL point
// into it, and no token variables are inherited.
class Sandbox {
public:
    Sandbox() {
        char tmpl[] = "/tmp/zil-e2e-XXXXXX";
        const char* made = mkdtemp(tmpl);
        root_ = made ? made : "/tmp";
        std::filesystem::create_directories(root_ / "home");
    }
    ~Sandbox() {
        // A failed removal lands in ec and is ignored; the overload without it could throw out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would delete the tree while the other object still uses it.
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Runs the built zil with args; extraEnv entries override the sandbox's own.
    ProcessResult run(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                      std::optional<std::string> stdinText = std::nullopt) const {
        std::string bin = std::string(std::getenv("ZIL_BIN_DIR") ? std::getenv("ZIL_BIN_DIR") : ".") + "/zil";
        ProcessOptions opts;
        opts.argv = {bin};
        opts.argv.insert(opts.argv.end(), args.begin(), args.end());
        std::string home = (root_ / "home").string();
        opts.extraEnv = {"HOME=" + home,
                         "ZIL_CONFIG_DIR=" + home + "/.config/zil",
                         "ZIL_DATA_DIR=" + home + "/.local/share/zil",
                         "GIT_CONFIG_GLOBAL=" + home + "/.gitconfig",
                         "GIT_CONFIG_NOSYSTEM=1",
                         "XDG_CONFIG_HOME=" + home + "/.config",
                         "ZIL_TOKEN=", "GITHUB_TOKEN=", "GH_TOKEN=", "GITLAB_TOKEN=", "BITBUCKET_TOKEN=",
                         "NO_COLOR=", "ZIL_FORCE_TUI=", "TERM=xterm"};
        // The order matters: a caller's ZIL_TOKEN=x has to follow the blank ZIL_TOKEN= above to
        // override it.
        opts.extraEnv.insert(opts.extraEnv.end(), extraEnv.begin(), extraEnv.end());
        opts.stdinText = std::move(stdinText);
        opts.dir = root_.string();
        auto res = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)), opts);
        // When RunProcess yields an error instead of a result, callers still get a ProcessResult:
        // exitCode -1 and the error text in err.
        if (!res) {
            ProcessResult failed;
            failed.exitCode = -1;
            failed.err = res.error().text();
            return failed;
        }
        return *res;
    }

private:
    std::filesystem::path root_;
};

}  // namespace zil::testing
