/*
 * Writes and recognises the credential.helper values that make Git call this program. HelperValue
 * embeds the executable path through ShellQuote, and HelperExecutablePath undoes that quoting to
 * get the path back, so the two must change together. The predicates classify values and paths by
 * their text alone and never touch the file system. CurrentExecutablePath asks the system for the
 * running program's path.
 */
#include "gitcred/helper_value.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/format.hpp"

namespace zil::gitcred {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

// A single quote cannot be escaped inside single quotes, so the quoted part is closed, the quote
// added in double quotes and a new part opened: it's becomes 'it'"'"'s'.
std::string ShellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\"'\"'";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

// Git hands a value starting with '!' to the shell with the operation appended, so the closing "f"
// becomes "f get" and $1 is "get". If $1 is empty, $0 is used in its place. The text before the
// path must stay free of single quotes, because HelperExecutablePath starts at the first one.
std::string HelperValue(std::string_view executablePath) {
    return "!f() { op=\"$1\"; if [ -z \"$op\" ]; then op=\"$0\"; fi; " + ShellQuote(executablePath) +
           " auth git-credential \"$op\"; }; f";
}

// Both texts may stand anywhere in the value, so the check does not depend on the path or its
// quoting.
bool IsZilHelper(std::string_view value) {
    auto v = trim(value);
    return v.find("zil") != std::string_view::npos && v.find("auth git-credential") != std::string_view::npos;
}

bool IsIncompatibleHelper(std::string_view value, bool onMacOS) {
    if (onMacOS) {
        return false;
    }
    // The whole first word must match: "osxkeychain --x" does, "/usr/bin/osxkeychain" does not.
    auto v = trim(value);
    size_t end = 0;
    while (end < v.size() && !isSpace(v[end])) {
        ++end;
    }
    return v.substr(0, end) == "osxkeychain";
}

bool IsTestBinaryPath(std::string_view path) {
    auto slash = path.rfind('/');
    auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // gtest binaries of this project are named <module>_test; other toolchains use .test.
    return base.ends_with("_test") || base.ends_with(".test");
}

std::optional<std::string> HelperExecutablePath(std::string_view value) {
    auto start = value.find('\'');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // Read one shell word: single-quoted parts are literal, double-quoted parts and bare text
    // take a backslash as an escape of the next character; an unquoted blank ends the word.
    std::string word;
    size_t i = start;
    // Adjacent parts join into one word: '/opt/it'"'"'s/zil' adds /opt/it, then the quote, then
    // s/zil, and gives /opt/it's/zil.
    while (i < value.size() && !isSpace(value[i])) {
        char c = value[i];
        if (c == '\'') {
            auto close = value.find('\'', i + 1);
            if (close == std::string_view::npos) {
                // Without a closing quote the rest of the value is taken as it stands.
                word.append(value.substr(i + 1));
                break;
            }
            word.append(value.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            while (i < value.size() && value[i] != '"') {
                if (value[i] == '\\' && i + 1 < value.size()) {
                    ++i;
                }
                word += value[i++];
            }
            // Steps over the closing quote; if there was none, i passes the end and the outer loop
            // stops.
            ++i;
        } else if (c == '\\' && i + 1 < value.size()) {
            word += value[i + 1];
            i += 2;
        } else {
            word += c;
            ++i;
        }
    }
    return word;
}

std::string CollapseSpace(std::string_view value) {
    std::string out;
    bool pending = false;
    for (char c : trim(value)) {
        if (isSpace(c)) {
            // The blank is written only once another character follows, so a run gives one: "a \t
            // b" becomes "a b".
            pending = true;
            continue;
        }
        if (pending) {
            out += ' ';
            pending = false;
        }
        out += c;
    }
    return out;
}

Result<std::string> CurrentExecutablePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) {
        return Errorf("readlink /proc/self/exe: %s", std::strerror(errno));
    }
    // readlink adds no terminator, so the length has to come from its return value.
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace zil::gitcred
