// Forge answers through each adapter's wire declarations, as the adapters decode them: the first
// byte picks the forge (GitHub, GitLab, Gitea, Bitbucket, Forgejo), the second the record and
// whether the answer is read as one object or as a list (bare, or under the key a forge wraps its
// lists in); the rest is the answer's body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapter/bitbucket/client.hpp"
#include "adapter/bitbucket/convert.hpp"
#include "adapter/gitea/convert.hpp"
#include "adapter/github/convert.hpp"
#include "adapter/gitlab/convert.hpp"
#include "wire/document.hpp"

namespace {

using namespace zil;

constexpr std::string_view kListKeys[] = {"", "values", "workflow_runs", "jobs", "items"};

template <class T, size_t N>
void decode(const wire::Record<T, N>& rec, uint8_t how, std::string_view json) {
    wire::Document doc;
    std::string body(json);
    if ((how & 1) == 0) {
        T out{};
        (void)wire::DecodeObject(doc, body, rec, out);
        return;
    }
    size_t taken = 0;
    std::string_view key = kListKeys[(how >> 1) % std::size(kListKeys)];
    (void)wire::DecodeList(doc, body, rec, key, [&](T&) { return ++taken < 1000; });
    // The Document is reused across the pages of a listing: a second page through the same one.
    body.assign(json);
    (void)wire::DecodeList(doc, body, rec, key, [&](T&) { return true; });
}

// Calls f with the declaration numbered pick among those given, wrapping around.
template <class F, class... Recs>
void pickRecord(uint8_t pick, F&& f, const Recs&... recs) {
    size_t i = 0;
    const size_t want = pick % sizeof...(Recs);
    ((i++ == want ? f(recs) : void()), ...);
}

void github(uint8_t pick, uint8_t how, std::string_view json) {
    namespace r = adapter::github::records;
    pickRecord(
        pick, [&](const auto& rec) { decode(rec, how, json); }, r::kUser, r::kLabel, r::kMilestone, r::kIssue,
        r::kPullRequest, r::kPRHead, r::kComment, r::kRepository, r::kWorkflowRun, r::kWorkflowJob, r::kOrganization,
        r::kSSHKey, r::kGist, r::kRelease);
}

void gitlab(uint8_t pick, uint8_t how, std::string_view json) {
    namespace r = adapter::gitlab::records;
    pickRecord(
        pick, [&](const auto& rec) { decode(rec, how, json); }, r::kUser, r::kMe, r::kLabel, r::kMilestone, r::kIssue,
        r::kMergeRequest, r::kNote, r::kProject, r::kPipeline, r::kPipelineInfo, r::kJob, r::kRelease, r::kSnippet,
        r::kGroup, r::kSSHKey);
}

template <adapter::gitea::Forge F>
void gitea(uint8_t pick, uint8_t how, std::string_view json) {
    namespace r = adapter::gitea::records;
    pickRecord(
        pick, [&](const auto& rec) { decode(rec, how, json); }, r::kUser, r::kLabel, r::kMilestone<F>,
        r::kPullRequest<F>, r::kIssue<F>, r::kComment, r::kRepository<F>, r::kActionRun<F>, r::kCommitStatus<F>,
        r::kRelease<F>, r::kOrganization<F>, r::kSSHKey, r::kPushMirror<F>, r::kCommitAuthor);
}

void bitbucket(uint8_t pick, uint8_t how, std::string_view json) {
    namespace r = adapter::bitbucket::records;
    // Bitbucket names its next page inside the body, read before the values are decoded.
    (void)adapter::bitbucket::NextLink(json);
    pickRecord(
        pick, [&](const auto& rec) { decode(rec, how, json); }, r::kUser, r::kSelfUser, r::kMember, r::kPullRequest,
        r::kIssue, r::kRepository, r::kPipeline, r::kStep, r::kComment, r::kSnippet, r::kSSHKey, r::kWorkspace,
        r::kCommit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t forge = data[0];
    const uint8_t pick = data[1] >> 4;
    const uint8_t how = data[1] & 0x0f;
    std::string_view json(reinterpret_cast<const char*>(data) + 2, size - 2);
    switch (forge % 5) {
        case 0:
            github(pick, how, json);
            break;
        case 1:
            gitlab(pick, how, json);
            break;
        case 2:
            gitea<adapter::gitea::Forge::Gitea>(pick, how, json);
            break;
        case 3:
            bitbucket(pick, how, json);
            break;
        default:
            gitea<adapter::gitea::Forge::Forgejo>(pick, how, json);
            break;
    }
    return 0;
}
