/*
 * Reads a narrow subset of YAML, nested block mappings with one-line scalars, and leaves
 * everything else to yaml-cpp. Reader takes the text line by line and gives up on the first line
 * outside the subset, so a caller gets the whole tree or nullopt, never a part. Mappings sit in
 * one flat vector and refer to nested ones by index, with the root at 0. LoadYAML tries this
 * reader first and parses the whole text again with yaml-cpp when it declines.
 */
#include "config/block_yaml.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zil::config {
namespace {

using Value = BlockYAML::Value;
using Mapping = BlockYAML::Mapping;

// Characters that give a plain scalar's first character another meaning.
bool isIndicator(char c) {
    // strchr also finds the terminating NUL, so '\0' has to be excluded first.
    return c != '\0' && std::strchr("-?:,[]{}#&*!|>'\"%@`", c) != nullptr;
}

// Meant for unquoted text only: a quoted "null" stays a string.
bool isNullWord(std::string_view s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

// Reads a one-line quoted scalar at the start of s (which begins with its quote) into out and
// returns the length taken, or 0 when it is not one this reader takes.
size_t quoted(std::string_view s, std::string& out) {
    // s must not be empty. The length returned includes both quotes, so 0 is free to mean failure:
    // 'it''s' yields it's and returns 7.
    const char q = s[0];
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        if (q == '"' && s[i] == '\\') {
            return 0;  // escapes: left to yaml-cpp
        }
        if (s[i] != q) {
            out += s[i];
            continue;
        }
        if (q == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
            out += '\'';
            ++i;
            continue;
        }
        return i + 1;
    }
    return 0;  // no closing quote on this line
}

// After a quoted scalar only spaces and a comment may follow.
bool onlyComment(std::string_view rest) {
    if (rest.empty()) {
        return true;
    }
    // A '#' right after the closing quote does not start a comment, so such a line is declined.
    if (rest[0] != ' ') {
        return false;
    }
    rest = rest.substr(rest.find_first_not_of(' ') == std::string_view::npos ? rest.size()
                                                                             : rest.find_first_not_of(' '));
    return rest.empty() || rest[0] == '#';
}

// Serves one text per object, since read moves maps_ out. The indents of the mappings in open_
// grow strictly from the root to the innermost.
class Reader {
public:
    std::optional<BlockYAML> read(std::string_view text) {
        while (!text.empty()) {
            if (!readLine(TakeLine(text))) {
                return std::nullopt;
            }
        }
        pending_ = false;  // a last key without a value holds null
        return BlockYAML{std::move(maps_)};
    }

private:
    bool readLine(std::string_view line) {
        for (char c : line) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
                return false;  // tabs, control characters and non-ASCII text: yaml-cpp's own rules apply
            }
        }
        const size_t indent = line.find_first_not_of(' ');
        // Returns before pending_ is touched, so blank and comment lines may stand between a key
        // and its nested mapping.
        if (indent == std::string_view::npos || line[indent] == '#') {
            return true;  // blank or comment
        }
        std::string_view body = line.substr(indent);
        if (body.substr(0, 3) == "---" || body.substr(0, 3) == "...") {
            return false;
        }

