#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/fields.hpp"
#include "models/platform.hpp"
#include "models/user.hpp"
#include "util/time.hpp"

namespace zil::models {

// One file of a gist; Content is empty when the forge's listing does not carry it.
struct GistFile {
    std::string Filename{};
    std::string Content{};
    std::string Language{};
    int64_t Size = 0;  // bytes
    std::string RawURL{};

    friend bool operator==(const GistFile&, const GistFile&) = default;
};

template <>
struct Fields<GistFile> {
    static constexpr std::string_view kRecordName = "GistFile";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(GistFile, Filename),
        ZIL_FIELD(GistFile, Content),
        ZIL_FIELD(GistFile, Language),
        ZIL_FIELD(GistFile, Size),
        ZIL_FIELD(GistFile, RawURL));
    // clang-format on
};

// A GitHub gist, or a GitLab or Bitbucket snippet.
struct Gist {
    std::string ID{};
    std::string Description{};
    bool IsPublic = false;
    std::vector<GistFile> Files{};
    User Author{};
    std::string URL{};
    Time CreatedAt{};
    Time UpdatedAt{};
    PlatformType Platform{};

    friend bool operator==(const Gist&, const Gist&) = default;
};

template <>
struct Fields<Gist> {
    static constexpr std::string_view kRecordName = "Gist";
    // clang-format off
    static constexpr auto kFields = std::make_tuple(
        ZIL_FIELD(Gist, ID),
        ZIL_FIELD(Gist, Description),
        ZIL_FIELD(Gist, IsPublic),
        ZIL_FIELD(Gist, Files),
        ZIL_FIELD(Gist, Author),
        ZIL_FIELD(Gist, URL),
        ZIL_FIELD(Gist, CreatedAt),
        ZIL_FIELD(Gist, UpdatedAt),
        ZIL_FIELD(Gist, Platform));
    // clang-format on
};

}  // namespace zil::models
