/*
 * Turns the text of the auth file into AuthSections and back, and finds, locks and repairs that
 * file on disk. DecodeAuthFile tries ReadBlockYAML first, then yaml-cpp, and falls back to the
 * line reader ParseAuthLines when yaml-cpp cannot parse the text; the two tree readers share one
 * decoder, decodeTree, through a pair of view classes. A Repaired flag travels with the decoded
 * result and tells RepairPlaintextAuthFile whether the file has to be rewritten. Decoding inside
 * the trees reports trouble by throwing DecodeError, which DecodeAuthFile turns into a returned
 * error. The two encoders differ in key spelling and section order, and both spellings decode
 * alike because section names are lowercased.
 */
#include "config/auth_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/block_yaml.hpp"
#include "util/atomic_write.hpp"
#include "util/format.hpp"
#include "util/read_file.hpp"

namespace zil::config {
namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of a multi-byte UTF-8 character
// pass through untouched. "repoToAuth" becomes "repotoauth", the form the decoders compare with.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// A fixed set instead of std::isspace, which depends on the locale and is undefined for negative
// char values, as bytes from 0x80 up can be.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Returns a view into s, so the text behind s must outlive the result; callers that trim a
// temporary copy the result within the same expression.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Whether bytes[i..] starts a well-formed UTF-8 sequence (no overlong forms, surrogates or code
// points past U+10FFFF); its length, else 0.
size_t utf8Sequence(std::string_view bytes, size_t i) {
    // Plain char may be signed, and a byte such as 0xC2 would then compare as negative in the
    // range checks below.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char c = at(i);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form of a code point under
        // U+0800; after 0xED one above 0x9F would be a surrogate, U+D800 to U+DFFF.
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        // After 0xF0 the second byte starts at 0x90, which gives U+10000, the first code point
        // that needs four bytes; after 0xF4 it ends at 0x8F, which gives U+10FFFF, the last one
        // there is.
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test has to come first, since at() does not check bounds. For "\xE2\x82" at the
    // very end, i + 3 exceeds the size and the sequence is refused before a third byte is read.
    if (i + len > bytes.size() || at(i + 1) < lo || at(i + 1) > hi) {
        return 0;
    }
    for (size_t k = 2; k < len; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) {
            return 0;
        }
    }
    return len;
}

// Every text read from the auth file, on every path, is taken as UTF-8 with each byte that is
// not part of a well-formed sequence read as U+FFFD: YAML text is Unicode, and the writer could
// not give such bytes back (yaml-cpp's emitter replaces them in quoted scalars), so a repaired
// file would read differently from the damaged one.
std::string validUTF8(std::string_view text) {
    // Pure ASCII, the usual case, is found by this scan and copied whole; otherwise the ASCII
    // prefix is kept and the repair starts at the first byte from 0x80 up.
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
    }
    if (i == text.size()) {
        return std::string(text);
    }
    std::string out(text.substr(0, i));
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
        } else if (size_t n = utf8Sequence(text, i); n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // One replacement for one bad byte, then on by a single byte, so that good text right
            // after the damage is kept: "\xE2\x82A" gives two U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Decode errors never quote values: they may be tokens.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Names for error messages. An undefined node falls under "null", in line with YAMLView::isNull.
const char* kindOf(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Map:
            return "mapping";
        case YAML::NodeType::Sequence:
            return "sequence";
        case YAML::NodeType::Scalar:
            return "scalar";
        default:
            return "null";
    }
}

// The auth file comes as one of two trees: the quick reader's, for the files zil writes itself,
// or yaml-cpp's for anything else. The decoding below reads both through these two views.
class YAMLView {
public:
    explicit YAMLView(YAML::Node node) : node_(std::move(node)) {}
    bool isNull() const { return !node_ || node_.IsNull(); }
    bool isMap() const { return node_.IsMap(); }
    bool isScalar() const { return node_.IsScalar(); }
    const char* kind() const { return kindOf(node_); }
    std::string scalar() const { return node_.Scalar(); }
    // f(key, value) for each entry of a mapping.
    template <class F>
    void eachEntry(const F& f) const {
        for (const auto& entry : node_) {
            f(YAMLView(entry.first), YAMLView(entry.second));
        }
    }

private:
    // A yaml-cpp node is a handle to shared data, so passing views by value copies no part of the
    // tree.
    YAML::Node node_;
};

