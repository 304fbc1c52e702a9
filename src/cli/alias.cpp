/*
 * Expands aliases by matching the first two words joined with a dot and, if that fails, by
 * matching each of them alone. A table value is split at its dot into words, so "pr ls" is looked
 * up as "pr.ls", found as "pr.list" and returned as "pr", "list". Replacements are not looked up
 * again.
 */
#include "cli/alias.hpp"

#include <string_view>
#include <utility>

namespace zil::cli {
namespace {

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"pull-request", "pr"},       {"issues", "issue"},          {"pr.ls", "pr.list"},
    {"pr.show", "pr.view"},       {"issue.ls", "issue.list"},   {"issue.show", "issue.view"},
    {"release.ls", "release.list"}, {"release.show", "release.view"}, {"ci.ls", "ci.list"},
    {"ci.show", "ci.view"},       {"repo.ls", "repo.list"},     {"repo.show", "repo.view"},
    {"auth.add", "auth.login"},   {"auth.rm", "auth.logout"},
};

// The pointer refers into the constant table, so it stays valid; null means no alias.
const std::string_view* lookup(std::string_view key) {
    for (const auto& [k, v] : kAliases) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

void appendWords(std::vector<std::string>& out, std::string_view value) {
    auto dot = value.find('.');
    out.emplace_back(value.substr(0, dot));
    if (dot != std::string_view::npos) {
        out.emplace_back(value.substr(dot + 1));
    }
}

}  // namespace

std::vector<std::string> TranslateCommandAliases(std::vector<std::string> args) {
    if (args.empty()) {
        return args;
    }
    std::vector<std::string> out;
    // One spare slot, since a single word such as "pr.ls" expands to two.
    out.reserve(args.size() + 1);
    if (args.size() >= 2) {
        if (const auto* v = lookup(args[0] + "." + args[1])) {
            appendWords(out, *v);
            out.insert(out.end(), std::make_move_iterator(args.begin() + 2), std::make_move_iterator(args.end()));
            return out;
        }
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // Limited to the first two positions, so a later argument that happens to read "issues" is
        // left alone.
        const std::string_view* v = i < 2 ? lookup(args[i]) : nullptr;
        if (v != nullptr) {
            appendWords(out, *v);
        } else {
            out.push_back(std::move(args[i]));
        }
    }
    return out;
}

}  // namespace zil::cli
