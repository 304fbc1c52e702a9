#pragma once

#include <string_view>
#include <vector>

#include "models/gist.hpp"
#include "models/options.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// Gists (GitLab and Bitbucket: snippets), addressed by the forge's id text.
class GistService {
public:
    virtual ~GistService() = default;

    // Creates a gist; returns it as created.
    virtual Result<models::Gist> Create(const Context& ctx, const models::GistCreateOptions& opts) = 0;
    // Deletes gist id.
    virtual Error Delete(const Context& ctx, std::string_view id) = 0;
    // Gist id.
    virtual Result<models::Gist> Get(const Context& ctx, std::string_view id) = 0;
    // The gists matching opts.
    virtual Result<std::vector<models::Gist>> List(const Context& ctx, const models::GistListOptions& opts) = 0;
};

}  // namespace zil::service
