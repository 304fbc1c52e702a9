#include <iostream>
#include <string>
#include <vector>

#include "cli/root.hpp"
#include "util/http.hpp"
#include "util/profiling.hpp"

int main(int argc, char** argv) {
    zil::MaybeReexecForHeapProfile(argc, argv);
    zil::cli::InitProcess();
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool failed = static_cast<bool>(zil::cli::Execute(args, std::cout, std::cerr));
    zil::http::FinishPreload();
    if (failed) {
        std::cout.flush();
        return 1;
    }
    return 0;
}
