// What the built zil acts on: the remote, repository and limit the user names (refused before any
// request when they do not exist or cannot be a repository), --repo outside a working copy, which
// hosts receive a token from the environment, and plain HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/forge_e2e.hpp"
#include "support/zil_runner.hpp"

namespace zil {
namespace {

namespace fs = std::filesystem;
using testing::FakeForge;
using testing::ForgeE2E;
using testing::Sandbox;

// The first line of standard error that starts with "Error: ".
std::string errorLine(const std::string& err) {
    // Walks the text line by line. A last line without a newline gives npos, so the rest of the
    // text is taken and the position jumps to the end, which stops the loop. Empty input never
    // enters it and yields "".
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: "warning: Error: x" is passed over.
        if (line.rfind("Error: ", 0) == 0) {
            return line;
        }
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return "";
}

// Arguments are joined by single spaces with no quoting, so an empty argument is visible only as a
// blank. That is enough for the trace labels it serves; the processes themselves get the argument
// vector.
std::string join(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) {
        s += (s.empty() ? "" : " ") + a;
    }
    return s;
}

// "METHOD path auth" for every request of the forge's log.
std::vector<std::string> calls(const nlohmann::json& log) {
    // Keeps the log's order, so back() is the latest request. An entry reads like "GET
    // /api/v3/repos/alice/diary/pulls bearer", which lets a test check target and credentials in
    // one comparison.
    std::vector<std::string> out;
    for (const auto& e : log) {
        out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>() + " " +
                      e["auth"].get<std::string>());
    }
    return out;
}

// The parents are created first because an output stream does not make directories. The temporary
// stream closes at the end of its statement, so the text is on disk before a test starts zil.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class Targeting : public ForgeE2E {};

