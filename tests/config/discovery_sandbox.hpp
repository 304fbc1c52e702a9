#pragma once

// A throw-away HOME with its own Git configuration, fake tool scripts and helpers to run real
// programs inside it, for the credential-discovery and remote-detection tests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/discovery_deps.hpp"
#include "config/temp_dir.hpp"
#include "util/process.hpp"

namespace zil::config::testing {

// Sets an environment variable (or removes it with nullopt) for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

class Sandbox {
public:
    Sandbox() {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(bin());
        writeFile(root() / "gitconfig", "");
    }

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path bin() const { return root() / "bin"; }

    // The environment every child gets: this HOME and Git configuration, no system configuration,
    // no prompts, and none of the user's forge tokens.
    std::vector<std::string> env() const {
        return {
            "HOME=" + home().string(),
            "GIT_CONFIG_GLOBAL=" + (root() / "gitconfig").string(),
            "GIT_CONFIG_NOSYSTEM=1",
            "GIT_TERMINAL_PROMPT=0",
            "XDG_CONFIG_HOME=" + (home() / ".config").string(),
            "GH_CONFIG_DIR=" + (home() / ".config" / "gh").string(),
            "GH_TOKEN=",
            "GITHUB_TOKEN=",
            "GH_ENTERPRISE_TOKEN=",
            "GITHUB_ENTERPRISE_TOKEN=",
            "GH_HOST=",
            "GH_NO_UPDATE_NOTIFIER=1",
            "GH_PROMPT_DISABLED=1",
            "PATH=" + bin().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    }

    // Runs a program in dir with the sandbox environment; fails the test unless it exits 0.
    std::string run(std::vector<std::string> argv, const std::filesystem::path& dir) const {
        ProcessOptions opts{.argv = std::move(argv), .extraEnv = env(), .dir = dir.string()};
        auto res = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)), opts);
        EXPECT_TRUE(res) << res.error().text();
        if (!res) {
            return {};
        }
        EXPECT_EQ(res->exitCode, 0) << res->err;
        return res->out;
    }

    std::string git(std::vector<std::string> args, const std::filesystem::path& dir) const {
        args.insert(args.begin(), "git");
        return run(std::move(args), dir);
    }

    // A new repository below the sandbox.
    std::filesystem::path makeRepo(const std::string& name) const {
        auto dir = root() / name;
        std::filesystem::create_directories(dir);
        git({"init", "-q"}, dir);
        return dir;
    }

    // Collaborators that run every program (a script of bin() in place of a program of that name)
    // in dir with the sandbox environment. `wrap` may
    // rewrite the argument list (to run a program under unshare, for example).
    DiscoveryDeps deps(const std::filesystem::path& dir,
                       std::function<std::vector<std::string>(std::vector<std::string>)> wrap = {}) const {
        DiscoveryDeps d;
        auto environment = env();
        d.run = [environment, dir, wrap, bin = bin()](const Context& ctx, const ProcessOptions& opts) {
            ProcessOptions o = opts;
            // Programs are found on the parent's PATH, so the sandbox's scripts are named directly.
            if (!o.argv.empty() && std::filesystem::exists(bin / o.argv[0])) {
                o.argv[0] = (bin / o.argv[0]).string();
            }
            o.extraEnv.insert(o.extraEnv.begin(), environment.begin(), environment.end());
            o.dir = dir.string();
            if (wrap) {
                o.argv = wrap(o.argv);
            }
            return RunProcess(ctx, o);
        };
        d.workingDir = [dir] { return std::optional<std::string>(dir.string()); };
        d.homeDir = [h = home()] { return std::optional<std::string>(h.string()); };
        d.getenv = [](const std::string&) { return std::optional<std::string>(); };
        d.environ = [] { return std::vector<std::string>{}; };
        return d;
    }

    // An executable shell script named name in the sandbox's bin directory.
    void script(const std::string& name, const std::string& body) const {
        writeFile(bin() / name, "#!/bin/sh\n" + body, true);
    }

private:
    TempDir dir_;
};

}  // namespace zil::config::testing