// Holds a pointer and a view, so the tree and the text its values refer to must outlive it;
// DecodeAuthFile keeps both until decodeTree has copied the strings out. Mappings are named by
// their index in tree.maps, with the document at index 0, and a tree with no maps counts as a null
// document.
class BlockView {
public:
    // The document of tree.
    explicit BlockView(const BlockYAML& tree)
        : BlockView(tree, tree.maps.empty() ? BlockYAML::Value::Null : BlockYAML::Value::Map, {}, 0) {}
    bool isNull() const { return kind_ == BlockYAML::Value::Null; }
    bool isMap() const { return kind_ == BlockYAML::Value::Map; }
    bool isScalar() const { return kind_ == BlockYAML::Value::Scalar; }
    const char* kind() const { return isMap() ? "mapping" : isScalar() ? "scalar" : "null"; }
    std::string scalar() const { return std::string(text_); }
    template <class F>
    void eachEntry(const F& f) const {
        // Valid for mappings only, so callers test isMap first; for other kinds map_ says nothing.
        // Keys are handed out as scalars, and the 0 passed for their map is never used.
        for (const auto& [key, value] : tree_->maps[map_].entries) {
            f(BlockView(*tree_, BlockYAML::Value::Scalar, key, 0), BlockView(*tree_, value.kind, value.text, value.map));
        }
    }

private:
    BlockView(const BlockYAML& tree, BlockYAML::Value::Kind kind, std::string_view text, size_t map)
        : tree_(&tree), kind_(kind), text_(text), map_(map) {}

    const BlockYAML* tree_;
    BlockYAML::Value::Kind kind_;
    std::string_view text_;
    size_t map_;
};

// The text of a scalar node ("" for a missing or null one); where() names the node in the error,
// composed only when there is one (this runs for every field on every Git credential request).
template <class View, class Where>
std::string scalarText(const View& node, const Where& where) {
    // Null is tested before the scalar check, because a null node is not a scalar: "user:" with
    // nothing after it decodes to "" instead of an error.
    if (node.isNull()) {
        return {};
    }
    if (!node.isScalar()) {
        throw DecodeError(Sprintf("auth config %s: cannot decode a %s into a text", where(), node.kind()));
    }
    return validUTF8(node.scalar());
}

// A null key reads as "", while a mapping or sequence used as a key is refused. With BlockView the
// first branch is always taken, since its keys are scalars.
template <class View>
std::string keyText(const View& key) {
    if (key.isScalar()) {
        return validUTF8(key.scalar());
    }
    if (key.isNull()) {
        return {};
    }
    throw DecodeError("auth config has a key that is not a text");
}

// A null entry gives an account with empty fields. Field names must match exactly here, unlike in
// decodePin, and unknown fields are skipped without looking at the kind of their value. Account
// values are not trimmed, so white space inside a quoted token survives.
template <class View>
HostAuth decodeHost(const View& node, const std::string& key) {
    HostAuth h;
    if (node.isNull()) {
        return h;
    }
    if (!node.isMap()) {
        throw DecodeError(Sprintf("auth config hosts entry %q: cannot decode a %s into an account", key, node.kind()));
    }
    node.eachEntry([&](const View& fieldKey, const View& value) {
        std::string name = keyText(fieldKey);
        auto where = [&] { return Sprintf("hosts entry %q field %q", key, name); };
        if (name == "token") {
            h.Token = scalarText(value, where);
        } else if (name == "user") {
            h.User = scalarText(value, where);
        } else if (name == "protocol") {
            h.Protocol = scalarText(value, where);
        } else if (name == "source") {
            h.Source = scalarText(value, where);
        } else if (name == "platform") {
            h.Platform = scalarText(value, where);
        }
    });
    return h;
}

// Field names are trimmed and compared without regard to case, so "authType" and "authtype" both
// set AuthType. Values are trimmed too, and unknown fields are skipped.
template <class View>
RepoAuth decodePin(const View& node, const std::string& key) {
    RepoAuth p;
    if (node.isNull()) {
        return p;
    }
    if (!node.isMap()) {
        throw DecodeError(Sprintf("auth config repoToAuth entry %q: cannot decode a %s into a pin", key, node.kind()));
    }
    node.eachEntry([&](const View& fieldKey, const View& value) {
        std::string name = lower(trim(keyText(fieldKey)));
        auto where = [&] { return Sprintf("repoToAuth entry %q field %q", key, name); };
        if (name == "host") {
            p.Host = std::string(trim(scalarText(value, where)));
        } else if (name == "user") {
            p.User = std::string(trim(scalarText(value, where)));
        } else if (name == "authtype") {
            p.AuthType = std::string(trim(scalarText(value, where)));
        }
    });
    return p;
}

