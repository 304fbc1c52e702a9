/*
 * Checks what progress bars write in their two modes, and how a Reader feeds byte counts into a
 * bar. Output is captured in a string, or in a pipe for one case, and compared with the expected
 * lines or terminal control sequences. Plain mode appends a line per change of the count; terminal
 * mode redraws one line, limits how often it does so and clears it at the end. In both modes a
 * finished bar stays silent.
 */
#include "progress/progress_bar.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "progress/reader.hpp"

namespace zil::progress {
namespace {

using namespace std::chrono_literals;

// IsTTY is left unset, which selects the line-by-line output. The bar writes into out on later
// calls, so the string must outlive it.
std::unique_ptr<ProgressBar> plain(std::string& out, std::string description, int64_t max) {
    return NewProgressBar({.Max = max, .Description = std::move(description), .Writer = StringWriter(out)});
}

TEST(PlainTextReporter, WritesOneLinePerChange) {
    struct Case {
        const char* name;
        int64_t max;
        std::function<void(ProgressBar&)> run;
        std::string want;
    };
    // A total of zero or less means unknown and drops the percentage. With a total, the share has
    // one decimal: 1 of 3 gives 33.3%. Add takes negative steps, so 4 then -1 reports 3/10, and
    // SetTotal and SetDescription show up only with the next count.
    const Case cases[] = {
        {"known total", 200, [](ProgressBar& b) { b.Add(50); }, "Files: 50/200 (25.0%)\n"},
        {"unknown total", 0, [](ProgressBar& b) { b.Add(7); }, "Files: 7 processed\n"},
        {"negative total is unknown", -1, [](ProgressBar& b) { b.Add(3); }, "Files: 3 processed\n"},
        {"one decimal", 3, [](ProgressBar& b) { b.Add(1); }, "Files: 1/3 (33.3%)\n"},
        {"adds accumulate", 10,
         [](ProgressBar& b) {
             b.Add(4);
             b.Add(-1);
         },
         "Files: 4/10 (40.0%)\nFiles: 3/10 (30.0%)\n"},
        {"set current", 8,
         [](ProgressBar& b) {
             b.Add(2);
             b.SetCurrent(6);
         },
         "Files: 2/8 (25.0%)\nFiles: 6/8 (75.0%)\n"},
        {"total and description change silently", 0,
         [](ProgressBar& b) {
             b.SetTotal(4);
             b.SetDescription("Dirs");
             b.Add(1);
         },
         "Dirs: 1/4 (25.0%)\n"},
        {"finish", 5,
         [](ProgressBar& b) {
             b.Add(5);
             b.Finish();
         },
         "Files: 5/5 (100.0%)\nFiles: Complete\n"},
        {"nothing after finish", 5,
         [](ProgressBar& b) {
             b.Finish();
             b.Add(1);
             b.SetCurrent(2);
             b.Finish();
         },
         "Files: Complete\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        auto bar = plain(out, "Files", c.max);
        c.run(*bar);
        EXPECT_EQ(out, c.want);
    }
}

// Counting and writing must act as one step: if two threads could report the same count, the set
// would hold fewer entries than lines. Four threads with 250 adds each give 1000 distinct lines,
// plus the one from Finish.
TEST(PlainTextReporter, ConcurrentAddsWriteWholeLinesOnce) {
    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::string out;
    auto bar = plain(out, "n", kThreads * kEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                bar->Add(1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    bar->Finish();

    std::istringstream lines(out);
    std::string line;
    std::set<std::string> seen;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        seen.insert(line);
    }
    EXPECT_EQ(count, kThreads * kEach + 1);
    EXPECT_EQ(seen.size(), static_cast<size_t>(count));
    EXPECT_TRUE(seen.count("n: 1/1000 (0.1%)"));
    EXPECT_TRUE(seen.count("n: 1000/1000 (100.0%)"));
    EXPECT_TRUE(seen.count("n: Complete"));
}

// Counts how often the bar redrew the line.
int draws(const std::string& out) {
    int n = 0;
    // The sequence returns to the first column and erases the line. Finish writes it too, so
    // redraws are counted before finishing.
    for (size_t pos = out.find("\r\033[K"); pos != std::string::npos; pos = out.find("\r\033[K", pos + 1)) {
        ++n;
    }
    return n;
}

TEST(TerminalProgressBar, ThrottlesRedrawsAndEndsWithClearedLineAndLineFeed) {
    std::string out;
    auto bar = NewProgressBar({.Max = 100,
                               .Description = "Copy",
                               .ShowCounters = true,
                               .ThrottleDuration = 1h,
                               .Writer = StringWriter(out),
                               .IsTTY = true});
    // With a throttle of one hour just the first change is drawn, so the line still shows 10/100
    // although the count has moved on to 30.
    bar->Add(10);
    bar->Add(10);
    bar->SetCurrent(30);
    EXPECT_EQ(draws(out), 1);
    EXPECT_NE(out.find("Copy  10% ["), std::string::npos) << out;
    EXPECT_NE(out.find("(10/100)"), std::string::npos) << out;
    bar->Finish();
    EXPECT_EQ(out.substr(out.size() - 5), "\r\033[K\n");
    const std::string done = out;
    bar->Finish();
    bar->Add(5);
    EXPECT_EQ(out, done);
}

TEST(TerminalProgressBar, ReachingTheTotalFinishesOnce) {
    std::string out;
    auto bar = NewProgressBar({.Max = 4, .Description = "x", .Writer = StringWriter(out), .IsTTY = true});
    bar->Add(2);
    // The second step brings the count to 4 of 4, which finishes the bar by itself; the later
    // Finish must add nothing.
    bar->Add(2);
    EXPECT_EQ(out.substr(out.size() - 5), "\r\033[K\n");
    const std::string done = out;
    bar->Finish();
    EXPECT_EQ(out, done);
}

TEST(TerminalProgressBar, ShowTimeDrawsTheEmptyBarAtOnce) {
    std::string out;
    auto bar =
        NewProgressBar({.Max = 10, .Description = "t", .ShowTime = true, .Writer = StringWriter(out), .IsTTY = true});
    // No Add has run yet, so this one draw comes from construction.
    EXPECT_EQ(draws(out), 1);
    EXPECT_NE(out.find("t   0% ["), std::string::npos) << out;
}

TEST(DownloadProgressBar, IsPlainTextUnlessTheWriterIsACharacterDevice) {
    // A string and a pipe are not character devices: plain lines.
    std::string out;
    auto bar = NewDownloadProgressBar("Downloading a.zip", 1024, StringWriter(out));
    bar->Add(512);
    bar->Finish();
    EXPECT_EQ(out, "Downloading a.zip: 512/1024 (50.0%)\nDownloading a.zip: Complete\n");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto piped = NewDownloadProgressBar("d", 0, FileWriter(fds[1]));
    piped->Add(3);
    // Closing the write end first lets read return end of file, instead of blocking, if the bar
    // wrote nothing.
    close(fds[1]);
    char buf[64] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "d: 3 processed\n");
}

TEST(Reader, CountsBytesReadAndPassesResultsThrough) {
    std::string out;
    auto bar = plain(out, "r", 10);
    // The three results stand for data, a clean end and a failure that still delivered bytes. The
    // empty read adds no line, while the 2 bytes that came with the error count, taking the bar
    // from 4 to 6.
    std::vector<ReadResult> script = {{4, {}}, {0, {}}, {2, NewError("cut")}};
    size_t next = 0;
    Reader reader(
        [&](std::span<char> buf) {
            EXPECT_EQ(buf.size(), 8u);
            return script.at(next++);
        },
        *bar);
    char buf[8];
    EXPECT_EQ(reader.Read(buf).n, 4u);
    auto end = reader.Read(buf);
    EXPECT_EQ(end.n, 0u);
    EXPECT_FALSE(end.err);
    auto failed = reader.Read(buf);
    EXPECT_EQ(failed.n, 2u);
    EXPECT_EQ(failed.err.text(), "cut");
    EXPECT_EQ(out, "r: 4/10 (40.0%)\nr: 6/10 (60.0%)\n");
}

}  // namespace
}  // namespace zil::progress
