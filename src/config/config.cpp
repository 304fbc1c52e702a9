/*
 * Turns config.yaml into a Config and a Config back into config.yaml. Reading lays the file over
 * the built-in defaults: the text becomes a YAML tree, Decoder copies what it finds into the
 * Config and gathers its complaints, and one error reports them together. Writing goes the other
 * way: validate, fill in an unset polish section, render the text, replace the file. Both find the
 * directory through the same environment-then-home lookup, which ConfigDeps can redirect. No state
 * is kept between calls, and neither Load nor Save takes the lock, so a caller that reads, changes
 * and writes must hold LockConfig around the whole sequence.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "config/block_yaml.hpp"
#include "config/normalize_host.hpp"
#include "config/validate.hpp"
#include "util/atomic_write.hpp"
#include "util/format.hpp"
#include "util/read_file.hpp"

namespace zil::config {
namespace {

// Load, Save and LockConfig build their paths from this one name, so the lock file stays beside
// the file it guards.
constexpr std::string_view kConfigFileName = "config.yaml";

// Changes ASCII letters only and ignores the locale; the bytes of a non-ASCII character pass
// through as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// An unset variable and an empty one both give an empty string, and the callers treat both as
// unset.
std::string processGetenv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

Result<std::string> processHomeDir() {
    if (auto home = processGetenv("HOME"); !home.empty()) {
        return home;
    }
    // Without HOME, fall back to the password database entry of the user.
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r can return 0 and still leave found null when the user has no entry, so both are
    // tested. The strings in pw point into buf, which is why the directory is copied into a
    // std::string before buf goes away.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::string(found->pw_dir);
    }
    return NewError("$HOME is not defined");
}

// A supplied getenv replaces the process environment completely: when it returns an empty text,
// the real variable is not consulted.
std::string getenvOf(const ConfigDeps& deps, const std::string& name) {
    return deps.getenv ? deps.getenv(name) : processGetenv(name);
}

Result<std::string> homeDirOf(const ConfigDeps& deps) {
    auto home = deps.homeDir ? deps.homeDir() : processHomeDir();
    if (!home) {
        return Wrapf("failed to get home directory: %w", home.error());
    }
    // A supplied homeDir may succeed with an empty text. Letting that through would turn
    // <home>/.config/zil into /.config/zil at the root of the file system.
    if (home->empty()) {
        return NewError("failed to get home directory: $HOME is not defined");
    }
    return home;
}

// The variable's value is the directory itself, with `below` not appended. The home directory is
// looked up only when the variable is empty, so a user without one can still work by setting it.
Result<std::string> dirFromEnvOrHome(const ConfigDeps& deps, const std::string& variable, std::string_view below) {
    if (auto value = getenvOf(deps, variable); !value.empty()) {
        return value;
    }
    auto home = homeDirOf(deps);
    if (!home) {
        return home.error();
    }
    return *home + "/" + std::string(below);
}

PolishConfig defaultPolish() {
    return PolishConfig{
        .CacheEnabled = true,
        .CacheSize = 1000,
        .CacheTTL = "5m",
        .MaxRetries = 3,
        .RetryDelay = "100ms",
        .ShowProgress = true,
        .ShowColors = true,
    };
}

// A section left entirely at its zero value means the file never really set it.
void normalise(Config& cfg) {
    // The comparison covers every field, so a single set one, such as MaxRetries = 1, keeps the
    // whole section as it is, its zeros included. A section spelled out as all false, 0 and empty
    // texts counts as unset and gets the defaults.
    if (cfg.Polish == PolishConfig{}) {
        cfg.Polish = defaultPolish();
    }
}

// Decodes the file's nodes into a Config, collecting every problem.
class Decoder {
public:
    // Decoding goes on after a bad value and leaves the field as it was, so one run can report
    // several mistakes. Load fails when this is not empty, which keeps a half-decoded Config from
    // reaching a caller.
    std::vector<std::string> problems;

    // The entries of a mapping with lower-cased keys; a later duplicate wins.
    std::map<std::string, YAML::Node> entries(const YAML::Node& node, const std::string& where) {
        std::map<std::string, YAML::Node> out;
        if (!node.IsMap()) {
            // The empty result lets the caller carry on with its lookups, which then find nothing,
            // so a section of the wrong shape is reported once and not again for each key.
            problems.push_back(Sprintf("'%s' expected a map, got %s", where, kindOf(node)));
            return out;
        }
        for (const auto& item : node) {
            if (!item.first.IsScalar()) {
                problems.push_back(Sprintf("'%s' has a key that is not a text", where));
                continue;
            }
            out[lower(item.first.Scalar())] = item.second;
        }
        return out;
    }

    // A null, as in a bare `editor:`, keeps the value already in `into`, while a quoted empty text
    // replaces it. Numbers and booleans are taken as the characters written, so `pager: no` gives
    // the text no.
    void text(const YAML::Node& node, const std::string& where, std::string& into) {
        if (node.IsNull()) {
            return;
        }
        if (!node.IsScalar()) {
            problems.push_back(Sprintf("'%s' expected a text value, got %s", where, kindOf(node)));
            return;
        }
        into = node.Scalar();
    }

    void text(const std::map<std::string, YAML::Node>& m, const std::string& key, const std::string& where,
              std::string& into) {
        if (auto it = m.find(key); it != m.end()) {
            text(it->second, where, into);
        }
    }

    // Numbers are tried first, then boolean words, so `max_retries: yes` gives 1. An absent or
    // null key keeps the current value. No range is checked here: -5 is stored as -5.
    void integer(const std::map<std::string, YAML::Node>& m, const std::string& key, const std::string& where,
                 int64_t& into) {
        auto it = m.find(key);
        if (it == m.end() || it->second.IsNull()) {
            return;
        }
        if (!it->second.IsScalar()) {
            problems.push_back(Sprintf("'%s' expected an integer, got %s", where, kindOf(it->second)));
            return;
        }
        if (auto v = parseInteger(it->second.Scalar())) {
            into = *v;
            return;
        }
        if (auto b = parseBool(it->second.Scalar())) {
            into = *b ? 1 : 0;
            return;
        }
        problems.push_back(Sprintf("cannot parse '%s' as an integer: %q", where, it->second.Scalar()));
    }

    // The mirror image of integer: boolean words first, then any integer, where non-zero means
    // true. So 2 gives true and 0x0 gives false.
    void boolean(const std::map<std::string, YAML::Node>& m, const std::string& key, const std::string& where,
                 bool& into) {
        auto it = m.find(key);
        if (it == m.end() || it->second.IsNull()) {
            return;
        }
        if (!it->second.IsScalar()) {
            problems.push_back(Sprintf("'%s' expected a boolean, got %s", where, kindOf(it->second)));
            return;
        }
        if (auto b = parseBool(it->second.Scalar())) {
            into = *b;
            return;
        }
        if (auto v = parseInteger(it->second.Scalar())) {
            into = *v != 0;
            return;
        }
        problems.push_back(Sprintf("cannot parse '%s' as a boolean: %q", where, it->second.Scalar()));
    }

    // Expects cfg to hold the defaults already, since only values present in the file are written
    // over them. Keys that are not looked up here are passed over without a problem being
    // recorded.
    void decode(const YAML::Node& root, Config& cfg) {
        auto top = entries(root, "config");
        // A section name with nothing below it is null and is treated as absent; without this test
        // entries would report that it expected a map. The other sections are guarded the same
        // way.
        if (auto it = top.find("defaults"); it != top.end() && !it->second.IsNull()) {
            auto m = entries(it->second, "defaults");
            auto& d = cfg.Defaults;
            text(m, "output", "defaults.output", d.Output);
            text(m, "editor", "defaults.editor", d.Editor);
            text(m, "browser", "defaults.browser", d.Browser);
            text(m, "remote", "defaults.remote", d.Remote);
            text(m, "color", "defaults.color", d.Color);
            text(m, "pager", "defaults.pager", d.Pager);
            text(m, "prompt", "defaults.prompt", d.Prompt);
            text(m, "native_cli", "defaults.native_cli", d.NativeCLI);
            text(m, "network_timeout", "defaults.network_timeout", d.NetworkTimeout);
        }
        if (auto it = top.find("polish"); it != top.end() && !it->second.IsNull()) {
            auto m = entries(it->second, "polish");
            auto& p = cfg.Polish;
            boolean(m, "cache_enabled", "polish.cache_enabled", p.CacheEnabled);
            integer(m, "cache_size", "polish.cache_size", p.CacheSize);
            text(m, "cache_ttl", "polish.cache_ttl", p.CacheTTL);
            integer(m, "max_retries", "polish.max_retries", p.MaxRetries);
            text(m, "retry_delay", "polish.retry_delay", p.RetryDelay);
            boolean(m, "show_progress", "polish.show_progress", p.ShowProgress);
            boolean(m, "show_colors", "polish.show_colors", p.ShowColors);
        }
        if (auto it = top.find("platforms"); it != top.end() && !it->second.IsNull()) {
            if (!it->second.IsSequence()) {
                problems.push_back(Sprintf("'platforms' expected a list, got %s", kindOf(it->second)));
            } else {
                size_t i = 0;
                for (const auto& item : it->second) {
                    auto where = Sprintf("platforms[%d]", i++);
                    Platform platform;
                    // A null item is still stored, as a Platform with empty fields, so positions
                    // in cfg.Platforms match the numbers used in the messages, which count from 0.
                    if (!item.IsNull()) {
                        auto m = entries(item, where);
                        text(m, "host", where + ".host", platform.Host);
                        text(m, "type", where + ".type", platform.Type);
                        text(m, "api_url", where + ".api_url", platform.APIURL);
                        text(m, "auth", where + ".auth", platform.Auth);
                    }
                    cfg.Platforms.push_back(std::move(platform));
                }
            }
        }
        if (auto it = top.find("aliases"); it != top.end() && !it->second.IsNull()) {
            // Alias names pass through entries too, so an alias written as Co is stored as co. A
            // null value gives an alias with an empty replacement.
            for (const auto& [name, value] : entries(it->second, "aliases")) {
                std::string replacement;
                text(value, "aliases." + name, replacement);
                cfg.Aliases[name] = replacement;
            }
        }
    }

private:
    static std::string kindOf(const YAML::Node& node) {
        switch (node.Type()) {
            case YAML::NodeType::Map:
                return "a map";
            case YAML::NodeType::Sequence:
                return "a list";
            case YAML::NodeType::Scalar:
                return Sprintf("%q", node.Scalar());
            default:
                return "nothing";
        }
    }

    // Integers as YAML and Go write them: decimal, 0x, 0o or leading-0 octal, 0b; whole floats too.
    static std::optional<int64_t> parseInteger(std::string_view s) {
        std::string_view digits = s;
        bool negative = false;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        // The size tests require something after the prefix, so a lone 0 stays decimal. 0x1F is
        // read as 1F in base 16 and gives 31, -0b101 gives -5, and 010 gives 8. A text such as 09
        // fails in base 8 and is then read by the float step below, giving 9.
        int base = 10;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            digits.remove_prefix(2);
        } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) {
            base = 8;
            digits.remove_prefix(2);
        } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
            base = 2;
            digits.remove_prefix(2);
        } else if (digits.size() > 1 && digits[0] == '0') {
            base = 8;
            digits.remove_prefix(1);
        }
        uint64_t magnitude = 0;
        if (!digits.empty() && digits[0] != '+' && digits[0] != '-') {
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
            // The whole text must be used up: for 10m, from_chars stops at the m, and the text
            // goes on to the float step, which refuses it for the same reason.
            if (ec == std::errc() && end == digits.data() + digits.size()) {
                constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
                if (!negative && magnitude <= kMax) {
                    return static_cast<int64_t>(magnitude);
                }
                // The negative range reaches one further than the positive one. The magnitude
                // 9223372036854775808 fits only as the minimum, which is returned directly because
                // negating it as an int64_t would overflow.
                if (negative && magnitude <= kMax + 1) {
                    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                                 : -static_cast<int64_t>(magnitude);
                }
                return std::nullopt;
            }
        }
        // A float with an integral value, such as 1e3.
        std::string copy(s);
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an older value
        // would otherwise look like a failure.
        errno = 0;
        double d = std::strtod(copy.c_str(), &end);
        // 1e3 gives 1000 and 2.0 gives 2, while 1.5 is refused because truncating changes it. The
        // 9.2e18 bound lies just under 2^63 (about 9.223e18), which keeps the cast in range.
        // strtod also reads hexadecimal floats such as 0x1p3; the search for x and p turns those
        // away.
        if (!copy.empty() && end == copy.c_str() + copy.size() && errno == 0 && std::isfinite(d) &&
            d == std::trunc(d) && std::fabs(d) < 9.2e18 && copy.find_first_of("xXpP") == std::string::npos) {
            return static_cast<int64_t>(d);
        }
        return std::nullopt;
    }

    // Spellings must match exactly, so tRUE gives nullopt.
    static std::optional<bool> parseBool(std::string_view s) {
        static constexpr std::string_view kTrue[] = {"1", "t",   "T",   "true", "True", "TRUE", "y",
                                                     "Y", "yes", "Yes", "YES",  "on",   "On",   "ON"};
        static constexpr std::string_view kFalse[] = {"0", "f",  "F",  "false", "False", "FALSE", "n",
                                                      "N", "no", "No", "NO",    "off",   "Off",   "OFF"};
        for (auto t : kTrue) {
            if (s == t) {
                return true;
            }
        }
        for (auto f : kFalse) {
            if (s == f) {
                return false;
            }
        }
        return std::nullopt;
    }
};

// Whether a plain scalar would read back as something other than this text (a number, a boolean).
bool needsQuotes(const std::string& s) {
    if (s.empty()) {
        return false;  // the emitter quotes empty texts itself
    }
    // The words are compared in lower case, so NO and Yes are quoted as well. For null and ~ the
    // quotes decide what Load sees: plain, they would come back as null and the text would be
    // lost.
    static constexpr std::string_view kWords[] = {"true", "false", "yes", "no",   "on",    "off", "y",
                                                  "n",    "null",  "~",   ".inf", "-.inf", ".nan"};
    auto low = lower(s);
    for (auto w : kWords) {
        if (low == w) {
            return true;
        }
    }
    char first = s[0];
    if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') {
        char* end = nullptr;
        std::strtod(s.c_str(), &end);
        // Only a text that is a number from end to end counts, so 90 and 1e3 are quoted while 10m
        // stays plain.
        if (end == s.c_str() + s.size()) {
            return true;
        }
        // strtod does not know 0o17, and older C libraries do not read 0b101, so these prefixes
        // are tested by hand after dropping a sign. The digits are not checked, so 0xyz is quoted
        // too, which does no harm.
        auto digits = s.substr(first == '+' || first == '-' ? 1 : 0);
        if (digits.size() > 2 && digits[0] == '0' && std::string_view("xXoObB").find(digits[1]) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void emitText(YAML::Emitter& out, const std::string& s) {
    if (needsQuotes(s)) {
        // DoubleQuoted applies to the next scalar only; later texts go back to the emitter's own
        // choice of style.
        out << YAML::DoubleQuoted << s;
    } else {
        out << s;
    }
}

// The keys passed here are fixed names that need no quoting test. Alias names are the user's own
// text, so render sends them through emitText instead.
void emitKeyText(YAML::Emitter& out, const char* key, const std::string& value) {
    out << YAML::Key << key << YAML::Value;
    emitText(out, value);
}

// Every key written, empty values included, each mapping in alphabetical order.
Result<std::string> render(const Config& cfg) {
    YAML::Emitter out;
    out << YAML::BeginMap;

    out << YAML::Key << "aliases" << YAML::Value;
    if (cfg.Aliases.empty()) {
        // Flow applies to this one mapping and writes it as {}, which decode reads back as a map
        // without entries.
        out << YAML::Flow;
    }
    out << YAML::BeginMap;
    for (const auto& [name, value] : cfg.Aliases) {
        out << YAML::Key;
        emitText(out, name);
        out << YAML::Value;
        emitText(out, value);
    }
    out << YAML::EndMap;

    const auto& d = cfg.Defaults;
    out << YAML::Key << "defaults" << YAML::Value << YAML::BeginMap;
    emitKeyText(out, "browser", d.Browser);
    emitKeyText(out, "color", d.Color);
    emitKeyText(out, "editor", d.Editor);
    // This key and network_timeout are left out while empty, unlike their neighbours. Nothing is
    // lost: the defaults hold an empty text for both, so an absent key reads back as the same
    // unset state.
    if (!d.NativeCLI.empty()) {
        emitKeyText(out, "native_cli", d.NativeCLI);
    }
    if (!d.NetworkTimeout.empty()) {
        emitKeyText(out, "network_timeout", d.NetworkTimeout);
    }
    emitKeyText(out, "output", d.Output);
    emitKeyText(out, "pager", d.Pager);
    emitKeyText(out, "prompt", d.Prompt);
    emitKeyText(out, "remote", d.Remote);
    out << YAML::EndMap;

    out << YAML::Key << "platforms" << YAML::Value;
    if (cfg.Platforms.empty()) {
        out << YAML::Flow;
    }
    out << YAML::BeginSeq;
    for (const auto& p : cfg.Platforms) {
        out << YAML::BeginMap;
        emitKeyText(out, "api_url", p.APIURL);
        emitKeyText(out, "auth", p.Auth);
        emitKeyText(out, "host", p.Host);
        emitKeyText(out, "type", p.Type);
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;

    const auto& p = cfg.Polish;
    out << YAML::Key << "polish" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "cache_enabled" << YAML::Value << p.CacheEnabled;
    out << YAML::Key << "cache_size" << YAML::Value << static_cast<long long>(p.CacheSize);
    emitKeyText(out, "cache_ttl", p.CacheTTL);
    out << YAML::Key << "max_retries" << YAML::Value << static_cast<long long>(p.MaxRetries);
    emitKeyText(out, "retry_delay", p.RetryDelay);
    out << YAML::Key << "show_colors" << YAML::Value << p.ShowColors;
    out << YAML::Key << "show_progress" << YAML::Value << p.ShowProgress;
    out << YAML::EndMap;

    out << YAML::EndMap;
    // The emitter remembers a failure instead of stopping at it, so one test after the last write
    // covers everything above.
    if (!out.good()) {
        return Errorf("failed to encode config: %s", out.GetLastError());
    }
    std::string text = out.c_str();
    text.push_back('\n');
    return text;
}

}  // namespace

// Hosts are normalised at each call because decode stores them as written. The result is a copy,
// so changing it does not change the configuration.
std::optional<Platform> Config::FindPlatformByHost(std::string_view host) const {
    auto wanted = NormalizeHost(host);
    for (const auto& platform : Platforms) {
        if (NormalizeHost(platform.Host) == wanted) {
            return platform;
        }
    }
    return std::nullopt;
}

Result<Duration> NetworkTimeoutOf(const DefaultsConfig& d) {
    // Both choices become a view without copying, and d outlives it within this call. Load stores
    // the setting as plain text, so a bad duration in the file can first come to light here.
    const std::string_view text = d.NetworkTimeout.empty() ? kDefaultNetworkTimeout : d.NetworkTimeout;
    auto dur = ParseDuration(text);
    if (!dur) {
        return Errorf("invalid network_timeout: %s (expected a duration such as 10m or 90s, or 0 for no limit)", text);
    }
    // Zero passes on purpose, since it stands for no limit.
    if (*dur < Duration(0)) {
        return Errorf("invalid network_timeout: %s (must not be negative)", text);
    }
    return *dur;
}

Result<std::string> ConfigDir(const ConfigDeps& deps) {
    return dirFromEnvOrHome(deps, "ZIL_CONFIG_DIR", ".config/zil");
}

Result<std::string> DataDir(const ConfigDeps& deps) {
    return dirFromEnvOrHome(deps, "ZIL_DATA_DIR", ".local/share/zil");
}

Config DefaultConfig() {
    Config cfg;
    // NativeCLI and NetworkTimeout are not named and so stay empty, meaning unset;
    // NetworkTimeoutOf supplies the 10m when asked.
    cfg.Defaults = DefaultsConfig{
        .Output = "table",
        .Editor = "",
        .Browser = "",
        .Remote = "origin",
        .Color = "auto",
        .Pager = "",
        .Prompt = "enabled",
    };
    cfg.Polish = defaultPolish();
    return cfg;
}

Result<Config> Load(const ConfigDeps& deps) {
    auto dir = ConfigDir(deps);
    if (!dir) {
        return dir.error();
    }
    auto path = *dir + "/" + std::string(kConfigFileName);
    auto content = ReadRegularFile(path);
    // There are two layers to unpack: an error, and inside a success an optional that is empty
    // when there is no file. Only `**content` is the text.
    if (!content) {
        return content.error();
    }
    Config cfg = DefaultConfig();
    if (!content->has_value()) {
        return cfg;  // no file: the defaults alone
    }
    YAML::Node root;
    try {
        root = LoadYAML(**content);
    } catch (const YAML::Exception& e) {
        return Errorf("While parsing config: %s", e.what());
    }
    // A file that is empty or holds only comments gives a null root. It is accepted and leaves the
    // defaults, where decode would complain that it expected a map.
    if (!root.IsNull()) {
        Decoder decoder;
        try {
            decoder.decode(root, cfg);
        } catch (const YAML::Exception& e) {
            // An exception ends the decoding, but the problems found before it are still reported
            // along with it.
            decoder.problems.push_back(e.what());
        }
        if (!decoder.problems.empty()) {
            std::string joined;
            for (const auto& p : decoder.problems) {
                joined += joined.empty() ? "" : "; ";
                joined += p;
            }
            return Errorf("failed to decode config: %s", joined);
        }
    }
    normalise(cfg);
    return cfg;
}

// Unsuited to a change that ends in Save: a malformed file would look like the defaults here, and
// saving would then overwrite what the user wrote. Use Load for that.
Config LoadSafe(const ConfigDeps& deps) {
    auto cfg = Load(deps);
    // Callers that must not fail get the defaults; the error is dropped on purpose.
    return cfg ? *cfg : DefaultConfig();
}

Error Save(const Config& cfg, const ConfigDeps& deps) {
    // Validation comes before anything touches the disk, so a refused configuration creates no
    // directory and leaves the present file alone.
    if (auto err = ValidateConfig(&cfg)) {
        return err;  // its text already begins "config validation failed: "
    }
    auto dir = ConfigDir(deps);
    if (!dir) {
        return dir.error();
    }
    if (auto err = MakeDirs(*dir, 0755)) {
        return err;
    }
    // Works on a copy, so the caller's object keeps its unset polish section while the file
    // receives the default values.
    Config normalised = cfg;
    normalise(normalised);
    std::string text;
    // Encoding can fail in two ways, through the error render returns or an exception from
    // yaml-cpp, and both end here before the file is written.
    try {
        auto rendered = render(normalised);
        if (!rendered) {
            return rendered.error();
        }
        text = std::move(*rendered);
    } catch (const YAML::Exception& e) {
        return Errorf("failed to encode config: %s", e.what());
    }
    // An existing file keeps its permissions; a new one gets 0644 less the umask.
    return WriteFileAtomically(*dir + "/" + std::string(kConfigFileName), text);
}

Result<FileLock> LockConfig(const ConfigDeps& deps) {
    auto dir = ConfigDir(deps);
    if (!dir) {
        return dir.error();
    }
    // The lock file needs its directory even before the first Save, so it is created here as well.
    if (auto err = MakeDirs(*dir, 0755)) {
        return err;
    }
    // The lock is a file of its own because Save replaces config.yaml: a lock taken on config.yaml
    // itself would stay with the old file, and the next process would lock the new one without
    // waiting.
    return FileLock::Acquire(*dir + "/." + std::string(kConfigFileName) + ".lock");
}

}  // namespace zil::config
