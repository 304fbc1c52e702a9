/*
 * Finds out which forge runs on a host by asking a few API paths over HTTPS until one answers 200.
 * Constant records pair each path with its log texts, one lambda judges a record, and a second one
 * fetches the status through the injected getter or a real client. Control passes through the
 * records in a fixed order and stops at the first success; a host name check and then the unknown
 * kind come last. Every failed attempt is only logged and counts as "no", so callers get a plain
 * string and no error.
 */
#include "detect/host_probe.hpp"

#include <optional>

#include "config/parse_url.hpp"
#include "logger/logger.hpp"
#include "util/http.hpp"

namespace zil::detect {
namespace {

// The log texts travel with the path so that one routine serves all the records. The path must
// start with a slash, since it is appended directly to the host.
struct ProbeStep {
    const char* path;
    const char* trying;
    const char* notBuilt;
    const char* failed;
    const char* non200;
    const char* ok;
};

constexpr ProbeStep kGitLab{"/api/v4/version",
                            "Trying GitLab API endpoint",
                            "GitLab API request creation failed",
                            "GitLab API endpoint failed",
                            "GitLab API endpoint returned non-200 status",
                            "GitLab API endpoint responded successfully"};
constexpr ProbeStep kGitea{"/api/v1/version",
                           "Trying Gitea API endpoint",
                           "Gitea API request creation failed",
                           "Gitea API endpoint failed",
                           "Gitea API endpoint returned non-200 status",
                           "Gitea API endpoint responded successfully"};
constexpr ProbeStep kGitHub{"/api/v3/zen",
                            "Trying GitHub API endpoint",
                            "GitHub API request creation failed",
                            "GitHub API endpoint failed",
                            "GitHub API endpoint returned non-200 status",
                            "GitHub API endpoint responded successfully"};

}  // namespace

std::string probeHostWithTimeout(const std::string& host, Duration timeout, const HostProbeDeps& deps) {
    logger::Debug("Probing host for platform detection", "host", host, "timeout", timeout);
    std::optional<http::Client> client;
    auto get = [&](const std::string& url) -> Result<int> {
        if (deps.get) {
            return deps.get(url, timeout);
        }
        // The client is built at the first real request and reused by the later steps, so a probe
        // with an injected getter never creates one.
        if (!client) {
            http::ClientOptions opts;
            opts.timeout = timeout;
            client.emplace(std::move(opts));
        }
        auto resp = client->Get(Context::Background(), url);
        if (!resp) {
            return resp.error();
        }
        return resp->statusCode;
    };
    // Whether the step's path answered 200, with its log lines.
    auto answered = [&](const ProbeStep& step) {
        logger::Debug(step.trying, "host", host);
        auto url = "https://" + host + step.path;
        auto parsed = config::parseURL(url);
        if (!parsed) {
            logger::Debug(step.notBuilt, "host", host, "error", parsed.error());
            return false;
        }
        // The host is pasted into the URL as text, so the parsed result has to give back exactly
        // the step's path. A host "example.com/x" would yield the path "/x/api/v4/version" and is
        // refused here, before a request leaves.
        if (parsed->Host.empty() || parsed->Path != step.path || !parsed->RawQuery.empty() ||
            !parsed->Fragment.empty() || !parsed->User.empty()) {
            // The host text would change which server or path is asked.
            logger::Debug(step.notBuilt, "host", host, "error", "invalid host");
            return false;
        }
        auto status = get(url);
        if (!status) {
            logger::Debug(step.failed, "host", host, "error", status.error());
            return false;
        }
        if (*status != 200) {
            logger::Debug(step.non200, "host", host, "status", *status);
            return false;
        }
        logger::Debug(step.ok, "host", host);
        return true;
    };
    if (answered(kGitLab)) {
        return "gitlab";
    }
    // Forgejo grew out of Gitea and serves the same path, so a 200 cannot tell the two apart and
    // the routing rules choose.
    if (answered(kGitea)) {
        return config::InferTeaPlatform(host, deps.routing);
    }
    if (answered(kGitHub)) {
        return "github";
    }
    if (host.find(config::kForgejoHost) != std::string::npos) {
        logger::Debug("Detected Codeberg host, assuming Forgejo", "host", host);
        return "forgejo";
    }
    logger::Debug("Could not detect platform for host", "host", host);
    return std::string(config::kPlatformUnknown);
}

}  // namespace zil::detect
