/*
 * Covers the text exchanged with Git around a credential helper. Paths are quoted into a shell
 * helper value, run through a real sh and read back out of the value, which shows that both
 * readings agree. Requests in Git's key=value form are parsed from streams, including one far
 * larger than the size bound. A last table fixes which protocol and host pairs are accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>

#include "gitcred/helper_value.hpp"
#include "gitcred/request.hpp"
#include "util/process.hpp"

namespace zil::gitcred {
namespace {

TEST(HelperValue, QuotedPathSurvivesTheShellAndTheDoctorsReading) {
    // The list covers what shells treat specially: spaces, single quotes, double quotes, a dollar
    // sign and the empty string, which must still arrive as one argument.
    const std::string paths[] = {"/usr/bin/zil", "/opt/my tools/zil", "/home/o'brien/it's/zil", "", "/a/\"b\"/$HOME/zil"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        // The shell gives back exactly the path.
        ProcessOptions opts{.argv = {"sh", "-c", "printf %s " + ShellQuote(path)}};
        auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), opts);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->out, path);
        const std::string value = HelperValue(path);
        // The second half excuses the empty path, whose value does not contain the name zil and so
        // need not be recognized.
        EXPECT_TRUE(IsZilHelper(value) || path.find("zil") == std::string::npos);
        EXPECT_EQ(HelperExecutablePath(value), path);
    }
    // A single quote cannot be escaped inside single quotes, so the text is closed, the quote is
    // added in double quotes and the text is reopened: 'it', "'", 's'.
    EXPECT_EQ(ShellQuote("it's"), "'it'\"'\"'s'");
    // The operation normally arrives as the function's first argument. If the value is run with
    // the operation as the argument right after sh -c's command string, the shell stores it in $0,
    // which the fallback picks up.
    EXPECT_EQ(HelperValue("/x/zil"),
              "!f() { op=\"$1\"; if [ -z \"$op\" ]; then op=\"$0\"; fi; '/x/zil' auth git-credential \"$op\"; }; f");
}

// Outer spaces do not matter, but zil inside a file name is not enough to count as a zil helper. A
// helper name must match as a whole, so osxkeychainx is not osxkeychain. CollapseSpace trims the
// ends and turns each inner run of blanks, tabs and line feeds into one space.
TEST(HelperValue, Classification) {
    EXPECT_TRUE(IsZilHelper("  !/opt/zil auth git-credential  "));
    EXPECT_FALSE(IsZilHelper("store --file /tmp/zil-creds"));
    EXPECT_TRUE(IsIncompatibleHelper("osxkeychain", false));
    EXPECT_FALSE(IsIncompatibleHelper("osxkeychain", true));
    EXPECT_FALSE(IsIncompatibleHelper("osxkeychainx", false));
    EXPECT_TRUE(IsTestBinaryPath("/build/bin/zil_e2e_test"));
    EXPECT_FALSE(IsTestBinaryPath("/usr/local/bin/zil"));
    EXPECT_EQ(CollapseSpace("  !f() {\n\top=1;   }  "), "!f() { op=1; }");
}

TEST(CredentialRequest, ReadsGitsLines) {
    struct Case {
        std::string name, input, protocol, host, username, password, error;
    };
    // An empty error means that the request must parse. In the CRLF row the blank line comes
    // before the host, so a blank line does not end the request. A missing protocol defaults to
    // https, while a missing host is an error whatever else was sent.
    const Case cases[] = {
        {"plain", "protocol=https\nhost=h.example\n\n", "https", "h.example", "", "", ""},
        {"CRLF, blanks, unknown keys", "protocol=http\r\n\r\n  host = h.example:8443 \r\nwwwauth[]=Basic x\r\nusername=u\r\n",
         "http", "h.example:8443", "u", "", ""},
        {"value with '='", "host=h\npassword=a=b\n", "https", "h", "", "a=b", ""},
        {"no protocol", "host=h\n", "https", "h", "", "", ""},
        {"no host", "protocol=https\nusername=u\n", "", "", "", "", "host is required"},
        {"empty", "", "", "", "", "", "host is required"},
        {"1 MiB line", "path=" + std::string(1 << 20, 'p') + "\nhost=h\n", "https", "h", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.input);
        auto r = ReadCredentialRequest(in);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            // Only the beginning is compared, so the message may go on after the expected text.
            EXPECT_EQ(r.error().text().substr(0, c.error.size()), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->Protocol, c.protocol);
        EXPECT_EQ(r->Host, c.host);
        EXPECT_EQ(r->Username, c.username);
        EXPECT_EQ(r->Password.reveal(), c.password);
    }
}

// Serves `size` bytes of 'a' in 64 KiB pieces without holding them, and counts what was taken.
class EndlessLine : public std::streambuf {
public:
    explicit EndlessLine(size_t size) : left_(size), piece_(64 << 10, 'a') {}
    size_t served() const { return served_; }

protected:
    // Called when the current piece is used up. It offers the next one and returns its first
    // character without consuming it, as a streambuf must. The same buffer serves every piece, and
    // the last may be shorter.
    int_type underflow() override {
        if (left_ == 0) {
            return traits_type::eof();
        }
        size_t n = std::min(left_, piece_.size());
        left_ -= n;
        served_ += n;
        setg(piece_.data(), piece_.data(), piece_.data() + n);
        return traits_type::to_int_type(piece_[0]);
    }

private:
    size_t left_;
    // Counts a piece as soon as it is offered, even if the reader takes only part of it.
    size_t served_ = 0;
    std::string piece_;
};

TEST(CredentialRequest, StopsReadingAtTheBound) {
    // 64 MiB on one line: reading stops at 16 MiB instead of holding the whole line first.
    EndlessLine endless(64u << 20);
    std::istream in(&endless);
    auto r = ReadCredentialRequest(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "failed to read git credential request: request too large");
    // Since bytes are counted by the piece, the reader may overrun the bound by one piece: 16 MiB
    // plus 64 KiB.
    EXPECT_LE(endless.served(), (16u << 20) + (64u << 10));

    struct Case {
        std::string input;
        bool ok;
    };
    const Case cases[] = {
        {"host=abcd\n", true},    // exactly the bound
        {"host=abcd", true},      // the bound without a final line feed
        {"host=abcde\n", false},  // one byte more
        {"host=h\n\n\n\nx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream text(c.input);
        // With a bound of 10, "host=abcd" and its line feed fit exactly. The last row is also
        // refused at 11 bytes although its lines are short, so the bound covers the whole request,
        // blank lines included.
        auto got = ReadCredentialRequest(text, 10);
        EXPECT_EQ(static_cast<bool>(got), c.ok) << (got ? "" : got.error().text());
    }
}

// Plain http passes for loopback hosts, with or without a port. The host has to match fully:
// 127.evil.example and localhost.example merely begin like loopback names. Loopback does not help
// ftp, and an empty protocol is refused here, although ReadCredentialRequest fills in https when
// the line is missing.
TEST(CredentialRequest, OnlyEncryptedOrLoopbackProtocols) {
    struct Case {
        std::string protocol, host;
        bool allowed;
    };
    const Case cases[] = {
        {"https", "github.com", true},       {"http", "github.com", false},  {"http", "127.0.0.1:3000", true},
        {"http", "localhost", true},         {"http", "[::1]:8080", true},   {"http", "127.evil.example", false},
        {"ftp", "127.0.0.1", false},         {"", "github.com", false},      {"http", "localhost.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol + "://" + c.host);
        EXPECT_EQ(ProtocolAllowed(c.protocol, c.host), c.allowed);
    }
}

}  // namespace
}  // namespace zil::gitcred
