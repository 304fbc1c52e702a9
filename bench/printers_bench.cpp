// Rendering 10,000 pull requests in every output format into a memory buffer, against
// building and dumping the equivalent nlohmann JSON document.
//
// Besides the time, each benchmark reports:
//   bytes      the size of the produced text;
//   peak_x     the peak heap growth during one rendering (the destination buffer included)
//              divided by the size of the produced text.

// The heap accounting below replaces operator new/delete with malloc/free, which GCC's
// pairing check cannot see through once the operators are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "models/models.hpp"
#include "output/csv_printer.hpp"
#include "output/json_printer.hpp"
#include "output/table_printer.hpp"
#include "output/xml_printer.hpp"
#include "output/yaml_printer.hpp"

namespace {

// Heap accounting, switched on only around the one rendering that is measured.
std::atomic<bool> gTracking{false};
// Counts from the start of the tracked stretch, not from program start. Freeing a block that was
// allocated before tracking began subtracts bytes never added, so the value can go below zero and
// has to be signed.
std::atomic<long long> gCurrent{0};
std::atomic<long long> gPeak{0};

// Uses the allocator's real block size rather than the requested one, because noteFree can look up
// only the former; both sides then add and subtract the same number. fetch_add returns the old
// total, so the size is added once more to get the new one: 300 in use plus a block of 100 gives
// now = 400.
void noteAlloc(void* p) {
    if (p != nullptr && gTracking.load(std::memory_order_relaxed)) {
        long long now = gCurrent.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
        long long peak = gPeak.load();
        // A failed exchange loads the current peak into peak, so the loop ends either when now is
        // stored or when another thread has recorded a peak at least as high.
        while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
        }
    }
}

// Has to run before the block is freed, since its size cannot be asked for afterwards.
void noteFree(void* p) {
    if (p != nullptr && gTracking.load(std::memory_order_relaxed)) {
        gCurrent.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    }
}

}  // namespace

void* operator new(size_t size) {
    // malloc(0) may return null, which would be mistaken for running out of memory; asking for one
    // byte avoids that.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    noteAlloc(p);
    return p;
}
void operator delete(void* p) noexcept {
    noteFree(p);
    std::free(p);
}
// The compiler may pick this form when it knows the size. It must do the same accounting as the
// unsized one, or the running total would drift upwards.
void operator delete(void* p, size_t) noexcept {
    noteFree(p);
    std::free(p);
}

namespace {

using namespace zil;
using namespace std::chrono_literals;

constexpr size_t kRecords = 10'000;

// Appends to a string: the memory buffer the printers write into.
class StringSink : public std::streambuf {
public:
    std::string text;

protected:
    // The class sets up no buffer of its own, so blocks of text arrive here and single characters
    // in overflow. Both append to the same string, which keeps the output in order.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text.append(s, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        // eof stands for a call without a character, so nothing is appended for it.
        if (c != traits_type::eof()) {
            text += traits_type::to_char_type(c);
        }
        return c;
    }
};

// Adds whole words until the drawn length is reached, so the result may run past maxLen by part of
// a word: with a length of 8, "fix" is too short and "fix cache" ends at 9. minLen must not exceed
// maxLen.
std::string words(std::mt19937& rng, size_t minLen, size_t maxLen) {
    static const char* kWords[] = {"fix",   "add",    "remove", "update", "parser",  "cache",  "token", "when",
                                   "the",   "config", "error",  "on",     "startup", "handle", "empty", "list",
                                   "retry", "pages",  "for",    "forge",  "review",  "merge",  "docs",  "test"};
    size_t len = std::uniform_int_distribution<size_t>(minLen, maxLen)(rng);
    std::string s;
    while (s.size() < len) {
        if (!s.empty()) {
            s += ' ';
        }
        s += kWords[rng() % std::size(kWords)];
    }
    return s;
}

// The braces are evaluated from left to right, so the random draws come in a fixed order: login,
// id, avatar. substr(3) cuts off "dev", turning dev42 into "Developer 42".
models::User user(std::mt19937& rng) {
    std::string login = "dev" + std::to_string(rng() % 5000);
    return {.ID = static_cast<int64_t>(rng() % 1000000),
            .Login = login,
            .Name = "Developer " + login.substr(3),
            .Email = login + "@example.com",
            .AvatarURL = "https://avatars.example.com/u/" + std::to_string(rng() % 1000000) + "?v=4",
            .URL = "https://github.com/" + login};
}

