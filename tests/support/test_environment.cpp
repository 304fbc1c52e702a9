// Linked into every test program: the environment every test starts from.
#include <cstdlib>

namespace {

// zil serves everything over REST in tests (gh is installed on the machines that run them); a
// test of the native path sets ZIL_NATIVE_CLI=on for the programs it starts.
const bool kRESTOnly = (setenv("ZIL_NATIVE_CLI", "off", 0), true);

}  // namespace
