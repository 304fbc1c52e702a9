#pragma once

#include <string_view>

#include "models/capabilities.hpp"

namespace zil::service {

// The flags live with the forge descriptors (models/forge.hpp); services name them from here.
using Capabilities = models::Capabilities;

// The constant record of the REST adapter for platform (a kind of the forge registry); every flag
// false for any other text (the comparison is exact).
Capabilities CapabilitiesFor(std::string_view platform);

}  // namespace zil::service
