/*
 * Runs the release commands against the App's repository and works out where a downloaded asset is
 * saved. Each Execute function first asks connectedAdapter for the forge adapter, returns its
 * error at once if there is none, then makes one release service call with the App's owner and
 * repo. Service failures go through wrapFailure under the command's name. Create, delete and
 * download also drive a Progress, closed with Fail or Succeed before they return.
 * ExecuteReleaseDownload passes destPath on as given, so a caller that wants the rules of
 * AssetDestination and PathTaken applies them beforehand.
 */
#include "executor/release.hpp"

#include <filesystem>

#include "app/app.hpp"
#include "executor/operation.hpp"
#include "util/format.hpp"

namespace zil::executor {

Result<std::vector<models::Release>> ExecuteReleaseList(const Context& ctx, app::App& app, bool includeDrafts,
                                                        bool includePrerelease, int64_t limit) {
    auto adapter = connectedAdapter(app, "release list");
    if (!adapter) {
        return adapter.error();
    }
    models::ReleaseListOptions opts;
    opts.IncludeDrafts = includeDrafts;
    opts.IncludePrerelease = includePrerelease;
    opts.Limit = limit;
    auto releases = (*adapter)->Release().List(ctx, app.GetOwner(), app.GetRepo(), opts);
    if (!releases) {
        return wrapFailure(releases.error(), "release list");
    }
    // limit is used twice, as a request option above and again here on the list that came back.
    return atMost(std::move(releases), limit);
}

Result<models::Release> ExecuteReleaseView(const Context& ctx, app::App& app, const std::string& tag) {
    auto adapter = connectedAdapter(app, "release view");
    if (!adapter) {
        return adapter.error();
    }
    auto release = (*adapter)->Release().Get(ctx, app.GetOwner(), app.GetRepo(), tag);
    if (!release) {
        return wrapFailure(release.error(), "release view");
    }
    return release;
}

Result<models::Release> ExecuteReleaseCreate(const Context& ctx, app::App& app,
                                             const models::ReleaseCreateOptions& opts) {
    auto adapter = connectedAdapter(app, "release create");
    if (!adapter) {
        return adapter.error();
    }
    // Started only after the adapter check, so a missing connection returns its error without a
    // progress line about creating anything.
    Progress progress(Sprintf("Creating release %s in %s/%s", opts.TagName, app.GetOwner(), app.GetRepo()), true);
    auto release = (*adapter)->Release().Create(ctx, app.GetOwner(), app.GetRepo(), opts);
    if (!release) {
        progress.Fail("Failed to create release", release.error());
        return wrapFailure(release.error(), "release create", "Check that the tag exists and you have write access");
    }
    progress.Succeed("Release created");
    return release;
}

Error ExecuteReleaseDelete(const Context& ctx, app::App& app, const std::string& tag) {
    auto adapter = connectedAdapter(app, "release delete");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Deleting release %s from %s/%s", tag, app.GetOwner(), app.GetRepo()), true);
    if (Error err = (*adapter)->Release().Delete(ctx, app.GetOwner(), app.GetRepo(), tag)) {
        progress.Fail("Failed to delete release", err);
        return wrapFailure(err, "release delete", Sprintf("Check if release %s exists and you have write access", tag));
    }
    progress.Succeed("Release deleted");
    return {};
}

Result<std::string> AssetDestination(std::string_view assetName, std::string_view output) {
    std::error_code ec;
    // The error_code overload does not throw: an output that does not exist or cannot be read
    // counts as a file name unless it is empty or ends in "/".
    const bool inDirectory =
        output.empty() || output.ends_with('/') || std::filesystem::is_directory(std::filesystem::path(output), ec);
    std::string dest(output);
    if (inDirectory) {
        // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept. For
        // "dist/app.tgz" it gives 4 and the base is "app.tgz"; for "dir/" the base is empty and is
        // refused below.
        const std::string_view base = assetName.substr(assetName.rfind('/') + 1);
        if (base.empty() || base == "." || base == "..") {
            return Errorf("asset name %q has no file name to save it under", assetName);
        }
        dest = output.empty() ? std::string(base) : (std::filesystem::path(output) / base).string();
    }
    return dest;
}

bool PathTaken(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself rather than its target, so a dangling link still
    // counts as taken.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

Error ExecuteReleaseDownload(const Context& ctx, app::App& app, const std::string& tag, const std::string& assetName,
                             const std::string& destPath) {
    auto adapter = connectedAdapter(app, "release download");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Downloading %s from release %s", assetName, tag), true);
    if (Error err =
            (*adapter)->Release().DownloadAsset(ctx, app.GetOwner(), app.GetRepo(), tag, assetName, destPath)) {
        progress.Fail("Failed to download asset", err);
        return wrapFailure(err, "release download", Sprintf("Check if release %s and asset %s exist", tag, assetName));
    }
    progress.Succeed("Download complete");
    return {};
}

}  // namespace zil::executor
