/*
 * Describes a release and its attached files as two value records, each with a field table for
 * generic output. A Release owns its assets and its author, so it can be copied or compared
 * without reference to anything else. The asset record and its table come first because Release
 * stores assets by value.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/fields.hpp"
#include "models/platform.hpp"
#include "models/user.hpp"
#include "util/time.hpp"

namespace zil::models {

// A file attached to a release.
struct ReleaseAsset {
    int64_t ID = 0;
    std::string Name{};
    int64_t Size = 0;  // bytes
    std::string DownloadURL{};
    std::string ContentType{};
    int64_t DownloadCount = 0;
    Time CreatedAt{};

    friend bool operator==(const ReleaseAsset&, const ReleaseAsset&) = default;
};

// An explicit specialisation has to be declared before any code that would instantiate Fields for
// this type, so it sits directly after the struct.
template <>
struct Fields<ReleaseAsset> {
    static constexpr std::string_view kRecordName = "ReleaseAsset";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(ReleaseAsset, ID),
        ZIL_FIELD(ReleaseAsset, Name),
        ZIL_FIELD(ReleaseAsset, Size),
        ZIL_FIELD(ReleaseAsset, DownloadURL),
        ZIL_FIELD(ReleaseAsset, ContentType),
        ZIL_FIELD(ReleaseAsset, DownloadCount),
        ZIL_FIELD(ReleaseAsset, CreatedAt));
    // clang-format on
};

// One release; Body holds the release notes.
struct Release {
    int64_t ID = 0;
    std::string TagName{};
    std::string Name{};
    std::string Body{};
    bool IsDraft = false;
    bool IsPrerelease = false;
    // CSV output reduces this to the number of assets; their names and sizes do not appear there.
    std::vector<ReleaseAsset> Assets{};
    User Author{};
    std::string URL{};
    Time CreatedAt{};
    // Unset is distinct from a default Time, so a release without a publication time needs no
    // special date value.
    std::optional<Time> PublishedAt{};
    PlatformType Platform{};

    friend bool operator==(const Release&, const Release&) = default;
};

template <>
struct Fields<Release> {
    static constexpr std::string_view kRecordName = "Release";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Release, ID),
        ZIL_FIELD(Release, TagName),
        ZIL_FIELD(Release, Name),
        ZIL_FIELD(Release, Body),
        ZIL_FIELD(Release, IsDraft),
        ZIL_FIELD(Release, IsPrerelease),
        ZIL_FIELD(Release, Assets),
        ZIL_FIELD(Release, Author),
        ZIL_FIELD(Release, URL),
        ZIL_FIELD(Release, CreatedAt),
        ZIL_FIELD(Release, PublishedAt),
        ZIL_FIELD(Release, Platform));
    // clang-format on
};

}  // namespace zil::models