// The later value replaces the earlier one whole, not field by field: if a host is listed twice
// and only the first entry has a platform, the result has none. A replacement sets repaired, which
// is never cleared here. Duplicates also arise when a section occurs twice, or when two damaged
// keys become equal through validUTF8.
template <class V>
void merge(std::map<std::string, V>& into, const std::string& key, V value, bool& repaired) {
    auto [it, inserted] = into.insert_or_assign(key, std::move(value));
    if (!inserted) {
        repaired = true;
    }
}

// Fills one result from all sections in document order, so later entries win. A null document
// gives an empty result, while a root that is a list or a plain text is an error.
template <class View>
DecodedAuthFile decodeTree(const View& root) {
    DecodedAuthFile out;
    if (root.isNull()) {
        return out;
    }
    if (!root.isMap()) {
        throw DecodeError("auth config must be a YAML mapping");
    }
    // Known and unknown names are tracked apart because their duplicates are treated differently:
    // a repeated known section is merged and flagged, a repeated unknown one is refused. Names are
    // compared trimmed and lowercased, so "Hosts" and "hosts" are the same section, while errors
    // quote the name as written.
    std::set<std::string> seenKnown;
    std::set<std::string> seenUnknown;
    root.eachEntry([&](const View& sectionKey, const View& value) {
        std::string written = keyText(sectionKey);
        std::string name = lower(trim(written));
        bool known = name == "hosts" || name == "repotoauth" || name == "activeaccounts";
        if (!known) {
            if (!seenUnknown.insert(name).second) {
                throw DecodeError(Sprintf("auth config contains duplicate top-level key %q", written));
            }
            return;
        }
        if (!seenKnown.insert(name).second) {
            out.Repaired = true;
        }
        // A section with no value is allowed and leaves AnySection alone; an empty mapping such as
        // "hosts: {}" does set it.
        if (value.isNull()) {
            return;
        }
        if (!value.isMap()) {
            throw DecodeError(Sprintf("auth config key %q must be a mapping", written));
        }
        out.AnySection = true;
        value.eachEntry([&](const View& itemKey, const View& item) {
            std::string key = keyText(itemKey);
            if (name == "hosts") {
                merge(out.Sections.Hosts, key, decodeHost(item, key), out.Repaired);
            } else if (name == "repotoauth") {
                merge(out.Sections.RepoToAuth, key, decodePin(item, key), out.Repaired);
            } else {
                merge(out.Sections.ActiveAccounts, key,
                      scalarText(item, [&] { return Sprintf("activeAccounts entry %q", key); }), out.Repaired);
            }
        });
    });
    return out;
}

std::string yamlError(const YAML::Exception& e) {
    // The message and position only: yaml-cpp's texts here name the rule, not the content.
    return Sprintf("yaml: line %d: %s", e.mark.line + 1, e.msg);
}

// Entries come out in the key order of std::map, so equal accounts give equal text whatever order
// they were added in.
void emitHosts(YAML::Emitter& out, const std::map<std::string, HostAuth>& hosts) {
    if (hosts.empty()) {
        out << YAML::Flow;  // "{}" on the key's line
    }
    out << YAML::BeginMap;
    for (const auto& [key, h] : hosts) {
        out << YAML::Key << key << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "token" << YAML::Value << h.Token;
        out << YAML::Key << "user" << YAML::Value << h.User;
        out << YAML::Key << "protocol" << YAML::Value << h.Protocol;
        out << YAML::Key << "source" << YAML::Value << h.Source;
        // Leaving the field out loses nothing: decodeHost yields an empty Platform for a missing
        // field as well.
        if (!h.Platform.empty()) {
            out << YAML::Key << "platform" << YAML::Value << h.Platform;
        }
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
}

// Unlike the platform of an account, empty fields of a pin are written out.
void emitPins(YAML::Emitter& out, const std::map<std::string, RepoAuth>& pins) {
    if (pins.empty()) {
        out << YAML::Flow;  // "{}" on the key's line
    }
    out << YAML::BeginMap;
    for (const auto& [key, p] : pins) {
        out << YAML::Key << key << YAML::Value << YAML::BeginMap;
        out << YAML::Key << "host" << YAML::Value << p.Host;
        out << YAML::Key << "user" << YAML::Value << p.User;
        out << YAML::Key << "authType" << YAML::Value << p.AuthType;
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
}

// A flat mapping: each value is the user itself, with no nested fields.
void emitActive(YAML::Emitter& out, const std::map<std::string, std::string>& active) {
    if (active.empty()) {
        out << YAML::Flow;  // "{}" on the key's line
    }
    out << YAML::BeginMap;
    for (const auto& [host, user] : active) {
        out << YAML::Key << host << YAML::Value << user;
    }
    out << YAML::EndMap;
}

// Adds the closing line break only when the emitter has not written one, so the text ends in a
// complete line.
std::string finish(YAML::Emitter& out) {
    std::string text = out.c_str();
    if (text.empty() || text.back() != '\n') {
        text += '\n';
    }
    return text;
}

// An injected homeDir decides alone: its failure or empty result is an error and does not fall
// through to $HOME. Without one, a non-empty $HOME comes before the user database.
Result<std::string> homeDir(const ConfigDeps& deps) {
    Result<std::string> home = std::string();
    if (deps.homeDir) {
        home = deps.homeDir();
    } else if (const char* env = std::getenv("HOME"); env && *env) {
        home = std::string(env);
    } else {
        // getpwuid_r places the strings of pw in this buffer, so pw_dir has to be copied into home
        // before the block ends. It also returns 0 when the user has no entry, which is why found
        // is tested too.
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] != '\0') {
            home = std::string(found->pw_dir);
        }
    }
    if (!home) {
        return Wrapf("failed to get home directory: %w", home.error());
    }
    if (home->empty()) {
        return NewError("failed to get home directory: $HOME is not defined");
    }
    return home;
}

