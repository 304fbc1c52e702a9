// Git's credential-helper protocol: a request as zil's helper reads it from Git, and the answer of
// `git credential fill` as zil reads it back.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "gitcred/fill.hpp"
#include "gitcred/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    auto req = zil::gitcred::ReadCredentialRequest(in);
    if (req) {
        (void)zil::gitcred::ProtocolAllowed(req->Protocol, req->Host);
    }
    (void)zil::gitcred::parseCredentialOutput(text);
    return 0;
}