        // The first entry sets the root's indent, which need not be 0.
        if (maps_.empty()) {
            maps_.push_back(Mapping{indent, {}});
            open_.push_back(0);
        } else if (pending_) {
            // Only the next entry line decides what a key without a value holds: a deeper one
            // opens its nested mapping, any other leaves it null.
            pending_ = false;
            if (indent > maps_[open_.back()].indent) {
                // The nested mapping of the key on the line before.
                maps_[open_.back()].entries.back().second = Value{Value::Map, {}, maps_.size()};
                // The size before push_back is the index of the new mapping. Indices stay valid
                // when maps_ reallocates, where pointers would not.
                open_.push_back(maps_.size());
                maps_.push_back(Mapping{indent, {}});
            }
        }
        // Closes the deeper mappings, after which the indent must match exactly. With 0, 2 and 4
        // open, a line at 2 closes 4 and continues there; a line at 3 also closes 4 but is then
        // declined. A deeper line after a key that has a value, such as a continued scalar, is
        // declined too.
        while (!open_.empty() && maps_[open_.back()].indent > indent) {
            open_.pop_back();
        }
        if (open_.empty() || maps_[open_.back()].indent != indent) {
            return false;
        }
        return readEntry(maps_[open_.back()], body);
    }

    // Adds one "key: value" line to the mapping. body starts with a non-space character, and no
    // mapping may be added to maps_ here, as into refers to an element of it.
    bool readEntry(Mapping& into, std::string_view body) {
        std::string key;
        std::string_view rest;
        if (body[0] == '"' || body[0] == '\'') {
            size_t n = quoted(body, key);
            if (n == 0) {
                return false;
            }
            rest = body.substr(n);
            size_t colon = rest.find_first_not_of(' ');
            if (colon == std::string_view::npos || rest[colon] != ':') {
                return false;
            }
            rest = rest.substr(colon);
        } else {
            if (isIndicator(body[0])) {
                return false;
            }
            size_t sep = std::string_view::npos;
            for (size_t i = 0; i < body.size(); ++i) {
                // i is at least 1 here, because isIndicator has already turned away a leading '#'.
                if (body[i] == '#' && body[i - 1] == ' ') {
                    return false;
                }
                // A colon ends the key only before a space or the line end, so "git.example:8443:
                // x" has the key "git.example:8443".
                if (body[i] == ':' && (i + 1 == body.size() || body[i + 1] == ' ')) {
                    sep = i;
                    break;
                }
            }
            if (sep == std::string_view::npos) {
                return false;
            }
            key = std::string(trimRight(body.substr(0, sep)));
            if (isNullWord(key) || key == "<<") {
                return false;
            }
            rest = body.substr(sep);
        }
        rest.remove_prefix(1);  // the ':'
        // Only a quoted key can get here without the space, as in "a":1; the search for a plain
        // key's colon already required it.
        if (!rest.empty() && rest[0] != ' ') {
            return false;
        }
        for (const auto& [k, v] : into.entries) {
            if (k == key) {
                return false;  // duplicates: yaml-cpp keeps both, and the callers tell
            }
        }

        const size_t start = rest.find_first_not_of(' ');
        rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
        // Stored as null for now; readLine turns it into a mapping if the next entry is deeper.
        if (rest.empty() || rest[0] == '#') {
            into.entries.emplace_back(std::move(key), Value{});
            pending_ = true;
            return true;
        }
        Value v{Value::Scalar, {}, 0};
        if (rest[0] == '"' || rest[0] == '\'') {
            size_t n = quoted(rest, v.text);
            if (n == 0 || !onlyComment(rest.substr(n))) {
                return false;
            }
        } else {
            if (isIndicator(rest[0])) {
                return false;
            }
            size_t end = rest.size();
            // A '#' starts a comment only after a space: "a#b" is kept whole, "a #b" gives "a". A
            // colon before a space or the line end would make this a mapping inside the value, so
            // the text is declined.
            for (size_t i = 1; i < rest.size(); ++i) {
                if (rest[i] == '#' && rest[i - 1] == ' ') {
                    end = i;
                    break;
                }
                if (rest[i] == ':' && (i + 1 == rest.size() || rest[i + 1] == ' ')) {
                    return false;
                }
            }
            std::string_view plain = trimRight(rest.substr(0, end));
            if (isNullWord(plain)) {
                v.kind = Value::Null;
            } else {
                v.text = std::string(plain);
            }
        }
        into.entries.emplace_back(std::move(key), std::move(v));
        return true;
    }

    std::vector<Mapping> maps_;
    std::vector<size_t> open_;  // the mappings that lines may still add to, innermost last
    bool pending_ = false;      // the last key read has no value on its line
};

// The yaml-cpp tree of the quick reader's mapping at index.
YAML::Node node(const BlockYAML& tree, size_t index) {
    // force_insert appends without looking for the key, which is enough because readEntry admits
    // no duplicates. The recursion ends because a nested mapping has a higher index than its
    // parent.
    YAML::Node map(YAML::NodeType::Map);
    for (const auto& [key, value] : tree.maps[index].entries) {
        switch (value.kind) {
            case Value::Null:
                map.force_insert(key, YAML::Node(YAML::NodeType::Null));
                break;
            case Value::Scalar:
                map.force_insert(key, value.text);
                break;
            case Value::Map:
                map.force_insert(key, node(tree, value.map));
                break;
        }
    }
    return map;
}

}  // namespace

// Takes "\n", "\r" and "\r\n" each as one break: "a\r\nb" returns "a" and leaves "b". The line is
// a view into the caller's buffer, and a break at the very end yields no extra empty line.
std::string_view TakeLine(std::string_view& text) {
    size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
        text = {};
    } else {
        text.remove_prefix(end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1));
    }
    return line;
}

std::string NormalizeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops the '\r' of a "\r\n" pair and turns a lone one into '\n': "a\r\nb\rc" becomes
        // "a\nb\nc".
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 == text.size() || text[i + 1] != '\n') {
            out += '\n';
        }
    }
    return out;
}

std::optional<BlockYAML> ReadBlockYAML(std::string_view text) {
    return Reader().read(text);
}

std::optional<YAML::Node> LoadBlockYAML(std::string_view text) {
    auto tree = ReadBlockYAML(text);
    if (!tree) {
        return std::nullopt;
    }
    // Text with only blank lines and comments has no root to convert; it gives a null node.
    if (tree->maps.empty()) {
        return YAML::Node();
    }
    return node(*tree, 0);
}

YAML::Node LoadYAML(std::string_view text) {
    if (auto fast = LoadBlockYAML(text)) {
        return *fast;
    }
    // Malformed text makes YAML::Load throw. The line breaks are normalised first so that both
    // routes split lines alike, also at a lone '\r'.
    return YAML::Load(NormalizeLineBreaks(text));
}

}  // namespace zil::config
