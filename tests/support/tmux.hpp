#pragma once

// Drives the built zil on a real terminal through a private tmux server (one socket per helper),
// in the sandbox's root directory with the sandbox's home. Waits are bounded; the server is
// killed when the helper goes.
//
//   Tmux t(sb);
//   t.start("pr close 12", {"SSL_CERT_FILE=..."});
//   t.waitFor("(y/N)"); t.key("Enter"); t.waitFor("[exit ");
//
// With record set, everything zil writes to the terminal (escape sequences included) is kept
// and raw() returns it.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/zil_runner.hpp"
#include "util/context.hpp"
#include "util/process.hpp"

namespace zil::testing {

class Tmux {
public:
    explicit Tmux(const Sandbox& sb) : sb_(sb) {
        socket_ = "zil-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
        char tmpl[] = "/tmp/zil-tmux-XXXXXX";
        const char* made = mkdtemp(tmpl);
        dir_ = made ? made : "/tmp";
    }
    ~Tmux() {
        tmux({"kill-server"});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Starts zil with zilArgs (shell words). env entries ("KEY=value") reach zil through the tmux
    // server's environment, never a command line, so tokens stay out of process arguments; no
    // token variable is set otherwise.
    bool start(const std::string& zilArgs, std::vector<std::string> env = {}, bool record = false) {
        return startShell(zilCommand(zilArgs) + "; echo \"[exit $?]\"; sleep 30", std::move(env), record);
    }
    // The shell words that run zil with zilArgs in the sandbox (for startShell lines).
    std::string zilCommand(const std::string& zilArgs) const {
        std::string bin = std::string(std::getenv("ZIL_BIN_DIR") ? std::getenv("ZIL_BIN_DIR") : ".") + "/zil";
        std::string home = (sb_.root() / "home").string();
        return "env HOME=" + home + " ZIL_CONFIG_DIR=" + home + "/.config/zil ZIL_DATA_DIR=" + home +
               "/.local/share/zil GIT_CONFIG_GLOBAL=" + home + "/.gitconfig TERM=xterm " + bin + " " + zilArgs;
    }
    // Runs a shell line in the sandbox's root directory on a 120x30 terminal (see start).
    bool startShell(const std::string& line, std::vector<std::string> env = {}, bool record = false) {
        std::string go = (dir_ / "go").string();
        // When recording, zil waits (at most 5 s) until the pane's output is piped to the file.
        std::string wait = record ? "for i in $(seq 100); do [ -e " + go + " ] && break; sleep 0.05; done; " : "";
        std::string cmd = wait + "cd " + sb_.root().string() + " && " + line;
        std::vector<std::string> serverEnv = {"ZIL_TOKEN=", "GITHUB_TOKEN=", "GH_TOKEN="};
        serverEnv.insert(serverEnv.end(), env.begin(), env.end());
        if (tmux({"new-session", "-d", "-x", "120", "-y", "30", cmd}, serverEnv).exitCode != 0) {
            return false;
        }
        if (record) {
            if (tmux({"pipe-pane", "-o", "cat >> " + (dir_ / "raw").string()}).exitCode != 0) {
                return false;
            }
            std::ofstream(go).put('\n');
        }
        return true;
    }
    // Gives the pane a new size (the program sees SIGWINCH).
    bool resize(int columns, int rows) {
        return tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)}).exitCode == 0;
    }
    // A tmux format for the pane, e.g. "#{pane_title}".
    std::string display(const std::string& format) { return tmux({"display", "-p", format}).out; }
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (screen().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    void keys(const std::string& literal) { tmux({"send-keys", "-l", literal}); }
    // Types secret through a tmux buffer loaded from a private file, so that it never appears in
    // a process's arguments.
    void paste(const std::string& secret) {
        const auto file = dir_ / "paste";
        std::ofstream(file, std::ios::binary | std::ios::trunc).close();
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::ofstream(file, std::ios::binary | std::ios::app) << secret;
        tmux({"load-buffer", "-b", "zil-paste", file.string()});
        tmux({"paste-buffer", "-d", "-b", "zil-paste"});
        std::filesystem::remove(file);
    }
    void key(const std::string& name) { tmux({"send-keys", name}); }
    std::string screen() { return tmux({"capture-pane", "-p", "-S", "-200"}).out; }
    // What was written to the terminal so far (start with record set).
    std::string raw() const {
        std::ifstream in(dir_ / "raw", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

private:
    ProcessResult tmux(std::vector<std::string> args, std::vector<std::string> env = {}) {
        ProcessOptions opts;
        opts.argv = {"tmux", "-L", socket_};
        opts.argv.insert(opts.argv.end(), args.begin(), args.end());
        opts.extraEnv = std::move(env);
        auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), opts);
        return r ? *r : ProcessResult{};
    }
    const Sandbox& sb_;
    std::string socket_;
    std::filesystem::path dir_;
    static inline int counter_ = 0;
};

}  // namespace zil::testing
