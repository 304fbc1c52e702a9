#pragma once

// A test fixture for the built zil against the sandbox forge: a fresh forge (GitHub kind, the
// default fixture), a working copy whose origin is https://127.0.0.1:<port>/alice/looking-glass.git,
// a config.yaml platforms entry for that host and alice's token in the environment. The request
// log is empty when a test starts.
//
//   class MyTest : public zil::testing::ForgeE2E {};
//   TEST_F(MyTest, X) { auto r = zil({"pr", "list"}); forge_->Requests(); }

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fakeforge_launcher.hpp"
#include "support/https_server.hpp"
#include "support/zil_runner.hpp"

namespace zil::testing {

class ForgeE2E : public ::testing::Test {
protected:
    void SetUp() override {
        forge_ = std::make_unique<FakeForge>(certs_);
        ProcessOptions git{.argv = {"git", "init", "-q", sb_.root().string()}};
        ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), git));
        ProcessOptions remote{.argv = {"git", "-C", sb_.root().string(), "remote", "add", "origin",
                                       "https://" + host() + "/alice/looking-glass.git"}};
        ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), remote));
        auto configDir = sb_.root() / "home" / ".config" / "zil";
        std::filesystem::create_directories(configDir);
        std::ofstream(configDir / "config.yaml") << "platforms:\n  - host: " << host() << "\n    type: github\n"
                                                 << "    api_url: https://" << host() << "/api/v3\n";
        env_ = {"SSL_CERT_FILE=" + certs_.caFile(), std::string("ZIL_TOKEN=") + FakeForge::kAliceToken};
        forge_->ResetLog();
    }

    // "127.0.0.1:<port>", the forge's host as zil sees it.
    std::string host() const { return "127.0.0.1:" + std::to_string(forge_->port()); }

    // Runs zil in the working copy; stdinText nullopt reads /dev/null.
    ProcessResult zil(std::vector<std::string> args, std::optional<std::string> stdinText = std::nullopt) const {
        return sb_.run(std::move(args), env_, std::move(stdinText));
    }

    TestCerts certs_;
    Sandbox sb_;
    std::unique_ptr<FakeForge> forge_;
    std::vector<std::string> env_;
};

}  // namespace zil::testing