// The colon that ends a line's key: as in YAML, the first one followed by white space or ending
// the line, so that keys with a port ("alice@127.0.0.1:8443:") stay whole; the first colon of all
// when there is no such one ("user:alice").
size_t separatorColon(std::string_view line) {
    for (size_t i = line.find(':'); i != std::string_view::npos; i = line.find(':', i + 1)) {
        if (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t') {
            return i;
        }
    }
    return line.find(':');
}

// key without the quotes a YAML writer puts around it.
std::string_view unquote(std::string_view key) {
    // The size test keeps a lone quote from counting as both opening and closing one. One matching
    // pair is removed, and escapes inside it stay as written.
    if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front()) {
        return key.substr(1, key.size() - 2);
    }
    return key;
}

// An empty optional is reported as a missing file, so the caller gets either the content or an
// error. The file can still vanish between the caller's StatPath and this read.
Result<std::string> readWhole(const std::string& path) {
    auto data = ReadRegularFile(path);
    if (!data) {
        return data.error();
    }
    if (!data->has_value()) {
        return Errorf("open %s: %s", path, std::strerror(ENOENT));
    }
    return std::move(**data);
}

}  // namespace

// Recovers entries from text that is not valid YAML, using indentation alone. A line without a
// value at indent 0 opens a section; inside hosts or repotoauth, a line without a value opens an
// entry unless it is indented deeper than the current one, and deeper lines are its fields. With
// "hosts:" at 0, "example.com:" at 2 and "token: abc" at 4, the entry sets hostIndent to 2, and 4
// > 2 makes the token its field.
Result<DecodedAuthFile> ParseAuthLines(std::string_view data) {
    DecodedAuthFile out;
    bool recovered = false;
    std::string section;
    std::optional<std::string> host;  // current host entry
    int hostIndent = -1;
    std::optional<std::string> pin;  // current pin
    int pinIndent = -1;

    // Bounded by the input: every pass consumes one line.
    while (!data.empty()) {
        std::string_view line = TakeLine(data);

        std::string_view trimmed = trim(line);
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        int indent = 0;
        while (static_cast<size_t>(indent) < line.size() && line[static_cast<size_t>(indent)] == ' ') {
            ++indent;
        }
        auto colon = separatorColon(trimmed);
        // Without a colon, substr(0, npos) takes the whole line, which then counts as a key with
        // no value.
        std::string_view key = unquote(trim(trimmed.substr(0, colon)));
        std::string_view value = colon == std::string_view::npos ? std::string_view() : trim(trimmed.substr(colon + 1));
        // Quotes are stripped from each end separately, not as a pair, because a damaged line may
        // have lost one of them.
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) {
            value.remove_suffix(1);
        }
        // Measured after the quotes are gone, so "user: \"\"" counts as having no value; being
        // indented deeper than its host, it still reaches the field code and sets an empty user.
        bool hasValue = !value.empty();
        if (key.empty()) {
            continue;
        }
        const std::string keyName = validUTF8(key);
        if (indent == 0 && !hasValue) {
            // Unknown names are stored as well, so that the lines below them are not read as part
            // of the section before. The open entry and its indent are dropped for the same
            // reason.
            section = lower(keyName);
            host.reset();
            hostIndent = -1;
            pin.reset();
            pinIndent = -1;
            continue;
        }
        std::string field = lower(keyName);
        if (section == "hosts") {
            if (!hasValue && (!host || indent <= hostIndent)) {
                host = keyName;
                hostIndent = indent;
                // emplace keeps an account that is already there, so a repeated host goes on
                // filling the same entry and later fields overwrite earlier ones. This differs
                // from merge, which replaces the account whole.
                if (!out.Sections.Hosts.emplace(*host, HostAuth{}).second) {
                    out.Repaired = true;
                }
                out.AnySection = true;
                recovered = true;
                continue;
            }
            // Lines with a value that stand before any entry, or no deeper than the current one,
            // belong to no account and are skipped.
            if (!host || indent <= hostIndent) {
                continue;
            }
            auto& h = out.Sections.Hosts[*host];
            std::string v = validUTF8(value);
            if (field == "user") {
                h.User = v;
            } else if (field == "token") {
                h.Token = v;
            } else if (field == "source") {
                h.Source = v;
            } else if (field == "platform") {
                h.Platform = v;
            } else if (field == "protocol") {
                h.Protocol = v;
            } else {
                continue;
            }
            recovered = true;
        } else if (section == "repotoauth") {
            // The same rule as for hosts, with the pin's own indent.
            if (!hasValue && (!pin || indent <= pinIndent)) {
                pin = keyName;
                pinIndent = indent;
                if (!out.Sections.RepoToAuth.emplace(*pin, RepoAuth{}).second) {
                    out.Repaired = true;
                }
                out.AnySection = true;
                recovered = true;
                continue;
            }
            if (!pin || indent <= pinIndent) {
                continue;
            }
            auto& p = out.Sections.RepoToAuth[*pin];
            // Trimmed inside the quotes too, as the YAML path trims pin values.
            std::string v = validUTF8(trim(value));
            if (field == "host") {
                p.Host = v;
            } else if (field == "user") {
                p.User = v;
            } else if (field == "authtype") {
                p.AuthType = v;
            } else {
                continue;
            }
            recovered = true;
        } else if (section == "activeaccounts") {
            // This section has no nested entries, so an indented line must carry its value itself,
            // as in "  example.com: alice"; others are skipped. The host keeps its case, as only
            // section and field names are lowercased.
            if (indent > 0 && hasValue) {
                out.Sections.ActiveAccounts[keyName] = validUTF8(value);
                out.AnySection = true;
                recovered = true;
            }
        }
    }
    // Keeps text without a single usable entry from passing for an empty store; DecodeAuthFile
    // then reports the YAML error.
    if (!recovered) {
        return NewError("auth config could not be recovered");
    }
    return out;
}

