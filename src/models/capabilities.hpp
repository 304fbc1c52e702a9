#pragma once

namespace zil::models {

// What an adapter can do, as constant flags per forge. The flags describe the adapter only:
// operations never consult them before calling a service; an adapter that cannot perform an
// operation fails the call with ErrNotSupported.
struct Capabilities {
    bool PR = false;
    bool Issue = false;
    bool Repo = false;
    bool CI = false;
    bool Release = false;
    bool Label = false;
    bool Auth = false;
    bool User = false;
    bool Org = false;
    bool SSHKey = false;
    bool Gist = false;
    bool Board = false;
    bool Draft = false;   // draft pull requests
    bool Review = false;  // review requests
    bool CICancel = false;
    bool CIRetry = false;
    bool Fork = false;

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

}  // namespace zil::models
