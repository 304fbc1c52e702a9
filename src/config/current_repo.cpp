/*
 * Works out which repository the working copy belongs to by running git remote -v and taking the
 * first origin line whose URL yields both an owner and a repository. Each line is split into
 * fields, the URL is reduced to its path, and the path is cut at its last slash. The pair is then
 * looked up among the built-in pins, which supply the auth type; without a match it stays
 * "unknown".
 */
#include "config/current_repo.hpp"

#include <chrono>

#include "config/parse_url.hpp"
#include "util/format.hpp"
#include "util/profiling.hpp"

namespace zil::config {
namespace {

constexpr auto kRemoteTimeout = std::chrono::seconds(10);

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The path part of an origin URL, or nullopt for forms that are not looked at.
std::optional<std::string> originPath(std::string_view url) {
    if (url.starts_with("https://") || url.starts_with("http://") || url.starts_with("ssh://")) {
        auto parsed = parseURL(url);
        if (!parsed) {
            return std::nullopt;
        }
        return parsed->Path;
    }
    if (url.starts_with("git@")) {
        auto rest = url.substr(4);
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        return std::string(rest.substr(colon + 1));
    }
    return std::nullopt;
}

}  // namespace

// The returned views point into the text behind line, which must outlive them. Runs of blanks make
// no empty fields, and a blank line gives an empty vector.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) {
            ++i;
        }
        size_t start = i;
        while (i < line.size() && !isSpace(line[i])) {
            ++i;
        }
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

std::pair<std::string, std::string> splitRepositoryPath(std::string_view path) {
    if (path.ends_with(".git")) {
        path.remove_suffix(4);
    }
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    // Neither end is a slash here, so a slash that is found has text on both sides:
    // "/group/sub/app.git" gives "group/sub" and "app", while "app" alone gives two empty strings.
    auto last = path.rfind('/');
    if (last == std::string_view::npos) {
        return {};
    }
    return {std::string(path.substr(0, last)), std::string(path.substr(last + 1))};
}

std::vector<std::string> gitRemoteListArgs(const std::optional<std::string>& workingDir) {
    if (workingDir && !workingDir->empty()) {
        return {"git", "-c", "safe.directory=" + *workingDir, "remote", "-v"};
    }
    return {"git", "remote", "-v"};
}

Result<CurrentRepository> DetectCurrentRepository(const DiscoveryDeps& deps, std::span<const BuiltinRepoPin> pins) {
    TraceSpan span("git remote detection");
    auto ctx = Context::Background().WithTimeout(kRemoteTimeout);
    ProcessOptions opts;
    opts.argv = gitRemoteListArgs(discoveryWorkingDir(deps));
    auto res = discoveryRun(deps, ctx, opts);
    // An expired deadline may show in the context or in the error, so both are tested, and before
    // the general failure, which would otherwise hide it. A run that succeeded is used even if the
    // time has just run out.
    if (!res && (ctx.Done() || Is<DeadlineExceededError>(res.error()))) {
        return NewError("git remote command timed out");
    }
    if (!res) {
        return Wrapf("failed to get git remotes: %w", res.error());
    }
    if (res->exitCode != 0) {
        return Wrapf("failed to get git remotes: %w", Errorf("exit status %d", res->exitCode));
    }
    std::optional<CurrentRepository> found;
    forEachRemoteLine(
        res->out,
        [&](std::string_view line) {
            auto fields = splitFields(line);
            if (fields.size() < 2 || fields[0] != "origin") {
                return true;
            }
            auto path = originPath(fields[1]);
            if (!path) {
                // Returning true moves on to the next line, so an origin that is a local path does
                // not end the search for a later usable one.
                return true;
            }
            auto [owner, repo] = splitRepositoryPath(*path);
            if (owner.empty() || repo.empty()) {
                return true;
            }
            found = CurrentRepository{std::move(owner), std::move(repo), "unknown"};
            return false;
        },
        [](std::string_view) {});
    if (!found) {
        return NewError("failed to detect repository from git remotes");
    }
    if (auto pin = LookupBuiltinRepoPin(found->Owner + "/" + found->Repo, pins); pin) {
        found->AuthType = std::string(pin->AuthType);
    }
    return *found;
}

}  // namespace zil::config
