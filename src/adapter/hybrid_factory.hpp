#pragma once

// The connection step's adapter factory: the REST adapter of the platform, served through the
// forge's own command-line program first where one is installed (gh, glab, tea; see hybrid).

#include <memory>
#include <string_view>

#include "service/platform.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

namespace zil::adapter {

// Builds the REST adapter of platform (errors: "failed to create <Display name> adapter: ..." or
// "unsupported platform: <kind>") and, unless nativeCLI is false or no program answers, wraps it
// in a hybrid adapter. Bitbucket never gets one. account names the tea login to use (empty: the
// first tea login for host, else host).
Result<std::shared_ptr<service::Platform>> NewHybridAdapter(std::string_view platform, std::string_view host,
                                                            std::string_view apiBaseURL, const Secret& token,
                                                            std::string_view account, bool nativeCLI = true);

}  // namespace zil::adapter