// Empty or all-blank data is a valid, empty store and not flagged as repaired. Only a failure to
// parse leads to the line reader: a text that parses but has the wrong shape is returned as an
// error.
Result<DecodedAuthFile> DecodeAuthFile(std::string_view data) {
    std::string_view text = trim(data);
    if (text.empty()) {
        return DecodedAuthFile{};
    }
    // What zil writes itself is read without building yaml-cpp's tree.
    if (auto tree = ReadBlockYAML(text)) {
        // Once the quick reader has accepted the text, a decode error is final and yaml-cpp is not
        // tried.
        try {
            return decodeTree(BlockView(*tree));
        } catch (const DecodeError& e) {
            return NewError(e.what());
        }
    }
    YAML::Node root;
    try {
        root = YAML::Load(NormalizeLineBreaks(text));
    } catch (const YAML::Exception& e) {
        auto lines = ParseAuthLines(text);
        if (lines) {
            // ParseAuthLines sets the flag only for duplicates, but text that yaml-cpp rejects has
            // to be rewritten in every case.
            lines->Repaired = true;
            return lines;
        }
        // The parser's error is returned in place of the one from ParseAuthLines, since it carries
        // the line number.
        return NewError(yamlError(e));
    }
    try {
        return decodeTree(YAMLView(root));
    } catch (const DecodeError& e) {
        return NewError(e.what());
    } catch (const YAML::Exception& e) {
        return NewError(yamlError(e));
    }
}

