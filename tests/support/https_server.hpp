#pragma once

// A throw-away HTTPS server on 127.0.0.1 for tests: cpp-httplib with a certificate for 127.0.0.1
// and localhost signed by a CA made at test start by scripts/make-test-certs.sh. The test target
// links Debian's compiled cpp-httplib (pkg-config cpp-httplib, whose flags enable OpenSSL, zlib and
// brotli) and OpenSSL.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "util/context.hpp"
#include "util/process.hpp"

namespace zil::testing {

// The project's source directory: ZIL_SOURCE_DIR (set by ctest), else where this header lives.
inline std::filesystem::path SourceDir() {
    if (const char* dir = std::getenv("ZIL_SOURCE_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return ZIL_SOURCE_DIR;
}

// A CA and a server certificate in a temporary directory, removed with the object.
class TestCerts {
public:
    TestCerts() {
        char tmpl[] = "/tmp/zil-certs-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (made == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = made;
        ProcessOptions opts;
        opts.argv = {"bash", (SourceDir() / "scripts" / "make-test-certs.sh").string(), dir_.string()};
        auto res = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)), opts);
        if (!res || res->exitCode != 0) {
            throw std::runtime_error("make-test-certs.sh failed: " + (res ? res->err : res.error().text()));
        }
    }
    ~TestCerts() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TestCerts(const TestCerts&) = delete;
    TestCerts& operator=(const TestCerts&) = delete;

    std::string caFile() const { return (dir_ / "ca.pem").string(); }
    std::string certFile() const { return (dir_ / "server.pem").string(); }
    std::string keyFile() const { return (dir_ / "server.key").string(); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// An HTTPS server on 127.0.0.1 and an OS-chosen port. Register handlers on server(), then Start();
// the destructor stops it and wakes handlers blocked in Sleep.
class HttpsServer {
public:
    explicit HttpsServer(const TestCerts& certs) : server_(certs.certFile().c_str(), certs.keyFile().c_str()) {
        // Clients of one process share their connections; keep them open across tests' requests.
        server_.set_keep_alive_max_count(1000);
    }
    ~HttpsServer() { Stop(); }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    httplib::SSLServer& server() { return server_; }

    void Start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind 127.0.0.1");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void Stop() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    // Blocks a handler for d, or until the server stops.
    void Sleep(std::chrono::milliseconds d) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, d, [this] { return stopping_; });
    }

    int port() const { return port_; }
    // "https://<host>:<port><path>".
    std::string URL(std::string_view path, std::string_view host = "127.0.0.1") const {
        return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
    }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
};

}  // namespace zil::testing
