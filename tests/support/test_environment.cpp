// Linked into every test program: the environment every test starts from.
#include <gtest/gtest.h>

#include <cstdlib>

namespace zil::http {
// Weak: present when the test program links the HTTP client, null otherwise.
[[gnu::weak]] void FinishPreload();
}  // namespace zil::http

namespace {

// zil serves everything over REST in tests (gh is installed on the machines that run them); a
// test of the native path sets ZIL_NATIVE_CLI=on for the programs it starts.
const bool kRESTOnly = (setenv("ZIL_NATIVE_CLI", "off", 0), true);

// Tests that run the application in-process start the network preloading as zil does; like zil's
// main, the test program waits for it before it exits, or the TLS library's exit handler could
// tear down what the preloading thread is still initialising.
class JoinPreload : public testing::Environment {
public:
    void TearDown() override {
        if (&zil::http::FinishPreload != nullptr) {
            zil::http::FinishPreload();
        }
    }
};

testing::Environment* const kJoinPreload = testing::AddGlobalTestEnvironment(new JoinPreload);

}  // namespace