// Writes lowercase section names in alphabetical order. The hosts section is present even when
// empty, so an empty store still encodes to a mapping; the other two are left out when they have
// no entries.
std::string EncodeAuthFile(const AuthSections& s) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    if (!s.ActiveAccounts.empty()) {
        out << YAML::Key << "activeaccounts" << YAML::Value;
        emitActive(out, s.ActiveAccounts);
    }
    out << YAML::Key << "hosts" << YAML::Value;
    emitHosts(out, s.Hosts);
    if (!s.RepoToAuth.empty()) {
        out << YAML::Key << "repotoauth" << YAML::Value;
        emitPins(out, s.RepoToAuth);
    }
    out << YAML::EndMap;
    return finish(out);
}

// The form RepairPlaintextAuthFile writes: hosts first, with the names repoToAuth and
// activeAccounts in mixed case. The same sections are left out when empty as in EncodeAuthFile.
std::string EncodeAuthSections(const AuthSections& s) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    out << YAML::Key << "hosts" << YAML::Value;
    emitHosts(out, s.Hosts);
    if (!s.RepoToAuth.empty()) {
        out << YAML::Key << "repoToAuth" << YAML::Value;
        emitPins(out, s.RepoToAuth);
    }
    if (!s.ActiveAccounts.empty()) {
        out << YAML::Key << "activeAccounts" << YAML::Value;
        emitActive(out, s.ActiveAccounts);
    }
    out << YAML::EndMap;
    return finish(out);
}

// Composes the path only; whether the file exists is for the caller to check.
Result<std::string> PrimaryAuthPath(const ConfigDeps& deps) {
    auto dir = DataDir(deps);
    if (!dir) {
        return dir.error();
    }
    return *dir + "/auth.yml";
}

// Lies under the home directory, not the data directory, and the repair turns to it only when the
// primary file is absent.
Result<std::string> LegacyAuthPath(const ConfigDeps& deps) {
    auto home = homeDir(deps);
    if (!home) {
        return home.error();
    }
    return *home + "/.zil/auth.yml";
}

Result<FileLock> LockAuthStore(const ConfigDeps& deps) {
    auto dir = DataDir(deps);
    if (!dir) {
        return dir.error();
    }
    // The directory has to exist before the lock file can be created in it, which matters on a
    // first run. Mode 0700 asks for access by the owner alone.
    if (auto err = MakeDirs(*dir, 0700)) {
        return err;
    }
    // The lock is a file of its own beside auth.yml, so it can be taken before any auth file
    // exists and also covers a repair of the legacy one. The caller keeps the returned FileLock
    // for as long as it works on the store.
    return FileLock::Acquire(*dir + "/.auth.lock");
}

// Takes the lock before the first look at the disk and keeps it until return, so that checking,
// reading and rewriting are one step for everyone who uses LockAuthStore. It must therefore not be
// called with that lock already held.
Result<RepairOutcome> RepairPlaintextAuthFile(const ConfigDeps& deps) {
    auto lock = LockAuthStore(deps);
    if (!lock) {
        return lock.error();
    }
    auto primary = PrimaryAuthPath(deps);
    if (!primary) {
        return primary.error();
    }
    std::string path = *primary;
    bool exists = false;
    if (auto err = StatPath(path, exists)) {
        return err;
    }
    if (!exists) {
        auto legacy = LegacyAuthPath(deps);
        if (!legacy) {
            return legacy.error();
        }
        bool legacyExists = false;
        if (auto err = StatPath(*legacy, legacyExists)) {
            return err;
        }
        if (!legacyExists) {
            // With neither file present there is nothing to repair, and the primary path is
            // reported.
            return RepairOutcome{.Repaired = false, .Path = path};
        }
        // The legacy file is repaired where it lies, not moved to the primary path.
        path = *legacy;
    }
    auto data = readWhole(path);
    if (!data) {
        return data.error();
    }
    auto decoded = DecodeAuthFile(*data);
    // A file that cannot be decoded is left as it is, and the caller gets the error.
    if (!decoded) {
        return decoded.error();
    }
    // An intact file is not rewritten, so its layout and comments stay; a rewrite holds only what
    // AuthSections can carry.
    if (!decoded->Repaired) {
        return RepairOutcome{.Repaired = false, .Path = path};
    }
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640. The
        // rewritten file thus keeps the mode of the old one, and 0600 applies only when stat
        // fails.
        mode = st.st_mode & 07777;
    }
    if (auto err = WriteFileAtomically(path, EncodeAuthSections(decoded->Sections), mode)) {
        return err;
    }
    return RepairOutcome{.Repaired = true, .Path = path};
}

}  // namespace zil::config
