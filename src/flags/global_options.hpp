#pragma once

#include <string>

namespace zil::flags {

// The value of every global command-line option. Written by the command-line parser before a
// handler runs (and by host selection afterwards), read by everything that needs an option.
struct GlobalOptions {
    bool setup = false;
    std::string remote;
    std::string repo;
    std::string host;
    std::string platform;
    std::string account;
    std::string output = "table";
    bool noColor = false;
    bool verbose = false;
    bool quiet = false;
    bool profileCPU = false;
    bool profileMem = false;
    bool profileBlock = false;
    bool profileTrace = false;
    std::string logLevel;
    std::string logFile;
    std::string logFormat;
    // Whether --repo and --output were given on the command line (their values may be empty or
    // the default then).
    bool repoSet = false;
    bool outputSet = false;
};

// The process-wide option store.
GlobalOptions& Global();

}  // namespace zil::flags
