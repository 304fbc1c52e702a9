/*
 * Runs the pipeline commands against the connected forge and hands each outcome back as a Result
 * or an Error. Every operation first gets the adapter from ciAdapter, then makes one call on its
 * CI() service with the App's owner and repository. A failed call goes through wrapFailure with
 * the command name and a hint. Operations that change a pipeline also drive a Progress, which
 * starts only once the adapter is at hand and is ended on both the failure and the success path.
 */
#include "executor/ci.hpp"

#include "app/app.hpp"
#include "executor/operation.hpp"
#include "util/format.hpp"

namespace zil::executor {

namespace {

// Detects and connects as needed, then hands out the connected adapter.
Result<service::Platform*> ciAdapter(app::App& app, std::string_view command) {
    // The connection has to come first, since connectedAdapter is asked only after
    // ensureConnection reports no error. Callers can therefore start with an App that is not
    // connected yet.
    if (Error err = ensureConnection(app, command)) {
        return err;
    }
    return connectedAdapter(app, command);
}

// Only the empty string is replaced: "" becomes "main", while "dev" comes back unchanged.
std::string refOrMain(const std::string& ref) {
    return ref.empty() ? std::string("main") : ref;
}

}  // namespace

Result<models::Pipeline> ExecuteCIStatus(const Context& ctx, app::App& app, const std::string& ref) {
    auto adapter = ciAdapter(app, "ci status");
    if (!adapter) {
        return adapter.error();
    }
    // Resolved once, so that the request and the hint name the same ref: for an empty ref the hint
    // reads "Check if the ref main exists and has CI configured".
    const std::string target = refOrMain(ref);
    auto pipeline = (*adapter)->CI().Status(ctx, app.GetOwner(), app.GetRepo(), target);
    if (!pipeline) {
        return wrapFailure(pipeline.error(), "ci status",
                           Sprintf("Check if the ref %s exists and has CI configured", target));
    }
    return pipeline;
}

Result<std::vector<models::Pipeline>> ExecuteCIList(const Context& ctx, app::App& app, int64_t limit) {
    auto adapter = ciAdapter(app, "ci list");
    if (!adapter) {
        return adapter.error();
    }
    models::PipelineListOptions opts;
    opts.Limit = limit;
    auto pipelines = (*adapter)->CI().List(ctx, app.GetOwner(), app.GetRepo(), opts);
    if (!pipelines) {
        return wrapFailure(
            pipelines.error(), "ci list",
            Sprintf("Check if the repository %s/%s exists and has CI configured", app.GetOwner(), app.GetRepo()));
    }
    // The limit was already sent with the request in opts; applying it again here means the result
    // does not depend on how the adapter treats it.
    return atMost(std::move(pipelines), limit);
}

Result<models::Pipeline> ExecuteCIGet(const Context& ctx, app::App& app, int64_t pipelineID) {
    auto adapter = ciAdapter(app, "ci get");
    if (!adapter) {
        return adapter.error();
    }
    auto pipeline = (*adapter)->CI().Get(ctx, app.GetOwner(), app.GetRepo(), pipelineID);
    if (!pipeline) {
        return wrapFailure(pipeline.error(), "ci get", Sprintf("Check if pipeline %d exists", pipelineID));
    }
    return pipeline;
}

Result<models::Pipeline> ExecuteCITrigger(const Context& ctx, app::App& app, const std::string& ref) {
    auto adapter = ciAdapter(app, "ci trigger");
    if (!adapter) {
        return adapter.error();
    }
    const std::string target = refOrMain(ref);
    // Started after the adapter check, so a connection failure returns without any progress being
    // shown. The text uses the resolved target, not the possibly empty ref.
    Progress progress(Sprintf("Triggering pipeline for %s/%s on %s", app.GetOwner(), app.GetRepo(), target), true);
    auto pipeline = (*adapter)->CI().Trigger(ctx, app.GetOwner(), app.GetRepo(), target);
    if (!pipeline) {
        // The progress gets the error as the service gave it, while the caller gets the wrapped
        // one with the command name and hint.
        progress.Fail("Failed to trigger pipeline", pipeline.error());
        return wrapFailure(pipeline.error(), "ci trigger", "Check if the ref exists and you have write access");
    }
    progress.Succeed("Pipeline triggered");
    return pipeline;
}

Error ExecuteCICancel(const Context& ctx, app::App& app, int64_t pipelineID) {
    auto adapter = ciAdapter(app, "ci cancel");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Canceling pipeline %d", pipelineID), true);
    // An Error tests true when it holds a failure, so this branch is the failing path and the
    // empty Error returned at the end means success.
    if (Error err = (*adapter)->CI().Cancel(ctx, app.GetOwner(), app.GetRepo(), pipelineID)) {
        progress.Fail("Failed to cancel pipeline", err);
        return wrapFailure(err, "ci cancel", Sprintf("Check if pipeline %d exists and is running", pipelineID));
    }
    progress.Succeed("Pipeline canceled");
    return {};
}

Result<models::Pipeline> ExecuteCIRetry(const Context& ctx, app::App& app, int64_t pipelineID) {
    auto adapter = ciAdapter(app, "ci retry");
    if (!adapter) {
        return adapter.error();
    }
    Progress progress(Sprintf("Retrying pipeline %d", pipelineID), true);
    // The pipeline handed back is the one the service returns from Retry; no second request looks
    // it up.
    auto pipeline = (*adapter)->CI().Retry(ctx, app.GetOwner(), app.GetRepo(), pipelineID);
    if (!pipeline) {
        progress.Fail("Failed to retry pipeline", pipeline.error());
        return wrapFailure(pipeline.error(), "ci retry", Sprintf("Check if pipeline %d exists and has failed", pipelineID));
    }
    progress.Succeed("Pipeline retry initiated");
    return pipeline;
}

// Takes a job ID, not a pipeline ID, and returns the whole text as one string. No progress is
// shown, as with the other reading operations.
Result<std::string> ExecuteCILogs(const Context& ctx, app::App& app, int64_t jobID) {
    auto adapter = ciAdapter(app, "ci logs");
    if (!adapter) {
        return adapter.error();
    }
    auto logs = (*adapter)->CI().Logs(ctx, app.GetOwner(), app.GetRepo(), jobID);
    if (!logs) {
        return wrapFailure(logs.error(), "ci logs", Sprintf("Check if job %d exists", jobID));
    }
    return logs;
}

// Follows the same path as ExecuteCILogs but calls the service's JobLogs. Both use the label "ci
// logs", so their errors name the same command.
Result<std::string> ExecuteCIJobLogs(const Context& ctx, app::App& app, int64_t jobID) {
    auto adapter = ciAdapter(app, "ci logs");
    if (!adapter) {
        return adapter.error();
    }
    auto logs = (*adapter)->CI().JobLogs(ctx, app.GetOwner(), app.GetRepo(), jobID);
    if (!logs) {
        return wrapFailure(logs.error(), "ci logs", Sprintf("Check if job %d exists", jobID));
    }
    return logs;
}

}  // namespace zil::executor
