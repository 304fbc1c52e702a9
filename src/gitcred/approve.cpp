/*
 * Stores or drops a credential through Git's own helpers and records a username in Git's
 * configuration. Approve and Reject check their input, build a request with buildCredentialInput
 * and send it to a `git credential` child on standard input. The two Configure functions share
 * configureUsername, which runs `git config` instead. Each path goes through run, where a test can
 * replace the process, and ends in gitFailure, which turns the outcome into one error text.
 */
#include "gitcred/approve.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include "util/format.hpp"

namespace zil::gitcred {

namespace {

std::string trimmed(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) {
        return {};
    }
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

Result<ProcessResult> run(const Context& ctx, const FillDeps& deps, const ProcessOptions& opts) {
    return deps.runProcess ? deps.runProcess(ctx, opts) : RunProcess(ctx, opts);
}

// The error of a finished git run: null on exit status 0.
Error gitFailure(std::string_view what, const Result<ProcessResult>& res) {
    // No result means there is no exit status or stderr to quote, so the stderr part stays empty.
    // `what` becomes part of the format string and must not hold a percent sign.
    if (!res) {
        return Wrapf(std::string(what) + " failed: %w (stderr: %s)", res.error(), std::string());
    }
    if (res->exitCode != 0) {
        return Wrapf(std::string(what) + " failed: %w (stderr: %s)", Errorf("exit status %d", res->exitCode),
                     trimmed(res->err));
    }
    return {};
}

std::optional<std::string> workingDir(const FillDeps& deps) {
    if (deps.workingDir) {
        return deps.workingDir();
    }
    // getcwd fails when the path and its terminator exceed the buffer or the directory no longer
    // exists; the caller gets nullopt for both.
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) {
        return std::nullopt;
    }
    return std::string(buf);
}

Error configureUsername(std::string_view host, std::string_view username, bool local, const FillDeps& deps) {
    if (host.empty() || username.empty()) {
        return NewError("host and username are required");
    }
    std::vector<std::string> argv = {"git"};
    if (local) {
        auto dir = workingDir(deps);
        if (!dir) {
            return Wrapf("git config username failed: %w (stderr: %s)",
                         NewError("cannot determine the current directory"), std::string());
        }
        // The -c setting lasts for this one command. It stops Git's ownership check from refusing
        // a repository at this directory that belongs to another user. It has to stand before the
        // `config` subcommand to be read as an option of git itself.
        argv.insert(argv.end(), {"-c", "safe.directory=" + *dir, "config", "--local"});
    } else {
        argv.insert(argv.end(), {"config", "--global"});
    }
    argv.push_back("credential.https://" + std::string(host) + ".username");
    argv.emplace_back(username);
    ProcessOptions opts{.argv = std::move(argv), .extraEnv = CredentialEnvironment()};
    // The callers pass no context, so this run cannot be cancelled by them.
    return gitFailure("git config username", run(Context::Background(), deps, opts));
}

}  // namespace

Error Approve(const Context& ctx, std::string_view host, std::string_view protocol, std::string_view username,
              const Secret& password, const FillDeps& deps) {
    // buildCredentialInput would leave the password line out, and the helpers would have nothing
    // to store.
    if (password.empty()) {
        return NewError("password/token is required");
    }
    ProcessOptions opts{
        .argv = {"git", "credential", "approve"},
        .extraEnv = CredentialEnvironment(),
        .stdinText = buildCredentialInput(host, protocol, username, password),
    };
    // The result is kept instead of returned at once, so that the request is wiped after success
    // and failure alike.
    auto res = run(ctx, deps, opts);
    if (opts.stdinText) {
        // The request holds the password; do not leave it in freed memory.
        opts.stdinText->assign(opts.stdinText->size(), '\0');
    }
    return gitFailure("git credential approve", res);
}

Error Reject(const Context& ctx, std::string_view host, std::string_view protocol, std::string_view username,
             const FillDeps& deps) {
    // Without a username every credential Git holds for the host would go, not just this one.
    if (host.empty() || username.empty()) {
        return NewError("host and username are required");
    }
    // No password is passed on, so the helpers match on protocol, host and username alone.
    ProcessOptions opts{
        .argv = {"git", "credential", "reject"},
        .extraEnv = CredentialEnvironment(),
        .stdinText = buildCredentialInput(host, protocol, username),
    };
    return gitFailure("git credential reject", run(ctx, deps, opts));
}

Error ConfigureGlobalUsername(std::string_view host, std::string_view username, const FillDeps& deps) {
    return configureUsername(host, username, false, deps);
}

Error ConfigureLocalUsername(std::string_view host, std::string_view username, const FillDeps& deps) {
    return configureUsername(host, username, true, deps);
}

}  // namespace zil::gitcred
