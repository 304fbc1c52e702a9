// Decoding one page of 100 GitHub issues (about 3.6 KB each, compact as GitHub sends them) into
// records with the GitHub adapter's wire declarations, against nlohmann's parse of the same page
// into a document (what the adapter did before, without even converting).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapter/github/convert.hpp"
#include "wire/document.hpp"

namespace {

using nlohmann::ordered_json;

// Both id and login are worked into the derived values: user("alice", 101) gets the avatar path
// /u/101?v=4 and an API address ending in /users/alice. The URL templates in braces are plain text
// and are not expanded.
ordered_json user(const std::string& login, int64_t id) {
    const std::string api = "https://api.github.com/users/" + login;
    return ordered_json{{"login", login},
                        {"id", id},
                        {"node_id", "MDQ6VXNlcjE=" + std::to_string(id)},
                        {"avatar_url", "https://avatars.githubusercontent.com/u/" + std::to_string(id) + "?v=4"},
                        {"gravatar_id", ""},
                        {"url", api},
                        {"html_url", "https://github.com/" + login},
                        {"followers_url", api + "/followers"},
                        {"following_url", api + "/following{/other_user}"},
                        {"gists_url", api + "/gists{/gist_id}"},
                        {"starred_url", api + "/starred{/owner}{/repo}"},
                        {"subscriptions_url", api + "/subscriptions"},
                        {"organizations_url", api + "/orgs"},
                        {"repos_url", api + "/repos"},
                        {"events_url", api + "/events{/privacy}"},
                        {"received_events_url", api + "/received_events"},
                        {"type", "User"},
                        {"site_admin", false}};
}

// A page shaped like GitHub's answer to GET /repos/{owner}/{repo}/issues?per_page=100.
std::string issuePage() {
    const std::string repo = "https://api.github.com/repos/octo-org/looking-glass";
    ordered_json page = ordered_json::array();
    // Counting down puts the highest number first, as in a newest-first listing. The 100 rounds
    // must match the count that the wire benchmark checks after decoding.
    for (int n = 100; n >= 1; --n) {
        const std::string api = repo + "/issues/" + std::to_string(n);
        ordered_json labels = ordered_json::array();
        // Multiples of 3 keep an empty label array, so 33 issues have no label and 67 have one. Id
        // and name vary separately: issue 100 gets id 1000 with "enhancement", issue 95 the same
        // id with "bug".
        if (n % 3 != 0) {
            labels.push_back(ordered_json{{"id", 1000 + n % 5},
                                          {"node_id", "LA_kwDOAbc" + std::to_string(n % 5)},
                                          {"url", repo + "/labels/bug"},
                                          {"name", n % 2 ? "bug" : "enhancement"},
                                          {"color", "d73a4a"},
                                          {"default", true},
                                          {"description", "Something isn't working"}});
        }
        // State, closing time and state reason all hang on n % 4 == 3 and must change together:
        // issue 99 is closed with a time and "completed", issue 100 is open with null in both
        // places. That closes 25 of the 100. The explicit ordered_json in those choices gives both
        // branches one type, which the conditional operator needs. The largest id, 2000000100,
        // still fits a 32-bit int.
        ordered_json issue{
            {"url", api},
            {"repository_url", repo},
            {"labels_url", api + "/labels{/name}"},
            {"comments_url", api + "/comments"},
            {"events_url", api + "/events"},
            {"html_url", "https://github.com/octo-org/looking-glass/issues/" + std::to_string(n)},
            {"id", 2000000000 + n},
            {"node_id", "I_kwDOAbcDef5" + std::to_string(n)},
            {"number", n},
            {"title", "Fix pagination of long lists with large repositories (case " + std::to_string(n) + ")"},
            {"user", user(n % 2 ? "alice" : "bob", 100 + n % 2)},
            {"labels", labels},
            {"state", n % 4 == 3 ? "closed" : "open"},
            {"locked", false},
            {"assignee", nullptr},
            {"assignees", ordered_json::array()},
            {"milestone", nullptr},
            {"comments", n % 7},
            {"created_at", "2024-03-10T15:00:00Z"},
            {"updated_at", "2024-03-11T09:30:00Z"},
            {"closed_at", n % 4 == 3 ? ordered_json("2024-03-12T10:00:00Z") : ordered_json(nullptr)},
            {"author_association", "MEMBER"},
            {"active_lock_reason", nullptr},
            {"body", "Steps to reproduce:\n\n1. Run the command\n2. Look at the output\n\nExpected: it works.\n"
                     "Seen: it does not. The listing stops after the first page when the repository has more "
                     "than a hundred issues, and the total shown is wrong."},
            {"closed_by", nullptr},
            {"reactions", ordered_json{{"url", api + "/reactions"}, {"total_count", 0}, {"+1", 0}, {"-1", 0},
                                       {"laugh", 0}, {"hooray", 0}, {"confused", 0}, {"heart", 0}, {"rocket", 0},
                                       {"eyes", 0}}},
            {"timeline_url", api + "/timeline"},
            {"performed_via_github_app", nullptr},
            {"state_reason", n % 4 == 3 ? ordered_json("completed") : ordered_json(nullptr)}};
        page.push_back(issue);
    }
    // Without an indent argument dump writes no extra whitespace, which gives the compact form.
    return page.dump();
}

const std::string& page() {
    // Built on the first call and then shared, so both benchmarks decode identical bytes and
    // neither pays for building them inside its loop.
    static const std::string p = issuePage();
    return p;
}

void BM_WireDecodeIssuePage(benchmark::State& state) {
    // Lives outside the loop and is handed to each decode, so its construction is not part of the
    // time.
    zil::wire::Document doc;
    std::string body = page();
    // Leaves at least 64 bytes of capacity behind the text without changing its size, so
    // page_bytes and the throughput still count the text alone. This is why the benchmark takes
    // its own copy of the shared constant page. Doing it here keeps a possible reallocation out of
    // the loop.
    body.reserve(body.size() + 64);
    for (auto _ : state) {
        // A new vector each time, so its growth is measured and the count below starts from zero.
        std::vector<zil::models::Issue> issues;
        auto err = zil::wire::DecodeList(doc, body, zil::adapter::github::records::kIssue, "",
                                         [&](zil::models::Issue& i) {
                                             // Moves the record out of the decoder's hands, so
                                             // that its strings are not copied a second time.
                                             issues.push_back(std::move(i));
                                             return true;
                                         });
        // A page that decodes only in part would look fast, so any count other than 100 ends the
        // benchmark as an error.
        if (err || issues.size() != 100) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(issues);
    }
    // Set after the loop, when iterations() holds the final count; the library turns the total
    // into bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["page_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_WireDecodeIssuePage);

void BM_NlohmannParseIssuePage(benchmark::State& state) {
    const std::string& body = page();
    for (auto _ : state) {
        // The document is destroyed at the end of each iteration, so freeing its nodes is timed
        // along with the parse.
        auto j = nlohmann::json::parse(body);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannParseIssuePage);

}  // namespace

BENCHMARK_MAIN();
