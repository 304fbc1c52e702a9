#pragma once

// Runs the built sandbox forge (bin/fakeforge) as a child process for one test or suite:
//
//   TestCerts certs;
//   FakeForge forge(certs, {.extraArgs = {"--generate-issues", "70"}});
//   forge.URL("/repos/alice/looking-glass");     // https://127.0.0.1:<port>/repos/...
//   forge.Requests();                             // the forge's request log
//
// Where the build has the forge's reduced API description (bin/fakeforge-schemas/<kind>.json), the
// forge checks every JSON answer against it; each answer that breaks it fails the running test
// (ExpectValidAnswers, called again when the forge stops).
//
// The fixture's tokens are FakeForge::kAliceToken and kBobToken. Control calls go through
// cpp-httplib, so a test target using this header links PkgConfig::CPP_HTTPLIB and OpenSSL.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/https_server.hpp"

extern char** environ;

namespace zil::testing {

struct FakeForgeOptions {
    std::string kind = "github";
    std::string fixture{};                // empty: tools/fakeforge/fixtures/<kind>.json, else github.json
    std::vector<std::string> extraArgs{};  // e.g. {"--generate-issues", "70"}
    bool checkAnswers = true;              // against the kind's API description, where there is one
};

class FakeForge {
public:
    static constexpr const char* kAliceToken = "fake-token-alice";
    static constexpr const char* kBobToken = "fake-token-bob";

    // Starts the forge and waits (at most 20 s) for its "listening on" line; throws when it
    // does not come.
    explicit FakeForge(const TestCerts& certs, FakeForgeOptions opts = {}) : caFile_(certs.caFile()) {
        const char* binDir = std::getenv("ZIL_BIN_DIR");
        std::string bin = std::string(binDir && *binDir ? binDir : ".") + "/fakeforge";
        // Every kind serves the one world of fixtures/github.json unless it has a fixture of its own.
        const auto fixtures = SourceDir() / "tools" / "fakeforge" / "fixtures";
        std::string fixture = !opts.fixture.empty()                                ? opts.fixture
                              : std::filesystem::exists(fixtures / (opts.kind + ".json")) ? (fixtures / (opts.kind + ".json")).string()
                                                                                          : (fixtures / "github.json").string();
        std::vector<std::string> args = {bin,       "--kind",    opts.kind,         "--cert", certs.certFile(),
                                         "--key",   certs.keyFile(), "--fixture", fixture};
        args.insert(args.end(), opts.extraArgs.begin(), opts.extraArgs.end());
        const std::string description =
            std::string(binDir && *binDir ? binDir : ".") + "/fakeforge-schemas/" + opts.kind + ".json";
        if (opts.checkAnswers && std::filesystem::exists(description)) {
            args.insert(args.end(), {"--validate", description});
            checking_ = true;
        }

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + bin);
        }

        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buf[256];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                break;  // the forge exited; its standard error says why
            }
            line.append(buf, static_cast<size_t>(n));
        }
        const std::string prefix = "listening on https://127.0.0.1:";
        if (line.rfind(prefix, 0) != 0) {
            stop();
            throw std::runtime_error("fakeforge did not start: " + line);
        }
        port_ = std::stoi(line.substr(prefix.size()));
    }

    ~FakeForge() {
        if (checking_ && pid_ > 0) {
            try {
                ExpectValidAnswers();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
        stop();
    }
    FakeForge(const FakeForge&) = delete;
    FakeForge& operator=(const FakeForge&) = delete;

    int port() const { return port_; }
    // "https://<host>:<port><path>"; host "localhost" is the forge's download host.
    std::string URL(std::string_view path, std::string_view host = "127.0.0.1") const {
        return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
    }
    // The base URL of the public layout and of the enterprise layout (/api/v3).
    std::string BaseURL() const { return URL(""); }
    std::string EnterpriseURL() const { return URL("/api/v3"); }

    // The request log: one object per API call with method, path, target (the path as sent,
    // escapes kept), query, host, headers (secrets as "***"), auth ("none", "token", "bearer",
    // "basic", "other"), login, body, status.
    nlohmann::json Requests() const {
        auto res = withControl([](httplib::SSLClient& c) { return c.Get("/_fakeforge/requests"); });
        if (!res || res->status != 200) {
            throw std::runtime_error("fakeforge: cannot read the request log");
        }
        return nlohmann::json::parse(res->body);
    }
    void ResetLog() const { post("/_fakeforge/reset-log", ""); }
    // The next count calls whose path (layout prefix removed) starts with pathPrefix wait delayMs,
    // then answer status (0: normally) with message (empty: the status's reason phrase).
    void Fault(int status, int count, std::string_view pathPrefix = "", int delayMs = 0,
               std::string_view message = "") const {
        post("/_fakeforge/fault", nlohmann::json{{"status", status},
                                                 {"count", count},
                                                 {"path_prefix", pathPrefix},
                                                 {"delay_ms", delayMs},
                                                 {"message", message}}
                                      .dump());
    }
    void ResetFaults() const { post("/_fakeforge/reset-faults", ""); }

    // The answers since the last call that broke the API description, one line each
    // ("GET /repos/{owner}/{repo} 200 at /owner/login: expected string, found null").
    std::vector<std::string> NewViolations() {
        if (!checking_) {
            return {};
        }
        auto res = withControl([](httplib::SSLClient& c) { return c.Get("/_fakeforge/violations"); });
        if (!res || res->status != 200) {
            throw std::runtime_error("fakeforge: cannot read the answer check's violations");
        }
        auto all = nlohmann::json::parse(res->body);
        std::vector<std::string> lines;
        for (size_t i = violationsSeen_; i < all.size(); ++i) {
            const auto& v = all[i];
            lines.push_back(v.value("operation", "") + " " + std::to_string(v.value("status", 0)) + " at " +
                            v.value("pointer", "") + ": expected " + v.value("expected", "") + ", found " +
                            v.value("found", ""));
        }
        violationsSeen_ = all.size();
        return lines;
    }
    // Fails the running test once for each answer since the last call that broke the description.
    void ExpectValidAnswers() {
        for (const auto& line : NewViolations()) {
            ADD_FAILURE() << "the sandbox answered outside the forge's API description: " << line;
        }
    }

private:
    template <typename F>
    httplib::Result withControl(F f) const {
        httplib::SSLClient client("127.0.0.1", port_);
        client.set_ca_cert_path(caFile_.c_str());
        client.enable_server_certificate_verification(true);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        return f(client);
    }
    void post(const char* path, const std::string& body) const {
        auto res = withControl([&](httplib::SSLClient& c) { return c.Post(path, body, "application/json"); });
        if (!res || res->status / 100 != 2) {
            throw std::runtime_error(std::string("fakeforge: control call failed: ") + path);
        }
    }
    // SIGTERM, up to 5 s for a clean exit, then SIGKILL; always reaped.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            bool reaped = false;
            for (int i = 0; i < 500 && !reaped; ++i) {
                reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
                if (!reaped) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (!reaped) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

    std::string caFile_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    bool checking_ = false;
    size_t violationsSeen_ = 0;
};

}  // namespace zil::testing
