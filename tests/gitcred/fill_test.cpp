/*
 * Exercises Fill at two levels: through the installed git with a scripted credential helper, and
 * with a stubbed process runner for outcomes that are hard to stage. The fixture builds a private
 * home directory, points Git at it through environment variables and lets the helper log what it
 * was given, so a test can check both the returned credential and what reached the helper. The
 * functions that write the request, parse the reply and mask a credential for display are tested
 * directly on strings.
 */
#include "gitcred/fill.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace zil::gitcred {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for the life of the object and restores the old values.
class ScopedEnv {
public:
    void set(const std::string& name, const std::string& value) {
        // Only the first call for a name records the old value. Without this test a second set
        // would save the first replacement, and the destructor would restore that instead of the
        // original.
        if (!saved_.count(name)) {
            const char* old = getenv(name.c_str());
            // An unset variable is kept as nullopt, apart from one set to the empty string. The
            // text is copied because setenv may invalidate the pointer from getenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }
    // The environment belongs to the whole process, so leftovers would reach later tests. Names
    // that were unset before are removed again rather than left empty.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A file that cannot be opened yields an empty string, so a helper that did not run shows up as a
// failed search in the log.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A private HOME whose global Git configuration names a credential helper script. The helper
// logs its environment switches and request, and answers for code.example only; for
// slow.example it waits a while first.
class GitFillTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zil-gitcred-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const fs::path helper = dir_ / "helper.sh";
        {
            // The block closes the script before anything runs it. Buffered text could otherwise
            // be missing, and a system may refuse to execute a file still open for writing.
            std::ofstream out(helper);
            out << "#!/bin/sh\n"
                << "log='" << (dir_ / "helper.log").string() << "'\n"
                << "echo \"op=$1 prompt=$GIT_TERMINAL_PROMPT gcm=$GCM_INTERACTIVE askpass=$GIT_ASKPASS\" >> \"$log\"\n"
                << "req=$(cat)\n"
                << "printf '%s\\n' \"$req\" >> \"$log\"\n"
                << "[ \"$1\" = get ] || exit 0\n"
                << "case \"$req\" in\n"
                << "  *host=slow.example*) sleep 2 ;;\n"
                << "  *host=code.example*) echo 'username=fill-user'; echo 'password=fake-fill-secret'; "
                   "echo 'extra=ignored' ;;\n"
                << "esac\n";
        }
        // Git starts the helper by its path, so the script needs the execute bit, which a newly
        // created file lacks.
        fs::permissions(helper, fs::perms::owner_all);
        {
            std::ofstream cfg(dir_ / "gitconfig");
            cfg << "[credential]\n\thelper = " << helper.string() << "\n";
        }
        // These four settings keep the user's and the system's Git configuration out. A helper
        // configured there could answer for other.example and break the test that expects no
        // credential.
        env_.set("HOME", dir_.string());
        env_.set("GIT_CONFIG_GLOBAL", (dir_ / "gitconfig").string());
        env_.set("GIT_CONFIG_NOSYSTEM", "1");
        env_.set("XDG_CONFIG_HOME", (dir_ / "xdg").string());
    }
    void TearDown() override {
        // With an error code, a failed cleanup does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    // Destroyed with the fixture after TearDown, so the old environment returns once the directory
    // has been removed.
    ScopedEnv env_;
};

// The second request names bob, yet the result is fill-user: the helper's answer replaces the
// requested name. The log collects both calls, and only the second can have written username=bob.
// The prompt, gcm and askpass values show the switches that the helper inherited.
TEST_F(GitFillTest, ReturnsHelperCredentialWithoutPrompting) {
    auto anon = Fill(Context::Background().WithTimeout(std::chrono::seconds(20)), "code.example", "https", "");
    ASSERT_TRUE(anon) << anon.error().text();
    EXPECT_EQ(anon->Username, "fill-user");

    auto cred = Fill(Context::Background().WithTimeout(std::chrono::seconds(20)), "code.example", "https", "bob");
    ASSERT_TRUE(cred) << cred.error().text();
    EXPECT_EQ(cred->Username, "fill-user");
    EXPECT_TRUE(cred->Password == Secret("fake-fill-secret"));

    const std::string log = readFile(dir_ / "helper.log");
    EXPECT_NE(log.find("op=get prompt=0 gcm=never askpass=true"), std::string::npos) << log;
    EXPECT_NE(log.find("protocol=https"), std::string::npos) << log;
    EXPECT_NE(log.find("host=code.example"), std::string::npos) << log;
    EXPECT_NE(log.find("username=bob"), std::string::npos) << log;
}

TEST_F(GitFillTest, FailsWhenNoHelperAnswers) {
    auto cred = Fill(Context::Background().WithTimeout(std::chrono::seconds(20)), "other.example", "https", "");
    ASSERT_FALSE(cred);
    // Git cannot ask on the terminal and the askpass program answers nothing: no hang, no secret.
    EXPECT_EQ(cred.error().text(), "no password/token found in git credentials");
}

TEST_F(GitFillTest, GivesUpAtTheDeadline) {
    const auto start = std::chrono::steady_clock::now();
    auto cred = Fill(Context::Background().WithTimeout(std::chrono::milliseconds(300)), "slow.example", "https", "");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(cred);
    EXPECT_EQ(cred.error().text(), "git credential fill timed out");
    // The limit lies between the 300 ms deadline and the helper's sleep of 2 s, so a Fill that
    // waited for the helper to finish would fail here.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1800));
}

// An empty protocol becomes https, empty user and password lines are left out, and a blank line
// ends the request. Parsing trims keys and values and skips a line without "=". For display, 8
// characters are masked completely, while 9 show the first and last four: 123456789 becomes
// 1234****6789.
TEST(GitCredentialText, InputOutputAndDisplay) {
    EXPECT_EQ(buildCredentialInput("h.example", "", ""), "protocol=https\nhost=h.example\n\n");
    EXPECT_EQ(buildCredentialInput("h.example", "http", "u", Secret("p")),
              "protocol=http\nhost=h.example\nusername=u\npassword=p\n\n");

    auto cred = parseCredentialOutput("protocol=https\n username = u1 \npassword= abc=def\nnoequals\n");
    EXPECT_EQ(cred.Username, "u1");
    EXPECT_TRUE(cred.Password == Secret("abc=def"));  // split at the first "=" only

    struct Case {
        std::string user, password, display;
    };
    const Case cases[] = {
        {"", "12345678", "****"},
        {"u", "123456789", "u:1234****6789"},
        {"", "", "****"},
    };
    for (const auto& c : cases) {
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((Credential{c.user, Secret(c.password)}.Display()), c.display);
    }
}

// The stubs return at once, so no deadline is needed. A successful exit with only a username gives
// the same error as no answer at all, while a failed start keeps the runner's message and appends
// the empty stderr.
TEST(GitCredentialFill, ReportsMissingPasswordAndStartFailure) {
    FillDeps noPassword{.runProcess = [](const Context&, const ProcessOptions& opts) -> Result<ProcessResult> {
        EXPECT_EQ(opts.argv, (std::vector<std::string>{"git", "credential", "fill"}));
        return ProcessResult{.exitCode = 0, .out = "username=u\n", .err = ""};
    }};
    auto r1 = Fill(Context::Background(), "h", "https", "", noPassword);
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().text(), "no password/token found in git credentials");

    FillDeps cannotStart{.runProcess = [](const Context&, const ProcessOptions&) -> Result<ProcessResult> {
        return NewError("exec: \"git\": executable file not found in $PATH");
    }};
    auto r2 = Fill(Context::Background(), "h", "https", "", cannotStart);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().text(),
              "git credential fill failed: exec: \"git\": executable file not found in $PATH (stderr: )");
}

}  // namespace
}  // namespace zil::gitcred
