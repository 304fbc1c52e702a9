/*
 * Prints the version together with the compiler and processor type, which the preprocessor picks
 * at build time. printVersion serves both the version command and the root's --version flag, so
 * the two give the same text.
 */
#include <sys/utsname.h>

#include <ostream>

#include "cli/args.hpp"
#include "cli/groups.hpp"
#include "cli/root.hpp"

namespace zil::cli {
namespace {

constexpr const char* kBuildOS = "linux";

#if defined(__x86_64__)
constexpr const char* kBuildArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kBuildArch = "arm64";
#elif defined(__i386__)
constexpr const char* kBuildArch = "386";
#elif defined(__arm__)
constexpr const char* kBuildArch = "arm";
#else
constexpr const char* kBuildArch = "unknown";
#endif

#if defined(__clang__)
// Clang must be tested first, as it defines __GNUC__ too and would otherwise be reported as g++.
constexpr const char* kCompiler = "clang " __clang_version__;
#elif defined(__GNUC__)
constexpr const char* kCompiler = "g++ " __VERSION__;
#else
constexpr const char* kCompiler = "unknown compiler";
#endif

}  // namespace

void printVersion(std::ostream& out) {
    // On a 64-bit x86 build the last line reads "built for linux/amd64".
    out << "zil version " << kVersion << "\n"
        << "  built with " << kCompiler << "\n"
        << "  built for " << kBuildOS << "/" << kBuildArch << "\n";
}

void addVersionCommand(Command& root) {
    auto cmd = std::make_unique<Command>();
    cmd->use = "version";
    cmd->shortHelp = "Show zil version information";
    cmd->longHelp = "Show the zil version, the compiler it was built with and the platform it was built for.";
    cmd->args = ArbitraryArgs();
    cmd->run = [](Command& self, const Args&) -> Error {
        // Writes to the error stream, as --version does, leaving the output stream empty.
        printVersion(self.err());
        return {};
    };
    root.add(std::move(cmd));
}

}  // namespace zil::cli
