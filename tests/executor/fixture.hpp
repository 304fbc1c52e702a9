/*
 * Gives the executor tests an App wired to a mock forge and lets them read what the spinners
 * printed. Set-up redirects the process-wide Deps() into a string owned by the fixture, and
 * tear-down resets it, so one test's replacements don't reach the next. Tests that need another
 * forge, store or set of collaborators build a further App with makeApp.
 */
#pragma once

// An App connected to a gmock forge, with the operations' spinners writing into a string.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "errors/zil_error.hpp"
#include "executor/deps.hpp"
#include "progress/writer.hpp"
#include "service/mock_platform.hpp"

namespace zil::executor {

class ExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Deps().spinner.out = progress::StringWriter(spinnerOut_);
        Deps().spinner.isTerminal = [] { return false; };
        Deps().spinner.quiet = [] { return false; };
        app = makeApp(forge);
    }
    // Runs before the fixture is destroyed, so Deps() no longer holds a writer for spinnerOut_
    // when that string goes away.
    void TearDown() override { Deps() = {}; }

    // Collaborators that never reach Git, the network or the user's files.
    static app::appDeps offlineDeps() {
        app::appDeps deps;
        deps.detectCurrentRepository = []() -> Result<config::CurrentRepository> {
            return NewError("not a git repository");
        };
        deps.parseRemotes = [](Duration) -> Result<std::vector<detect::RemoteInfo>> {
            return std::vector<detect::RemoteInfo>{};
        };
        deps.loadAuth = []() -> Result<config::AuthConfig> { return config::AuthConfig(); };
        deps.loadAuthWithoutKeyring = deps.loadAuth;
        return deps;
    }

    // A null adapter leaves host, platform and adapter unset, which is how tests get an
    // unconnected App. Owner and repository are octo/hello either way; a test without a target
    // must clear them.
    std::unique_ptr<app::App> makeApp(const std::shared_ptr<service::MockPlatform>& adapter,
                                      app::appDeps deps = offlineDeps(),
                                      std::shared_ptr<config::AuthConfig> auth = nullptr) {
        auto made = std::make_unique<app::App>(ctx, config::Config{}, std::move(auth), nullptr, std::move(deps));
        made->SetOwnerRepo("octo", "hello");
        if (adapter) {
            made->SetHost(adapter->host);
            made->SetPlatform(adapter->type);
            made->SetAdapter(adapter);
        }
        return made;
    }

    // The lines the spinners wrote, without their leading carriage returns.
    std::vector<std::string> spinnerLines() const {
        // Splits at newlines and drops carriage returns: "\rdone\n" gives the one line "done".
        // Text after the last newline counts as a failure, because a finished spinner must end its
        // line.
        std::vector<std::string> lines;
        std::string current;
        for (char c : spinnerOut_) {
            if (c == '\n') {
                lines.push_back(current);
                current.clear();
            } else if (c != '\r') {
                current += c;
            }
        }
        EXPECT_EQ(current, "") << "unterminated spinner output";
        return lines;
    }

    static const errors::ZILError& asZIL(const Error& err) {
        const auto* zil = dynamic_cast<const errors::ZILError*>(err.get());
        if (zil == nullptr) {
            ADD_FAILURE() << "not a ZILError: " << err.text();
            // Static because a reference is returned. The test is already marked as failed, and
            // the caller can go on reading fields without a null pointer.
            static const errors::ZILError empty;
            return empty;
        }
        return *zil;
    }

    Context ctx = Context::Background();
    std::shared_ptr<service::MockPlatform> forge =
        std::make_shared<service::MockPlatform>(models::PlatformGitea, "gitea.example.com", /*repoMirrors=*/true);
    std::unique_ptr<app::App> app;

private:
    std::string spinnerOut_;
};

}  // namespace zil::executor
