#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gitcred/credential.hpp"
#include "util/context.hpp"
#include "util/process.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace zil::gitcred {

// The variables added to the environment of every Git credential command, so that neither Git
// nor a helper ever asks on the terminal.
const std::vector<std::string>& CredentialEnvironment();

// The helper-protocol request: "protocol=%s\nhost=%s\n" (protocol "https" when empty), then
// "username=%s\n" and "password=%s\n" when given, then one empty line.
std::string buildCredentialInput(std::string_view host, std::string_view protocol, std::string_view username,
                                 const Secret& password = {});

// The username and password of `git credential fill` output; other keys are ignored.
Credential parseCredentialOutput(std::string_view output);

// How the credential client reaches Git; an empty entry runs the real `git` through RunProcess
// and asks the operating system for the working directory.
struct FillDeps {
    std::function<Result<ProcessResult>(const Context& ctx, const ProcessOptions& opts)> runProcess{};
    std::function<std::optional<std::string>()> workingDir{};
};

// Runs `git credential fill` for host, protocol and username in a separate task and waits for it
// or for ctx to end. Fails with "git credential fill timed out", "git credential fill failed: %w
// (stderr: %s)" or "no password/token found in git credentials".
Result<Credential> Fill(const Context& ctx, std::string_view host, std::string_view protocol, std::string_view username,
                        const FillDeps& deps = {});

}  // namespace zil::gitcred
