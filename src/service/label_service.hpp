#pragma once

#include <string_view>
#include <vector>

#include "models/label.hpp"
#include "models/options.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// Labels of one repository, addressed by name.
class LabelService {
public:
    virtual ~LabelService() = default;

    // Creates a label; returns it as created.
    virtual Result<models::Label> Create(const Context& ctx, std::string_view owner, std::string_view repo,
                                         const models::LabelCreateOptions& opts) = 0;
    // Deletes the label called name.
    virtual Error Delete(const Context& ctx, std::string_view owner, std::string_view repo, std::string_view name) = 0;
    // All labels of owner/repo.
    virtual Result<std::vector<models::Label>> List(const Context& ctx, std::string_view owner,
                                                    std::string_view repo) = 0;
};

}  // namespace zil::service
