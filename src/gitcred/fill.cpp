/*
 * Asks Git's credential helpers for a username and password without prompting. Fill writes a
 * request with buildCredentialInput, runs `git credential fill` under CredentialEnvironment and
 * reads the answer with parseCredentialOutput. Failures are checked in a fixed order: ended
 * context, process that did not run, exit status, missing password. The environment and the
 * request builder also serve the approve and reject commands.
 */
#include "gitcred/fill.hpp"

#include "util/format.hpp"

namespace zil::gitcred {

namespace {

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) {
        return {};
    }
    // This search cannot fail, since a non-blank character was found above.
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace

const std::vector<std::string>& CredentialEnvironment() {
    // The first entry stops Git's terminal prompt and the second that of Git Credential Manager.
    // The third names the `true` program as the askpass helper, which prints nothing and so
    // answers with an empty text.
    static const std::vector<std::string> env = {"GIT_TERMINAL_PROMPT=0", "GCM_INTERACTIVE=never", "GIT_ASKPASS=true"};
    return env;
}

std::string buildCredentialInput(std::string_view host, std::string_view protocol, std::string_view username,
                                 const Secret& password) {
    std::string in = "protocol=";
    in += protocol.empty() ? std::string_view("https") : protocol;
    in += "\nhost=";
    in += host;
    in += "\n";
    if (!username.empty()) {
        in += "username=";
        in += username;
        in += "\n";
    }
    if (!password.empty()) {
        in += "password=";
        in += password.reveal();
        in += "\n";
    }
    in += "\n";
    // The empty line just added marks the end of the request in Git's protocol.
    return in;
}

Credential parseCredentialOutput(std::string_view output) {
    Credential cred;
    while (!output.empty()) {
        auto nl = output.find('\n');
        auto line = output.substr(0, nl);
        // A last line without a line feed is still parsed; the rest then becomes empty and ends
        // the loop.
        output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
        // Splitting at the first '=' keeps later ones in the value: "password=ab=c" gives "ab=c".
        // If a key comes twice, the last one wins.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        if (key == "username") {
            cred.Username = std::string(value);
        } else if (key == "password") {
            cred.Password = Secret(std::string(value));
        }
    }
    return cred;
}

Result<Credential> Fill(const Context& ctx, std::string_view host, std::string_view protocol, std::string_view username,
                        const FillDeps& deps) {
    ProcessOptions opts{
        .argv = {"git", "credential", "fill"},
        .extraEnv = CredentialEnvironment(),
        .stdinText = buildCredentialInput(host, protocol, username),
    };
    // The child is bound to ctx: when the deadline passes it is stopped rather than left behind
    // holding a helper (or a prompt) open.
    auto res = deps.runProcess ? deps.runProcess(ctx, opts) : RunProcess(ctx, opts);
    // Checked before the result, because a child stopped with the context would otherwise be
    // reported as a git failure. An answer that arrives as the context ends is dropped too.
    if (ctx.Done()) {
        return NewError("git credential fill timed out");
    }
    if (!res) {
        return Wrapf("git credential fill failed: %w (stderr: %s)", res.error(), std::string());
    }
    if (res->exitCode != 0) {
        return Wrapf("git credential fill failed: %w (stderr: %s)", Errorf("exit status %d", res->exitCode),
                     std::string(trim(res->err)));
    }
    auto cred = parseCredentialOutput(res->out);
    // Git can exit with 0 and still give no password. A missing username is accepted.
    if (cred.Password.empty()) {
        return NewError("no password/token found in git credentials");
    }
    return cred;
}

}  // namespace zil::gitcred
