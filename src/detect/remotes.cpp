/*
 * Turns the output of Git's remote listing into records of host, owner and repository. The listing
 * runs under a deadline, each line is split into fields, the URL is parsed according to its form,
 * and the results gather in a map keyed by remote name. A URL that cannot be parsed costs only its
 * own line, while a failed or late Git run fails the whole call. URLs pass through the masking
 * helper before they reach an error text or a log line.
 */
#include "detect/remotes.hpp"

#include <chrono>
#include <map>

#include "config/current_repo.hpp"
#include "config/parse_url.hpp"
#include "logger/logger.hpp"
#include "util/format.hpp"
#include "util/profiling.hpp"

namespace zil::detect {
namespace {

constexpr auto kDefaultRemoteTimeout = std::chrono::seconds(30);

// Remote URLs may carry a token as user information; error texts and logs show it masked.
std::string redactURL(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return std::string(url);
    }
    auto start = scheme + 3;
    auto end = url.find_first_of("/?#", start);
    auto authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The last "@" is the separator, so a password that itself contains an "@" is masked whole.
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    auto userinfo = authority.substr(0, at);
    std::string masked;
    if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
        masked = std::string(userinfo.substr(0, colon)) + ":xxxxx";
    } else {
        masked = userinfo == "git" ? std::string("git") : std::string("xxxxx");
    }
    return std::string(url.substr(0, start)) + masked + std::string(url.substr(start + at));
}

Error parseFailure(std::string_view url) {
    return Errorf("failed to parse remote URL: %s", redactURL(url));
}

}  // namespace

std::pair<std::string, std::string> splitRemotePath(std::string_view path) {
    return config::splitRepositoryPath(path);
}

Result<RemoteInfo> parseRemoteURL(std::string_view url) {
    RemoteInfo info;
    info.URL = std::string(url);
    std::string path;
    if (url.starts_with("https://") || url.starts_with("http://") || url.starts_with("git://")) {
        auto parsed = config::parseURL(url);
        if (!parsed) {
            return parseFailure(url);
        }
        info.Host = parsed->Host;
        path = parsed->Path;
    } else if (url.starts_with("git@")) {
        // Dropping the four characters of "git@" leaves host and path around the first colon:
        // "git@host:group/app.git" gives "host" and "group/app.git".
        auto rest = url.substr(4);
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return parseFailure(url);
        }
        info.Host = std::string(rest.substr(0, colon));
        path = std::string(rest.substr(colon + 1));
    } else if (url.starts_with("ssh://")) {
        auto parsed = config::parseURL(url);
        if (!parsed) {
            return parseFailure(url);
        }
        info.Host = parsed->Host;
        path = parsed->Path.starts_with('/') ? parsed->Path.substr(1) : parsed->Path;
    } else {
        return parseFailure(url);
    }
    auto [owner, repo] = splitRemotePath(path);
    if (info.Host.empty() || owner.empty() || repo.empty()) {
        return parseFailure(url);
    }
    info.Owner = std::move(owner);
    info.Repo = std::move(repo);
    return info;
}

Result<std::vector<RemoteInfo>> ParseRemotesWithTimeout(Duration timeout, const RemoteDeps& deps) {
    TraceSpan span("git remote detection");
    logger::Debug("Starting to parse git remotes", "timeout", timeout);
    auto ctx = Context::Background().WithTimeout(timeout);
    ProcessOptions opts;
    opts.argv = config::gitRemoteListArgs(config::discoveryWorkingDir(deps));
    auto res = config::discoveryRun(deps, ctx, opts);
    if (!res || res->exitCode != 0) {
        // The deadline is checked first because a Git stopped by it also shows up as a failed run,
        // and the caller should read about the timeout instead of an exit status.
        if (ctx.Done()) {
            return Errorf("git remote command timed out after %v", timeout);
        }
        return Wrapf("failed to get git remotes: %w", res ? Errorf("exit status %d", res->exitCode) : res.error());
    }
    logger::Debug("Git remote command completed successfully");

    // The map provides both the sorting and the one record per name. Git prints a fetch line and
    // then a push line for a remote, so with two different URLs the push one remains.
    std::map<std::string, RemoteInfo> byName;
    config::forEachRemoteLine(
        res->out,
        [&](std::string_view line) {
            auto fields = config::splitFields(line);
            if (fields.size() < 2) {
                return true;
            }
            auto info = parseRemoteURL(fields[1]);
            if (!info) {
                logger::Debug("Failed to parse remote URL", "url", redactURL(fields[1]), "error", info.error());
                return true;
            }
            info->Name = std::string(fields[0]);
            logger::Debug("Parsed remote", "name", info->Name, "host", info->Host, "owner", info->Owner, "repo",
                          info->Repo);
            byName[info->Name] = std::move(*info);
            return true;
        },
        [](std::string_view line) { logger::Debug("Skipping overlong git remote line", "length", line.size()); });

    std::vector<RemoteInfo> remotes;
    remotes.reserve(byName.size());
    for (auto& [name, info] : byName) {
        remotes.push_back(std::move(info));
    }
    logger::Debug("Completed parsing git remotes", "count", remotes.size());
    return remotes;
}

Result<std::vector<RemoteInfo>> ParseRemotes(const RemoteDeps& deps) {
    return ParseRemotesWithTimeout(kDefaultRemoteTimeout, deps);
}

}  // namespace zil::detect
