#pragma once

#include <string>

#include "models/fields.hpp"
#include "models/platform.hpp"

namespace zil::models {

// One push mirror. RemoteName is the forge's name for the mirror remote and identifies it
// for deletion; LastUpdate and Created are texts as the forge formats them.
struct RepoMirror {
    std::string RemoteName{};
    std::string RemoteAddress{};
    std::string RepoName{};
    std::string Direction{};  // "push" as produced by the adapters
    std::string Interval{};   // the forge's sync interval as it reports it
    bool SyncOnCommit = false;
    std::string LastError{};
    std::string LastUpdate{};
    std::string Created{};
    PlatformType Platform{};

    friend bool operator==(const RepoMirror&, const RepoMirror&) = default;
};

template <>
struct Fields<RepoMirror> {
    static constexpr std::string_view kRecordName = "RepoMirror";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(RepoMirror, RemoteName),
        ZIL_FIELD(RepoMirror, RemoteAddress),
        ZIL_FIELD(RepoMirror, RepoName),
        ZIL_FIELD(RepoMirror, Direction),
        ZIL_FIELD(RepoMirror, Interval),
        ZIL_FIELD(RepoMirror, SyncOnCommit),
        ZIL_FIELD(RepoMirror, LastError),
        ZIL_FIELD(RepoMirror, LastUpdate),
        ZIL_FIELD(RepoMirror, Created),
        ZIL_FIELD(RepoMirror, Platform));
    // clang-format on
};

}  // namespace zil::models
