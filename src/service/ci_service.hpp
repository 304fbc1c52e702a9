#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/options.hpp"
#include "models/pipeline.hpp"
#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::service {

// CI pipelines (GitHub workflow runs, GitLab pipelines, Gitea/Forgejo action runs, Bitbucket
// pipelines). Pipeline ids are the forge's numeric ids.
class CIService {
public:
    virtual ~CIService() = default;

    // Cancels pipeline pipelineID.
    virtual Error Cancel(const Context& ctx, std::string_view owner, std::string_view repo, int64_t pipelineID) = 0;
    // Pipeline pipelineID with its jobs.
    virtual Result<models::Pipeline> Get(const Context& ctx, std::string_view owner, std::string_view repo,
                                         int64_t pipelineID) = 0;
    // The pipelines matching opts.
    virtual Result<std::vector<models::Pipeline>> List(const Context& ctx, std::string_view owner,
                                                       std::string_view repo,
                                                       const models::PipelineListOptions& opts) = 0;
    // The log text of job jobID (GitHub: of every job and step of workflow run jobID, each
    // headed by its file name in the forge's log archive).
    virtual Result<std::string> Logs(const Context& ctx, std::string_view owner, std::string_view repo,
                                     int64_t jobID) = 0;
    // The log text of one job of a pipeline (as listed in Pipeline::Jobs by Get).
    virtual Result<std::string> JobLogs(const Context& ctx, std::string_view owner, std::string_view repo,
                                        int64_t jobID) = 0;
    // Runs pipeline pipelineID again; returns it as the forge reports it after the retry.
    virtual Result<models::Pipeline> Retry(const Context& ctx, std::string_view owner, std::string_view repo,
                                           int64_t pipelineID) = 0;
    // The newest pipeline for branch ref.
    virtual Result<models::Pipeline> Status(const Context& ctx, std::string_view owner, std::string_view repo,
                                            std::string_view ref) = 0;
    // Starts a pipeline on ref; returns it.
    virtual Result<models::Pipeline> Trigger(const Context& ctx, std::string_view owner, std::string_view repo,
                                             std::string_view ref) = 0;
};

}  // namespace zil::service
