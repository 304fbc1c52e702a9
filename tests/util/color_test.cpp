/*
 * Checks which settings switch colour off: the flag, the output format, NO_COLOR and the kind of
 * standard output. Each case sets NO_COLOR and points the real descriptor elsewhere while
 * ShouldUseColor runs, then compares the answer. Both are state of the whole process, so they are
 * put back afterwards.
 */
#include "util/color.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace zil {
namespace {

// Points standard output at path for the life of the object.
class StdoutTo {
public:
    explicit StdoutTo(const char* path) {
        // Flushing first sends text already buffered to the old target; the duplicate keeps that
        // target open for the destructor.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutTo() {
        // Text buffered meanwhile has to go out before the descriptor is switched back.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST(ShouldUseColor, FirstMatchingRuleDecides) {
    struct Case {
        std::string name;
        bool noColor;
        std::string output;
        std::optional<std::string> noColorEnv;
        const char* stdoutPath;
        bool want;
    };
    char file[] = "/tmp/zil-color-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // /dev/null is a character device but no terminal, so expecting true there means that the kind
    // of device decides. An unset NO_COLOR and an empty one give the same answer, while "0" counts
    // as set.
    const Case cases[] = {
        {"terminal-like device", false, "table", std::nullopt, "/dev/null", true},
        {"--no-color", true, "table", std::nullopt, "/dev/null", false},
        {"json output", false, "json", std::nullopt, "/dev/null", false},
        {"yaml output", false, "yaml", std::nullopt, "/dev/null", false},
        {"other formats keep colour", false, "csv", std::nullopt, "/dev/null", true},
        {"format match is exact", false, "JSON", std::nullopt, "/dev/null", true},
        {"NO_COLOR=0 counts", false, "table", "0", "/dev/null", false},
        {"empty NO_COLOR is unset", false, "table", "", "/dev/null", true},
        {"redirected to a file", false, "table", std::nullopt, file, false},
    };
    const char* env = std::getenv("NO_COLOR");
    // Keeps a copy, as setenv and unsetenv below may invalidate env; nullopt records that the
    // variable was not set.
    const std::optional<std::string> savedEnv = env ? std::optional<std::string>(env) : std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.noColorEnv) {
            ::setenv("NO_COLOR", c.noColorEnv->c_str(), 1);
        } else {
            ::unsetenv("NO_COLOR");
        }
        bool got;
        {
            // The block ends the redirection before the check, so a failure message reaches the
            // real output and not the case's target.
            StdoutTo redirect(c.stdoutPath);
            got = ShouldUseColor({.noColor = c.noColor, .output = c.output});
        }
        EXPECT_EQ(got, c.want);
    }
    if (savedEnv) {
        ::setenv("NO_COLOR", savedEnv->c_str(), 1);
    } else {
        ::unsetenv("NO_COLOR");
    }
    std::remove(file);
}

}  // namespace
}  // namespace zil
