// config.yaml as zil loads it (the quick block reader, else yaml-cpp, then the decoding into the
// configuration and its checks), from a real file in a private directory.

#include <stdlib.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/block_yaml.hpp"
#include "config/config.hpp"
#include "config/validate.hpp"

namespace {

const std::string& configDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/zil-fuzz-config-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (made == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return std::string(made);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zil::config::ReadBlockYAML(text);
    try {
        (void)zil::config::LoadYAML(text);
    } catch (const YAML::Exception&) {
    }
    const std::string path = configDir() + "/config.yaml";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    zil::config::ConfigDeps deps;
    deps.getenv = [](const std::string& name) { return name == "ZIL_CONFIG_DIR" ? configDir() : std::string(); };
    deps.homeDir = []() -> zil::Result<std::string> { return configDir(); };
    auto cfg = zil::config::Load(deps);
    if (cfg) {
        (void)zil::config::ValidateConfig(&*cfg);
    }
    return 0;
}
