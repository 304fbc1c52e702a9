#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil {

// What to run and how to connect it. The program is started directly, never through a shell.
// Every member has a default, so designated initializers may name only what they set.
struct ProcessOptions {
    std::vector<std::string> argv{};         // argv[0] is the program, looked up on PATH unless it has a '/'
    std::vector<std::string> extraEnv{};     // "KEY=value" entries appended to (overriding) the current environment
    std::optional<std::string> stdinText{};  // written to the child's stdin, then closed; nullopt = /dev/null
    bool combineOutput = false;              // stderr into the same capture as stdout
    // The child writes to our stdout/stderr and reads our stdin (or stdinText when given); nothing is
    // captured. For interactive children.
    bool inheritTerminal = false;
    std::string dir{};  // working directory ("" = ours)
    // The most bytes of output (standard output and error together) taken from the child; beyond
    // it the child is killed and the run fails. 0: no bound.
    size_t maxOutput = 0;
};

struct ProcessResult {
    int exitCode = 0;   // the exit status, or 128 + the signal number when a signal ended the child
    std::string out{};  // standard output (with standard error when combined)
    std::string err{};  // standard error when not combined
};

// Runs the child to completion and reaps it. A non-zero exit status is not an error (see exitCode).
// Fails when the program cannot be started (`exec: "name": executable file not found in $PATH` when
// it is not on PATH), when its output passes maxOutput, or when ctx ends first: the child is then
// killed with SIGKILL and reaped, and the error is ErrDeadlineExceeded() or ErrCanceled().
Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& opts);

// Whether name can be started: a path (with a slash) that is an executable regular file, or a bare
// name found as one in an absolute directory of PATH. Nothing is run.
bool IsExecutableProgram(const std::string& name);
// The file name would start: name itself when it holds a slash, else the first executable of that
// name in an absolute directory of PATH.
Result<std::string> ProgramPath(const std::string& name);

// Starts the child with stdin/stdout/stderr on /dev/null and does not wait for it; fails only
// when it cannot be started.
Error SpawnDetached(const std::vector<std::string>& argv);

}  // namespace zil
