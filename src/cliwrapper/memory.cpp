/*
 * Keeps answers about external programs in one small text file, so that later runs need not ask
 * again. Probe lines hold whether a program answered and are tied to its size and modification
 * time; unserved lines hold a program and host pair and expire by the clock. Lookups read the file
 * and search it; updates read it, drop superseded lines, append one and replace the file. The file
 * is left alone until UseMemory turns the memory on, and failures to store are silent.
 */
#include "cliwrapper/memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/config.hpp"

namespace zil::cliwrapper {
namespace {

// Lines of the file: "probe\t<path>\t<size>\t<mtime ns>\t<0|1>" and
// "unserved\t<program>\t<host>\t<until, unix seconds>".
using Line = std::vector<std::string>;

std::atomic<bool> gUse{false};

constexpr size_t kMaxLines = 100;
constexpr std::streamsize kMaxBytes = 64 * 1024;

std::vector<Line> readLines(const std::string& file) {
    std::vector<Line> lines;
    std::ifstream in(file, std::ios::binary);
    // At most 64 KiB is taken; a missing file reads zero bytes and gives an empty list.
    std::string text(kMaxBytes, '\0');
    in.read(text.data(), kMaxBytes);
    text.resize(static_cast<size_t>(in.gcount()));
    std::istringstream rows(text);
    for (std::string row; std::getline(rows, row) && lines.size() < kMaxLines;) {
        Line fields;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            fields.push_back(cell);
        }
        // The field counts are checked here so that callers may use l[4] of a probe line and l[3]
        // of an unserved line without a bounds test. Other lines are dropped and vanish at the
        // next write.
        if ((fields.size() == 5 && fields[0] == "probe") || (fields.size() == 4 && fields[0] == "unserved")) {
            lines.push_back(std::move(fields));
        }
    }
    return lines;
}

// Writes lines to a new file beside file and puts it in place: a reader sees the old file or the
// new one, never half of one.
void writeLines(const std::string& file, const std::vector<Line>& lines) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    std::string text;
    // New lines are appended, so the oldest go first: with 101 lines first is 1 and the line at
    // index 0 is left out.
    const size_t first = lines.size() > kMaxLines ? lines.size() - kMaxLines : 0;
    for (size_t i = first; i < lines.size(); ++i) {
        for (size_t f = 0; f < lines[i].size(); ++f) {
            text += (f ? "\t" : "") + lines[i][f];
        }
        text += '\n';
    }
    // The process ID keeps two processes off the same temporary file, and staying in the same
    // directory lets rename replace the target in one step.
    const std::string temp = file + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // A short write counts as failure, and the old file then stays in place.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || std::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
    }
}

// A value that can stand in a line: no field or line separators.
bool storable(std::string_view v) {
    return !v.empty() && v.find_first_of("\t\n\r") == std::string_view::npos;
}

std::optional<std::pair<std::string, std::string>> identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // Nanoseconds catch a replacement within the same second: 5 s and 7 ns become 5000000007.
    const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    return std::pair{std::to_string(st.st_size), std::to_string(mtime)};
}

long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void UseMemory(bool on) {
    gUse = on;
}

std::string MemoryFile() {
    if (!gUse) {
        return {};
    }
    auto dir = config::DataDir();
    return dir && !dir->empty() ? *dir + "/native-programs" : std::string();
}

std::optional<bool> RememberedProbe(const std::string& path) {
    const std::string file = MemoryFile();
    auto id = identity(path);
    // nullopt means unknown and makes the caller ask, unlike a remembered false.
    if (file.empty() || !id) {
        return std::nullopt;
    }
    for (const auto& l : readLines(file)) {
        if (l[0] == "probe" && l[1] == path && l[2] == id->first && l[3] == id->second) {
            return l[4] == "1";
        }
    }
    return std::nullopt;
}

void RememberProbe(const std::string& path, bool answers) {
    const std::string file = MemoryFile();
    auto id = identity(path);
    if (file.empty() || !id || !storable(path)) {
        return;
    }
    auto lines = readLines(file);
    std::erase_if(lines, [&](const Line& l) { return l[0] == "probe" && l[1] == path; });
    lines.push_back({"probe", path, id->first, id->second, answers ? "1" : "0"});
    writeLines(file, lines);
}

bool RecentlyUnserved(std::string_view program, std::string_view host) {
    const std::string file = MemoryFile();
    if (file.empty()) {
        return false;
    }
    const long long now = nowSeconds();
    for (const auto& l : readLines(file)) {
        if (l[0] == "unserved" && l[1] == program && l[2] == host) {
            // Text that is not a number gives 0, which is in the past, so the answer is false.
            const long long until = std::atoll(l[3].c_str());
            // A time far ahead is no memory of this run's making: asked again.
            return until > now && until - now <= std::chrono::duration_cast<std::chrono::seconds>(kUnservedFor).count();
        }
    }
    return false;
}

void RememberUnserved(std::string_view program, std::string_view host) {
    const std::string file = MemoryFile();
    if (file.empty() || !storable(program) || !storable(host)) {
        return;
    }
    const long long now = nowSeconds();
    auto lines = readLines(file);
    // Removes the old entry for this pair, which the new one replaces, and expired entries of any
    // pair.
    std::erase_if(lines, [&](const Line& l) {
        return l[0] == "unserved" && ((l[1] == program && l[2] == host) || std::atoll(l[3].c_str()) <= now);
    });
    const long long until = now + std::chrono::duration_cast<std::chrono::seconds>(kUnservedFor).count();
    lines.push_back({"unserved", std::string(program), std::string(host), std::to_string(until)});
    writeLines(file, lines);
}

}  // namespace zil::cliwrapper