// Covers reading commands as well as ones that would change the forge. A refusal means exit code
// 1, nothing on standard output and an untouched request log.
TEST_F(Targeting, NamesThatDoNotExistOrCannotBeARepositoryAreRefusedBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the error line, exactly
    };
    // Owner and repository become segments of /api/v3/repos/OWNER/REPO, so ".." could climb out of
    // /repos once dot segments are resolved: "../user" would end at /api/v3/user. The doubled
    // backslashes in the expected texts stand for visible escapes: the ESC byte must be printed as
    // the four characters \x1b and BEL as \a.
    const Case cases[] = {
        {{"pr", "close", "3", "-R", "upstream", "-y"}, "Error: no git remote named \"upstream\""},
        {{"pr", "list", "--remote", "alice/looking-glass"},
         "Error: no git remote named \"alice/looking-glass\"; use --repo OWNER/REPO for a repository"},
        {{"issue", "comment", "2", "-b", "hi", "--repo", "../.."},
         "Error: invalid --repo value \"../..\": owner name \"..\" is not allowed"},
        {{"pr", "list", "--repo", "../user"}, "Error: invalid --repo value \"../user\": owner name \"..\" is not allowed"},
        {{"pr", "list", "--repo", "alice/."}, "Error: invalid --repo value \"alice/.\": repository name \".\" is not allowed"},
        {{"issue", "close", "2", "--yes", "--repo", "bob/sub/elsewhere"},
         "Error: invalid --repo value \"bob/sub/elsewhere\": expected OWNER/REPO"},
        {{"issue", "close", "2", "--yes", "--repo", ""}, "Error: invalid --repo value \"\": expected OWNER/REPO"},
        {{"issue", "close", "2", "--yes", "--repo", "/looking-glass"},
         "Error: invalid --repo value \"/looking-glass\": owner name cannot be empty"},
        {{"pr", "list", "--repo", "alice/\x1b]52;c;x\x07"},
         "Error: invalid --repo value \"alice/\\x1b]52;c;x\\a\": repository name \"\\x1b]52;c;x\\a\" contains a "
         "control character"},
        {{"pr", "list", "-l", "0"}, "Error: invalid argument \"0\" for \"-l, --limit\" flag: must be at least 1"},
        {{"issue", "list", "--limit", "-1"},
         "Error: invalid argument \"-1\" for \"-l, --limit\" flag: must be at least 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("zil " + join(c.args));
        // Without this, requests logged earlier would count against the current case.
        forge_->ResetLog();
        auto r = zil(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        // Only the error line is compared, so other lines on standard error do not matter; the
        // full text is printed when the comparison fails.
        EXPECT_EQ(errorLine(r.err), c.err) << r.err;
        EXPECT_EQ(forge_->Requests().size(), 0u) << forge_->Requests().dump(1);
    }
}

TEST_F(Targeting, RepoAndRemoteFlagsChooseWhatTheCommandActsOn) {
    // A second remote: -R picks it, --repo overrides both.
    ProcessOptions add{.argv = {"git", "-C", sb_.root().string(), "remote", "add", "upstream",
                                "https://" + host() + "/wonderland/teaparty.git"}};
    // Stops the test at once if git could not be run, since the "upstream" cases depend on this
    // remote.
    ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), add));
    struct Case {
        std::vector<std::string> args;
        std::string path;
    };
    // From top to bottom: the default remote, a named remote, --repo alone (its trailing slash is
    // dropped, so "alice/diary/" becomes alice/diary), and --repo winning over -R.
    const Case cases[] = {
        {{"pr", "list"}, "/api/v3/repos/alice/looking-glass/pulls"},
        {{"pr", "list", "-R", "upstream"}, "/api/v3/repos/wonderland/teaparty/pulls"},
        {{"pr", "list", "--repo", "alice/diary/"}, "/api/v3/repos/alice/diary/pulls"},
        {{"pr", "list", "-R", "upstream", "--repo", "alice/diary"}, "/api/v3/repos/alice/diary/pulls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("zil " + join(c.args));
        forge_->ResetLog();
        auto r = zil(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Only the last request is compared, so a command may make others before it.
        EXPECT_EQ(calls(forge_->Requests()).back(), "GET " + c.path + " bearer");
    }
}

TEST_F(Targeting, RepoFlagWorksOutsideAWorkingCopy) {
    // Not a working copy: the host comes from --host, else from the only stored login.
    Sandbox plain;
    // The platforms entry ties the host to its kind and API address. It stays in place for the
    // second run below.
    writeFile(plain.root() / "home" / ".config" / "zil" / "config.yaml",
              "platforms:\n  - host: " + host() + "\n    type: github\n    api_url: https://" + host() + "/api/v3\n");
    const std::vector<std::string> env = {"SSL_CERT_FILE=" + certs_.caFile(),
                                          std::string("ZIL_TOKEN=") + FakeForge::kAliceToken};
    auto r = plain.run({"issue", "list", "--repo", "alice/looking-glass", "--host", host()}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Crash when the config file is empty"), std::string::npos) << r.out;
    EXPECT_EQ(calls(forge_->Requests()).back(), "GET /api/v3/repos/alice/looking-glass/issues bearer");

    // The stored login is written only now, so the first run had to rely on --host and ZIL_TOKEN.
    auto data = plain.root() / "home" / ".local" / "share" / "zil";
    writeFile(data / "auth.yml", "hosts:\n  " + host() + ":\n    token: " + FakeForge::kAliceToken +
                                     "\n    user: alice\n    platform: github\n");
    // Replaces the mode with read and write for the owner alone, whatever the umask left, because
    // the file holds a token.
    fs::permissions(data / "auth.yml", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    forge_->ResetLog();
    // Neither --host nor ZIL_TOKEN is given here, so the host and the credentials both have to
    // come from auth.yml.
    r = plain.run({"pr", "list", "--repo", "alice/looking-glass"}, {"SSL_CERT_FILE=" + certs_.caFile()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Handle an empty config file"), std::string::npos) << r.out;
    EXPECT_EQ(calls(forge_->Requests()).back(), "GET /api/v3/repos/alice/looking-glass/pulls bearer");
}

TEST_F(Targeting, EnvironmentTokensGoOnlyToHostsConfiguredForTheirForge) {
    // A look-alike host whose kind is guessed from its name: GH_TOKEN must not reach it.
    Sandbox sb;
    // Uses the fake forge's own port, so a request sent to this name shows up in the log along
    // with its credentials.
    const std::string lookAlike = "github.localhost:" + std::to_string(forge_->port());
    ProcessOptions init{.argv = {"git", "init", "-q", sb.root().string()}};
    ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), init));
    ProcessOptions remote{.argv = {"git", "-C", sb.root().string(), "remote", "add", "origin",
                                   "https://" + lookAlike + "/alice/looking-glass.git"}};
    ASSERT_TRUE(RunProcess(Context::Background().WithTimeout(std::chrono::seconds(10)), remote));
    const std::string certs = "SSL_CERT_FILE=" + certs_.caFile();

    struct Case {
        std::string name;
        std::vector<std::string> env;
        int exit;
        std::string err;  // searched in standard error
    };
    // The first two cases differ only in the variable that carries the token. The third repeats
    // the first with GH_HOST added, which alone turns the refusal into a success.
    const Case cases[] = {
        {"GH_TOKEN to a host known only by its name",
         {certs, std::string("GH_TOKEN=") + FakeForge::kAliceToken},
         1,
         "GH_TOKEN is not sent to " + lookAlike + ": environment tokens go only to the forge's public host and to "
                                                  "hosts configured for it (a platforms entry in config.yaml, a "
                                                  "stored login, GH_HOST)"},
        {"ZIL_TOKEN likewise", {certs, std::string("ZIL_TOKEN=") + FakeForge::kAliceToken}, 1, "ZIL_TOKEN is not sent"},
        {"GH_HOST names the host", {certs, std::string("GH_TOKEN=") + FakeForge::kAliceToken, "GH_HOST=" + lookAlike}, 0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forge_->ResetLog();
        auto r = sb.run({"pr", "list"}, c.env);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        // An empty expected text is found at position 0, so this check passes for the successful
        // case.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(FakeForge::kAliceToken), std::string::npos);
        // A refused token does not forbid requests: they may be made, but each must be logged with
        // "none". An empty log passes too.
        for (const auto& call : calls(forge_->Requests())) {
            EXPECT_TRUE(c.exit == 0 || call.ends_with(" none")) << "sent with a token: " << call;
        }
        if (c.exit == 0) {
            EXPECT_EQ(calls(forge_->Requests()).back(), "GET /api/v3/repos/alice/looking-glass/pulls bearer");
        }
    }
}

TEST_F(Targeting, PlainHttpApiAddressesGetNoToken) {
    // The address is refused before any connection, so the name is never looked up.
    writeFile(sb_.root() / "home" / ".config" / "zil" / "config.yaml",
              "platforms:\n  - host: " + host() + "\n    type: github\n    api_url: http://forge.invalid/api/v3\n");
    auto r = zil({"pr", "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("refusing to send credentials over plain HTTP; use an https:// address (plain HTTP is "
                         "allowed only for loopback hosts)"),
              std::string::npos)
        << r.err;
    // The refusal must give its real reason: "not authenticated" would send the user off to log
    // in, which cannot help while the address is plain HTTP.
    EXPECT_EQ(r.err.find("not authenticated"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zil
