/*
 * Gives a test its own scratch directory; an empty path means that it could not be created.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace zil::config::testing {

// A fresh directory under /tmp, removed with the object.
class TempDir {
public:
    TempDir() {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/zil-config-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ec);
        }
    }
    // A copy would remove the directory while the original still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zil::config::testing
