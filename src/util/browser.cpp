/*
 * Builds the xdg-open argument list and leaves starting it to SpawnDetached.
 */
#include "util/browser.hpp"

#include <string>
#include <vector>

#include "util/process.hpp"

namespace zil {

Error OpenBrowser(std::string_view url) {
    return SpawnDetached({"xdg-open", std::string(url)});
}

}  // namespace zil
