#pragma once

#include <string_view>
#include <vector>

#include "models/options.hpp"
#include "models/release.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// Releases of one repository, addressed by tag.
class ReleaseService {
public:
    virtual ~ReleaseService() = default;

    // Creates a release (uploading opts.Assets); returns it as created.
    virtual Result<models::Release> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                           const models::ReleaseCreateOptions& opts) = 0;
    // Deletes the release of tag.
    virtual Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag) = 0;
    // Downloads the asset assetName of the release of tag into the file destPath.
    virtual Error DownloadAsset(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view tag,
                                std::string_view assetName, std::string_view destPath) = 0;
    // The release of tag.
    virtual Result<models::Release> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                        std::string_view tag) = 0;
    // The releases matching opts.
    virtual Result<std::vector<models::Release>> List(const Context& ctx, std::string_view owner, std::string_view repo,
                                                      const models::ReleaseListOptions& opts) = 0;
};

}  // namespace zil::service
