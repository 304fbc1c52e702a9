/*
 * Converts timestamps and CI status words from the API into domain values. The record declarations
 * in convert.hpp use the time parsers as field converters, and their finishing steps call the
 * status functions.
 */
#include "adapter/gitea/convert.hpp"

namespace zil::adapter::gitea {

std::optional<Time> parseTime(std::string_view text) {
    auto t = ParseRFC3339(text);
    // A zero instant counts as missing, so a merge or due date sent that way does not look set.
    if (!t || t->IsZero()) {
        return std::nullopt;
    }
    return *t;
}

std::optional<Time> parseTimeOrZero(std::string_view text) {
    auto t = ParseRFC3339(text);
    if (!t) {
        return std::nullopt;
    }
    return *t;
}

// An unrecognised conclusion is no verdict but falls through to the status: "in_progress" with an
// empty conclusion is running, "completed" with "neutral" ends as pending.
models::CIStatus actionRunStatus(std::string_view status, std::string_view conclusion) {
    if (conclusion == "failure") {
        return models::CIStatusFailure;
    }
    if (conclusion == "skipped") {
        return models::CIStatusSkipped;
    }
    if (conclusion == "success") {
        return models::CIStatusSuccess;
    }
    if (conclusion == "cancelled") {
        return models::CIStatusCanceled;
    }
    if (status == "in_progress" || status == "running") {
        return models::CIStatusRunning;
    }
    if (status == "failure") {
        return models::CIStatusFailure;
    }
    if (status == "success") {
        return models::CIStatusSuccess;
    }
    return models::CIStatusPending;
}

models::CIStatus commitStatusState(std::string_view state) {
    if (state == "success") {
        return models::CIStatusSuccess;
    }
    if (state == "failure" || state == "error" || state == "warning") {
        return models::CIStatusFailure;
    }
    return models::CIStatusPending;
}

}  // namespace zil::adapter::gitea
