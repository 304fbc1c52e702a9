// Lists the issues of one repository through the GitHub adapter, as the issue listing of zil does,
// and prints how many came back. bench/issue_list.sh runs it against the sandbox forge.
//
//   list_issues HOST API_URL OWNER/REPO LIMIT      (token in ZIL_BENCH_TOKEN)
//
// With LIST_ISSUES_TRACE set it writes trace.out: one span per request, for where the time goes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapter/github/adapter.hpp"
#include "util/context.hpp"
#include "util/profiling.hpp"
#include "util/secret.hpp"

int main(int argc, char** argv) {
    using namespace zil;
    if (argc != 5) {
        std::fprintf(stderr, "usage: list_issues HOST API_URL OWNER/REPO LIMIT (token in ZIL_BENCH_TOKEN)\n");
        return 2;
    }
    const char* token = std::getenv("ZIL_BENCH_TOKEN");
    std::string slug = argv[3];
    auto slash = slug.find('/');
    if (token == nullptr || slash == std::string::npos) {
        std::fprintf(stderr, "list_issues: ZIL_BENCH_TOKEN and OWNER/REPO are needed\n");
        return 2;
    }
    auto adapter = adapter::github::New(argv[1], argv[2], Secret(token));
    if (!adapter) {
        std::fprintf(stderr, "list_issues: %s\n", adapter.error().text().c_str());
        return 1;
    }
    const bool trace = std::getenv("LIST_ISSUES_TRACE") != nullptr;
    if (trace) {
        (void)StartProfiling(false, false, false, true);
    }
    models::IssueListOptions opts;
    opts.State = models::IssueStateAll;
    opts.Limit = std::atoll(argv[4]);
    auto issues = (*adapter)->Issue().List(Context::Background(), slug.substr(0, slash), slug.substr(slash + 1), opts);
    if (!issues) {
        std::fprintf(stderr, "list_issues: %s\n", issues.error().text().c_str());
        return 1;
    }
    if (trace) {
        StopProfiling();
    }
    std::printf("%zu\n", issues->size());
    return 0;
}