std::vector<models::PullRequest> makePullRequests() {
    // The fixed seed gives the same records in each run with the same standard library, so sizes
    // and times can be compared. Adding or moving a draw changes all the data that follows it.
    std::mt19937 rng(42);
    const Time now = FromUnix(1709647629);
    models::Milestone milestone{.ID = 9001,
                                .Number = 12,
                                .Title = "v2.4 release",
                                .Description = "Everything for 2.4",
                                .State = "open",
                                .OpenIssues = 14,
                                .ClosedIssues = 31,
                                .DueDate = FromUnix(1712000000),
                                .URL = "https://github.com/acme/widgets/milestone/12"};
    std::vector<models::PullRequest> prs;
    prs.reserve(kRecords);
    for (size_t i = 0; i < kRecords; ++i) {
        models::PullRequest pr;
        pr.ID = 1'700'000'000 + static_cast<int64_t>(i);
        pr.Number = static_cast<int64_t>(i + 1);
        pr.Title = words(rng, 30, 70);
        // Headings and blank lines give each body many line breaks, which the output formats have
        // to escape or quote.
        for (int para = 0; para < 4; ++para) {
            pr.Body += "## " + words(rng, 10, 20) + "\n\n" + words(rng, 60, 160) + "\n\n";
        }
        // The ampersand and angle brackets make the XML printer escape something in each record.
        pr.Body += "- [x] tests & docs <done>\n";
        // The states rotate: record 0 is merged, 1 open, 2 closed, 3 merged again.
        pr.State = i % 3 == 0 ? "merged" : (i % 3 == 1 ? "open" : "closed");
        pr.SourceBranch = "feature/" + words(rng, 8, 20);
        // The generated words are separated by spaces, which a Git branch name cannot contain:
        // "fix cache" becomes feature/fix-cache.
        for (char& c : pr.SourceBranch) {
            c = c == ' ' ? '-' : c;
        }
        pr.TargetBranch = "main";
        pr.Author = user(rng);
        // Every other record has an assignee, so both empty and filled lists are rendered.
        if (i % 2 == 0) {
            pr.Assignees.push_back(user(rng));
        }
        pr.Reviewers = {user(rng)};
        pr.Labels = {{.ID = 1, .Name = "bug", .Color = "d73a4a", .Description = "Something isn't working"},
                     {.ID = 2, .Name = "needs review", .Color = "0e8a16", .Description = "Waiting for a reviewer"},
                     {.ID = 3, .Name = "area/cli", .Color = "1d76db", .Description = "Command-line interface"}};
        pr.Milestone = milestone;
        pr.IsDraft = i % 7 == 0;
        pr.MergeableState = "clean";
        pr.Additions = static_cast<int64_t>(rng() % 2000);
        pr.Deletions = static_cast<int64_t>(rng() % 800);
        pr.ChangedFiles = static_cast<int64_t>(rng() % 40);
        pr.CommitCount = static_cast<int64_t>(rng() % 15 + 1);
        pr.URL = "https://github.com/acme/widgets/pull/" + std::to_string(pr.Number);
        // The remainder is taken on the unsigned random value and becomes signed seconds before
        // the minus sign applies; negating the unsigned value would wrap around. The result lies
        // less than 90 days before now.
        pr.CreatedAt = now.Add(-std::chrono::seconds(rng() % (90 * 86400)));
        pr.UpdatedAt = now.Add(-std::chrono::seconds(rng() % (30 * 86400)));
        if (pr.State == "merged") {
            pr.MergedAt = pr.UpdatedAt;
            pr.ClosedAt = pr.UpdatedAt;
        }
        pr.Platform = "github";
        prs.push_back(std::move(pr));
    }
    return prs;
}

const std::vector<models::PullRequest>& pullRequests() {
    // The first call builds all the records. It must not fall into a timed loop or a tracked
    // rendering, which is why BM_Render calls this function up front.
    static const auto prs = makePullRequests();
    return prs;
}

// The nlohmann document of a value, keys and values as the JSON printer writes them.
template <class T>
nlohmann::ordered_json toNlohmann(const T& value) {
    using models::ValueKind;
    // Goes through the same field descriptions for any record type and calls itself for each
    // member, so nested users, labels and milestones need no code of their own.
    if constexpr (models::IsRecord<T>) {
        nlohmann::ordered_json obj = nlohmann::ordered_json::object();
        models::ForEachField<T>([&](const auto& field) {
            const auto& member = field.get(value);
            if (field.omitEmpty && models::IsEmptyValue(member)) {
                // Leaves only the lambda, so this one field is skipped and the walk goes on with
                // the next.
                return;
            }
            obj[std::string(field.JSONKey())] = toNlohmann(member);
        });
        return obj;
    } else {
        // Evaluated only for values that are not records. The kind is known at compile time, so
        // each instantiation keeps a single branch and the others need not compile for its type.
        constexpr ValueKind kind = models::KindOf<T>();
        if constexpr (kind == ValueKind::Time) {
            return FormatRFC3339Nano(value);
        } else if constexpr (kind == ValueKind::Duration) {
            return value.count();
        } else if constexpr (kind == ValueKind::OptionalTime || kind == ValueKind::OptionalFlag ||
                             kind == ValueKind::NullableRecord) {
            // A default-constructed document is null, which is what an unset value becomes.
            return value ? toNlohmann(*value) : nlohmann::ordered_json();
        } else if constexpr (kind == ValueKind::RecordList || kind == ValueKind::TextList) {
            // Starts as an explicit array, so that an empty list comes out as [] and not as null.
            nlohmann::ordered_json arr = nlohmann::ordered_json::array();
            for (const auto& item : value) {
                arr.push_back(toNlohmann(item));
            }
            return arr;
        } else {
            return value;
        }
    }
}

