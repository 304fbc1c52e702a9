#include <iostream>
#include <string>
#include <vector>

#include "cli/root.hpp"
#include "util/profiling.hpp"

int main(int argc, char** argv) {
    zil::MaybeReexecForHeapProfile(argc, argv);
    zil::cli::InitProcess();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (zil::cli::Execute(args, std::cout, std::cerr)) {
        std::cout.flush();
        return 1;
    }
    return 0;
}
