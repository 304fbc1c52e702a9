/*
 * Holds the process-wide options in a function-local static, built on first use.
 */
#include "flags/global_options.hpp"

namespace zil::flags {

GlobalOptions& Global() {
    static GlobalOptions options;
    return options;
}

}  // namespace zil::flags