// The format numbers are shared with the table in main, and sameDocument relies on 0 being the
// baseline and 1 the JSON printer. An unknown number aborts instead of timing an empty rendering.
void render(StringSink& sink, int format) {
    std::ostream out(&sink);
    const auto& prs = pullRequests();
    switch (format) {
        case 0: {
            nlohmann::ordered_json doc = nlohmann::ordered_json::array();
            for (const auto& pr : prs) {
                doc.push_back(toNlohmann(pr));
            }
            // The document tree and the complete text exist side by side here before the text is
            // copied to the sink, and all three count towards the baseline's peak.
            std::string text = doc.dump(2);
            text += '\n';
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            break;
        }
        case 1:
            output::JSONPrinter(out).PrintPRList(prs);
            break;
        case 2:
            output::CSVPrinter(out).PrintPRList(prs);
            break;
        case 3:
            // The clock is fixed at the same instant the records are dated from, so output that
            // depends on the current time does not change between runs.
            output::TablePrinter(out, false, [] { return FromUnix(1709647629); }).PrintPRList(prs);
            break;
        case 4:
            output::YAMLPrinter(out).PrintPRList(prs);
            break;
        case 5:
            output::XMLPrinter(out).PrintPRList(prs);
            break;
        default:
            std::abort();
    }
}

// Peak heap growth during one rendering into a fresh buffer reserved to the output size,
// divided by that size.
double peakRatio(int format, size_t size) {
    // The counters are cleared before tracking goes on, so nothing from an earlier format carries
    // over.
    gCurrent = 0;
    gPeak = 0;
    gTracking = true;
    {
        StringSink sink;
        // Reserving the known size stops the string from growing in steps, when the old and new
        // buffers would both be counted. The destination thus adds about 1 to the ratio: a peak of
        // 15 MB for 10 MB of text gives 1.5.
        sink.text.reserve(size);
        render(sink, format);
    }
    gTracking = false;
    return static_cast<double>(gPeak.load()) / static_cast<double>(size);
}

void BM_Render(benchmark::State& state, int format) {
    pullRequests();
    StringSink sink;
    // An untimed first rendering yields the output size and grows the sink to it. clear() keeps
    // that capacity, so the timed renderings append without reallocating.
    render(sink, format);
    const size_t size = sink.text.size();
    for (auto _ : state) {
        sink.text.clear();
        render(sink, format);
        benchmark::DoNotOptimize(sink.text.data());
        // Makes the compiler treat the written text as observed, so it cannot drop the writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["bytes"] = static_cast<double>(size);
    // Measured after the loop, because tracking adds atomic operations to each allocation and
    // would distort the times.
    state.counters["peak_x"] = peakRatio(format, size);
}

// The JSON printer writes the document the baseline builds.
bool sameDocument() {
    StringSink ours, theirs;
    render(theirs, 0);
    render(ours, 1);
    // Comparing parsed documents ignores differences in whitespace and escaping, but the order of
    // keys still counts with ordered_json.
    return nlohmann::ordered_json::parse(ours.text) == nlohmann::ordered_json::parse(theirs.text);
}

// The console report, followed by each format's speed relative to the baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // The adjusted times are per iteration in the benchmark's own unit. Dividing them
            // later is valid because main registers every format in milliseconds.
            times_.push_back({run.benchmark_name(), run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()});
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Tests for a prefix because the reported name carries a suffix for the minimum time. If a
        // filter leaves the baseline out, there is nothing to compare with and the table is
        // omitted.
        if (times_.empty() || times_.front().name.rfind("nlohmann", 0) != 0) {
            return;
        }
        const Times& base = times_.front();
        std::printf("\nspeed relative to the nlohmann baseline (higher is faster):\n");
        std::printf("  %-34s %10s %10s\n", "", "wall time", "CPU time");
        for (const Times& t : times_) {
            // Baseline time over own time: 200 ms against 50 ms prints 4.00x, and the baseline
            // itself prints 1.00x.
            std::printf("  %-34s %9.2fx %9.2fx\n", t.name.c_str(), base.real / t.real, base.cpu / t.cpu);
        }
    }

private:
    struct Times {
        std::string name;
        double real, cpu;
    };
    std::vector<Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Comes before any timing, since the ratios mean little if the two sides produce different
    // documents.
    if (!sameDocument()) {
        std::fprintf(stderr, "the JSON printer and the baseline disagree\n");
        return 1;
    }
    // The baseline has to stay first: benchmarks run in the order registered, and the reporter
    // takes its first entry as the base.
    const std::pair<const char*, int> formats[] = {
        {"nlohmann_baseline", 0}, {"json", 1}, {"csv", 2}, {"table", 3}, {"yaml", 4}, {"xml", 5}};
    for (const auto& [name, format] : formats) {
        benchmark::RegisterBenchmark(name, BM_Render, format)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
