/*
 * Checks validation messages word for word, first for single fields and then for a whole
 * configuration, login data and repository data. The field tables call one validator per row,
 * while the later tests call functions that gather several problems, join them with "; " and put
 * one prefix in front. Results are compared as text, with an empty string meaning success. Since
 * the full text is compared, the tables also fix the order in which problems are reported.
 */
#include "config/validate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config.hpp"
#include "temp_dir.hpp"

namespace zil::config {
namespace {

// Maps success to an empty string, so one expected column can hold both passing and failing rows.
std::string textOf(const Error& err) {
    return err ? err.text() : std::string();
}

TEST(FieldValidators, ReportEveryRuleWithItsMessage) {
    testing::TempDir tmp;
    // The directory itself is the path that exists, so no file has to be created. It must stay
    // alive until the loop has run.
    const std::string existing = tmp.path();
    const std::string missing = tmp.path() + "/no-such-program";
    // Looking below a regular file fails with "not a directory" and not with "no such file". That
    // reaches the separate "failed to access" message, which a merely missing path does not. The
    // path relies on the Linux proc file system.
    const std::string underFile = "/proc/self/status/child";  // a path below a regular file

    using Validator = std::function<Error(std::string_view)>;
    struct Case {
        const char* name;
        Validator validate;
        std::string in;
        std::string want;  // empty: passes
    };
    // One character over the user limit of 256; the row with exactly 256 must pass. The token
    // below is likewise one over its limit of 1024.
    const std::string longUser(257, 'u');
    const std::string longToken(1025, 't');
    // Some rows show which rule speaks first. An empty token is reported as too short, not as
    // empty, and " abcdefgh" is long enough at nine characters, so its leading blank is reported.
    // "localhost:8080" has the wrong scheme, not a missing one, because the text before the colon
    // is read as the scheme; "git.example.com/api" has no colon and so no scheme at all.
    const Case cases[] = {
        {"host", validateHost, "", "host cannot be empty"},
        {"host", validateHost, "git.example.com", ""},
        {"host", validateHost, "https://git.example.com:8443/x", ""},
        {"host", validateHost, "https://exa mple.com",
         "failed to parse host as URL: parse \"https://exa mple.com\": invalid character \" \" in host name"},
        {"host", validateHost, "https://host:port",
         "failed to parse host as URL: parse \"https://host:port\": "
         "invalid port \":port\" after host"},
        {"host", validateHost, "file:///etc/passwd", "host has no valid domain"},
        {"host", validateHost, "git.example.com/../x", "host contains invalid path components"},
        {"user", validateUser, "", "user cannot be empty"},
        {"user", validateUser, " alice", "user cannot start or end with whitespace"},
        {"user", validateUser, "alice\t", "user cannot start or end with whitespace"},
        {"user", validateUser, longUser, "user is too long (max 256 characters)"},
        {"user", validateUser, std::string(256, 'u'), ""},
        {"user", validateUser, "ali\nce", "user contains invalid characters"},
        {"user", validateUser, "alice smith", ""},
        {"token", validateToken, "short", "token is too short (min 8 characters)"},
        {"token", validateToken, "", "token is too short (min 8 characters)"},
        {"token", validateToken, longToken, "token is too long (max 1024 characters)"},
        {"token", validateToken, " abcdefgh", "token cannot start or end with whitespace"},
        {"token", validateToken, "abcd\refgh", "token contains invalid characters"},
        {"token", validateToken, "ghp_abcdefgh", ""},
        {"output", validateOutputFormat, "", "output format cannot be empty"},
        {"output", validateOutputFormat, "JSON", "invalid output format: JSON (valid: table, json, yaml, xml, csv)"},
        {"output", validateOutputFormat, "csv", ""},
        {"editor", validateEditorPath, "vim", ""},  // only absolute paths are inspected
        {"editor", validateEditorPath, existing, ""},
        {"editor", validateEditorPath, missing, "editor path does not exist: " + missing},
        {"editor", validateEditorPath, underFile,
         "failed to access editor path: stat " + underFile + ": not a directory"},
        {"browser", validateBrowserPath, "firefox", ""},
        {"browser", validateBrowserPath, missing, "browser path does not exist: " + missing},
        {"browser", validateBrowserPath, underFile,
         "failed to access browser path: stat " + underFile + ": not a directory"},
        {"url", validateURL, "", ""},
        {"url", validateURL, "https://git.example.com/api/v3", ""},
        {"url", validateURL, "HTTP://git.example.com", ""},  // the scheme is compared in lower case
        {"url", validateURL, "://nowhere", "failed to parse URL: parse \"://nowhere\": missing protocol scheme"},
        {"url", validateURL, "git.example.com/api", "URL must include a scheme (http or https)"},
        {"url", validateURL, "ftp://git.example.com", "URL scheme must be http or https"},
        {"url", validateURL, "localhost:8080", "URL scheme must be http or https"},
        {"url", validateURL, "https:///api", "URL must include a host"},
        {"storage", ValidateStorageType, "", "storage type cannot be empty"},
        {"storage", ValidateStorageType, "ssh-key", ""},
        {"storage", ValidateStorageType, "file", "invalid storage type: file (valid: keyring, ssh-key, plaintext)"},
    };
    for (const auto& c : cases) {
        // Cuts the input to 40 characters, so the row with 1025 of them does not flood a failure
        // message.
        SCOPED_TRACE(std::string(c.name) + " " + c.in.substr(0, 40));
        EXPECT_EQ(textOf(c.validate(c.in)), c.want);
    }
}

TEST(ValidateConfig, DefaultsPassAndNullIsRejected) {
    auto cfg = DefaultConfig();
    // An Error that tests false means success. The tables below depend on this, since they change
    // the defaults and expect only the problems they introduced.
    EXPECT_FALSE(ValidateConfig(&cfg));
    EXPECT_EQ(textOf(ValidateConfig(nullptr)), "config cannot be nil");
}

TEST(ValidateConfig, ReportsEachProblemUnderOnePrefix) {
    testing::TempDir tmp;
    struct Case {
        const char* name;
        // Edits a default configuration in place, so a row states only what differs from valid
        // settings.
        std::function<void(Config&)> change;
        std::string want;  // after "config validation failed: "; empty: passes
    };
    // Some of the lambdas below hold this by reference, so it has to be declared before the table
    // and outlive it.
    const std::string missing = tmp.path() + "/gone";
    // The numeric rows sit on the edges. A cache size of 0 passes, 5 and 9 are too small and 10
    // passes; -1 gives only the message about negative values, not the one about the minimum as
    // well. For retries 10 passes and 11 fails. Editor and browser problems carry the field
    // validator's message behind "invalid editor: " or "invalid browser: ".
    const Case cases[] = {
        {"output empty", [](Config& c) { c.Defaults.Output = ""; }, "output format cannot be empty"},
        {"output unknown", [](Config& c) { c.Defaults.Output = "html"; },
         "invalid output format: html (valid: table, json, yaml, xml, csv)"},
        {"editor", [&](Config& c) { c.Defaults.Editor = missing; },
         "invalid editor: editor path does not exist: " + missing},
        {"editor relative", [](Config& c) { c.Defaults.Editor = "code --wait"; }, ""},
        {"browser", [&](Config& c) { c.Defaults.Browser = missing; },
         "invalid browser: browser path does not exist: " + missing},
        {"remote", [](Config& c) { c.Defaults.Remote = ""; }, "remote cannot be empty"},
        {"color empty", [](Config& c) { c.Defaults.Color = ""; }, "invalid color mode:  (valid: auto, always, never)"},
        {"color", [](Config& c) { c.Defaults.Color = "Always"; },
         "invalid color mode: Always (valid: auto, always, never)"},
        {"prompt", [](Config& c) { c.Defaults.Prompt = "off"; }, "invalid prompt mode: off (valid: enabled, disabled)"},
        {"pager is free", [](Config& c) { c.Defaults.Pager = "/no/such/pager"; }, ""},
        {"cache negative", [](Config& c) { c.Polish.CacheSize = -1; }, "polish.cache_size must be non-negative"},
        {"retries negative", [](Config& c) { c.Polish.MaxRetries = -2; }, "polish.max_retries must be non-negative"},
        {"cache 5", [](Config& c) { c.Polish.CacheSize = 5; }, "polish.cache_size must be at least 10 when enabled"},
        {"cache 9 while disabled",
         [](Config& c) {
             c.Polish.CacheSize = 9;
             c.Polish.CacheEnabled = false;
         },
         "polish.cache_size must be at least 10 when enabled"},
        {"cache 0", [](Config& c) { c.Polish.CacheSize = 0; }, ""},
        {"cache 10", [](Config& c) { c.Polish.CacheSize = 10; }, ""},
        {"retries 11", [](Config& c) { c.Polish.MaxRetries = 11; }, "polish.max_retries must not exceed 10"},
        {"retries 10", [](Config& c) { c.Polish.MaxRetries = 10; }, ""},
        {"ttl and delay are free",
         [](Config& c) {
             // Neither text is a duration, yet both pass: the validator does not look at these two
             // fields.
             c.Polish.CacheTTL = "soon";
             c.Polish.RetryDelay = "";
         },
         ""},
        {"platform empty", [](Config& c) { c.Platforms = {Platform{}}; },
         "platforms[0].host cannot be empty; platforms[0].type cannot be empty"},
        {"platform bad",
         [](Config& c) {
             // The first entry is valid and adds no message, so the index in the text is the
             // zero-based position in the list, not a count of bad entries. The second fails three
             // checks and all three are reported. "GitHub" is refused because types are compared
             // with case, and the Auth text is accepted as it is.
             c.Platforms = {{.Host = "ok.example", .Type = "gitea"},
                            {.Host = "https://", .Type = "GitHub", .APIURL = "ftp://x", .Auth = "anything"}};
         },
         "platforms[1].host is invalid: host has no valid domain; "
         "platforms[1].type is invalid: GitHub (valid: github, gitlab, gitea, forgejo, bitbucket); "
         "platforms[1].api_url is invalid: URL scheme must be http or https"},
        {"platform good",
         [](Config& c) { c.Platforms = {{.Host = "git.example.com", .Type = "forgejo", .APIURL = "https://x/api"}}; },
         ""},
        {"aliases",
         [](Config& c) {
             // Key and value are checked separately. An entry without a key cannot be named in its
             // message, while one without a value is identified by its key; the third entry is
             // valid and adds nothing.
             c.Aliases = {{"", "pr list"}, {"co", ""}, {"ok", "pr checkout"}};
         },
         "alias key cannot be empty; alias value for 'co' cannot be empty"},
        {"several, in order",
         [](Config& c) {
             // The fields are broken in the reverse of the expected order, which shows that the
             // order of the messages comes from the validator: defaults, then polish, then
             // aliases.
             c.Aliases = {{"x", ""}};
             c.Polish.MaxRetries = 11;
             c.Defaults.Prompt = "";
             c.Defaults.Output = "";
         },
         "output format cannot be empty; invalid prompt mode:  (valid: enabled, disabled); "
         "polish.max_retries must not exceed 10; alias value for 'x' cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so that no change carries over into the next.
        auto cfg = DefaultConfig();
        c.change(cfg);
        // The prefix is expected only when there is a problem; a passing row must give an entirely
        // empty text.
        EXPECT_EQ(textOf(ValidateConfig(&cfg)), c.want.empty() ? "" : "config validation failed: " + c.want);
    }
}

TEST(ValidateAuthConfig, CollectsProblemsAndSkipsEmptyOptionalFields) {
    struct Case {
        std::string host, platform, user, token, want;
    };
    // Only the host is required: platform, user and token are skipped when empty, so the first row
    // passes with a host alone. The fourth row breaks all four fields at once and expects four
    // messages in the order of the arguments, each field's own message behind a label such as
    // "invalid user: ".
    const Case cases[] = {
        {"github.com", "", "", "", ""},
        {"github.com", "github", "alice", "ghp_12345678", ""},
        {"", "", "", "", "auth config validation failed: host cannot be empty"},
        {"a/../b", "svn", " bob", "short",
         "auth config validation failed: invalid host: host contains invalid path "
         "components; unsupported platform type: svn (valid: github, gitlab, "
         "gitea, forgejo, bitbucket); invalid user: user cannot start or end with "
         "whitespace; invalid token: token is too short (min 8 characters)"},
        {"https://", "", "", "", "auth config validation failed: invalid host: host has no valid domain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + "|" + c.platform + "|" + c.user);
        EXPECT_EQ(textOf(ValidateAuthConfig(c.host, c.platform, c.user, c.token)), c.want);
    }
}

TEST(ValidateAuthConfig, NeverRepeatsTheToken) {
    // The leading blank makes the token invalid, which is needed to get an error whose text can be
    // searched.
    const std::string token = " secret-token-value";
    auto err = ValidateAuthConfig("github.com", "", "", token);
    // Stops here if validation passed, because the search below would then have no message to
    // examine.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().find("secret-token-value"), std::string::npos);
}

TEST(ValidateRepoInfo, CollectsProblems) {
    struct Case {
        std::string owner, repo, host, platform, want;
    };
    // For gitlab the owner is split at each slash and every part is checked: "group//sub" has an
    // empty middle part and "group/.." ends in a forbidden name. For github the slash itself is an
    // invalid character, and a backslash is refused even for gitlab. In the last row "x..y" fails
    // because of the two dots alone, without any slash around them, and the valid owner "o" adds
    // no message.
    const Case cases[] = {
        {"octo", "hello", "github.com", "", ""},
        // Nested groups are GitLab's alone; each segment is a name of its own.
        {"group/sub", "repo", "gitlab.com", "gitlab", ""},
        {"group/sub", "repo", "github.com", "github", "repo info validation failed: owner contains invalid characters"},
        {"group//sub", "repo", "gitlab.com", "gitlab", "repo info validation failed: owner name cannot be empty"},
        {"group/..", "repo", "gitlab.com", "gitlab", "repo info validation failed: owner name \"..\" is not allowed"},
        {"group\\sub", "repo", "gitlab.com", "gitlab", "repo info validation failed: owner contains invalid characters"},
        {"", "", "", "",
         "repo info validation failed: owner cannot be empty; repo cannot be empty; "
         "host cannot be empty"},
        {"o", "a\\b", "x..y", "cvs",
         "repo info validation failed: repo contains invalid characters; invalid host: "
         "host contains invalid path components; unsupported platform type: cvs "
         "(valid: github, gitlab, gitea, forgejo, bitbucket)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner + "|" + c.repo + "|" + c.host);
        // The arguments are passed in the order in which problems are listed: owner, repo, host,
        // platform.
        EXPECT_EQ(textOf(ValidateRepoInfo(c.owner, c.repo, c.host, c.platform)), c.want);
    }
}

}  // namespace
}  // namespace zil::config
