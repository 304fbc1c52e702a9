#pragma once

#include <cstddef>
#include <istream>
#include <string>

#include "util/result.hpp"
#include "util/secret.hpp"

namespace zil::gitcred {

// One request of Git's credential-helper protocol.
struct GitCredentialRequest {
    std::string Protocol{};
    std::string Host{};
    std::string Path{};
    std::string URL{};
    std::string Username{};
    Secret Password{};
};

// Reads "key=value" lines until the end of input: blank lines are skipped, keys and values
// trimmed, unknown keys ignored; a missing protocol becomes "https". Fails with "failed to read
// git credential request: %w" or, without a host, the required-field error for "host".
Result<GitCredentialRequest> ReadCredentialRequest(std::istream& in);
// As above with a bound of maxBytes on the whole input (16 MB above): reading stops at the bound,
// so that a request without line breaks costs no more memory than that, and fails with
// "failed to read git credential request: request too large".
Result<GitCredentialRequest> ReadCredentialRequest(std::istream& in, size_t maxBytes);

// Whether a credential may be given out for a request over protocol to host: https always, http
// only to a loopback host (a local test forge); nothing else.
bool ProtocolAllowed(std::string_view protocol, std::string_view host);

}  // namespace zil::gitcred
