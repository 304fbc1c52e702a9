#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "util/error.hpp"

namespace zil::cli {

// The version text of this build.
inline constexpr const char* kVersion = "v0.2.0";

// Builds the whole command tree under "zil" with the global flags bound to the option store.
std::unique_ptr<Command> NewRootCommand();

// Runs one command line (without the program name): alias rewriting, parsing, the handler,
// then stopping any profiling. Failures are reported on err and returned.
Error Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Process-level set-up done once before Execute: the --no-color default and the passphrase prompt.
void InitProcess();

}  // namespace zil::cli
