#pragma once

// A stand-in for gh, glab or tea: a shell script that answers `--version`, records the arguments
// and the forge variables of each other run, and prints what the test put in place.

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/temp_dir.hpp"

namespace zil::cliwrapper::testing {

class StandIn {
public:
    explicit StandIn(const std::string& name) : path_(dir_.path() + "/" + name) {
        std::ofstream(path_) << "#!/bin/sh\n"
                                "d=$(dirname \"$0\")\n"
                                "if [ \"$1\" = --version ]; then echo \"" << name << " version 9.9.9\"; exit 0; fi\n"
                                "printf '%s\\n' \"$@\" > \"$d/args\"\n"
                                "env | grep -E '^(GH_|GITLAB_|GL_|GLAB_)' | LC_ALL=C sort > \"$d/env\"\n"
                                "[ -f \"$d/stderr\" ] && cat \"$d/stderr\" >&2\n"
                                "[ -f \"$d/hang\" ] && exec sleep 30\n"
                                "[ -f \"$d/flood\" ] && exec yes x\n"
                                "[ -f \"$d/out\" ] && cat \"$d/out\"\n"
                                "exit $(cat \"$d/rc\" 2>/dev/null || echo 0)\n";
        ::chmod(path_.c_str(), 0755);
    }

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_.path(); }

    // What the next run prints, and its exit status and standard error.
    void answer(const std::string& out, int rc = 0, const std::string& err = "") const {
        std::ofstream(dir() + "/out") << out;
        std::ofstream(dir() + "/rc") << rc;
        if (!err.empty()) {
            std::ofstream(dir() + "/stderr") << err;
        }
    }
    // The next run never ends, or prints without end.
    void hang() const { std::ofstream(dir() + "/hang") << ""; }
    void flood() const { std::ofstream(dir() + "/flood") << ""; }

    // The arguments of the last run, one per element; empty when it has not run.
    std::vector<std::string> args() const { return lines("args"); }
    // The GH_*, GITLAB_*, GL_* and GLAB_* variables of the last run, sorted.
    std::vector<std::string> env() const { return lines("env"); }

private:
    std::vector<std::string> lines(const std::string& file) const {
        std::ifstream in(dir() + "/" + file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    config::testing::TempDir dir_;
    std::string path_;
};

}  // namespace zil::cliwrapper::testing
