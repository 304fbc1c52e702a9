/*
 * Implements a command tree with flag parsing, help texts and dispatch. Command::execute is the
 * entry: find walks from the root to the deepest matching subcommand, parseFlags writes flag
 * values into variables owned by the callers and gathers the positional words, and then the
 * argument check, the nearest persistentPreRun and run follow in that order. Subcommands may be
 * left to builders that run on first access through subcommands(), so code that reads children_
 * directly has to deal with a pending later_. The output streams are stored on the command that
 * execute is called on and looked up at the root, so execute belongs on the root.
 */
#include "cli/command.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "util/format.hpp"
#include "util/terminal_text.hpp"

namespace zil::cli {
namespace {

// Least width of the name column in a command list; usageString widens it for longer names, so a
// longest name of 14 letters gives 14 columns and one of 7 still gives 11.
constexpr size_t kMinNamePadding = 11;

// Gives "[a,b]" for two items and "[]" for none. defaultIsZero compares against that "[]", so the
// two have to stay in step.
std::string joinList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i ? "," : "") + items[i];
    }
    return out + "]";
}

// Empty text gives no items, yet empty pieces between commas are kept: "a,,b" gives three items
// and "a," gives two. There is no quoting, so an item cannot contain a comma.
std::vector<std::string> splitCommas(std::string_view text) {
    std::vector<std::string> out;
    if (text.empty()) {
        return out;
    }
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

// Accepts just the spellings listed; "yes" or "tRUE" is an error, not false.
Result<bool> parseBool(std::string_view s) {
    static const std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
    static const std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
    for (auto y : yes) {
        if (s == y) {
            return true;
        }
    }
    for (auto n : no) {
        if (s == n) {
            return false;
        }
    }
    return Errorf("strconv.ParseBool: parsing %q: invalid syntax", s);
}

// Reads the prefix to choose the base, then checks the digits and converts them: "0x1F" becomes
// base 16 with "1F", which is 31, and "-010" becomes base 8 with "10", which is -8. A lone "0"
// stays decimal. "0x" is too short for the hex branch, falls into the octal one as "x" and is
// refused by the digit check.
Result<int64_t> parseInt(std::string_view s) {
    std::string text(s);
    if (text.empty()) {
        return Errorf("strconv.ParseInt: parsing %q: invalid syntax", s);
    }
    // Base 0 as Go: optional sign, then 0x/0o/0b prefixes or decimal.
    size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    int base = 10;
    std::string digits = text.substr(i);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
        base = 2;
        digits = digits.substr(2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) {
        base = 8;
        digits = digits.substr(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        digits = digits.substr(1);
    }
    if (digits.empty()) {
        return Errorf("strconv.ParseInt: parsing %q: invalid syntax", s);
    }
    // strtoll is called without an end pointer and would stop silently at a bad character, so each
    // digit is checked first. Other characters map to 99, above any base used here, which also
    // refuses a second sign as in "+-5".
    for (char c : digits) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
        if (v >= base) {
            return Errorf("strconv.ParseInt: parsing %q: invalid syntax", s);
        }
    }
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    std::string signedDigits = (text[0] == '-' ? "-" : "") + digits;
    long long v = std::strtoll(signedDigits.c_str(), nullptr, base);
    if (errno == ERANGE) {
        return Errorf("strconv.ParseInt: parsing %q: value out of range", s);
    }
    return static_cast<int64_t>(v);
}

// Counts the single-letter insertions, deletions and substitutions between two words, ignoring
// case. Only two rows of the table are kept; after each swap prev holds the finished row, which is
// why the result is read from prev. "stauts" against "status" gives 2, as two letters differ in
// place.
size_t levenshtein(std::string_view a, std::string_view b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        prev[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                                  std::tolower(static_cast<unsigned char>(b[j - 1]))
                              ? 0
                              : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 can be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string trimTrailingWhitespace(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

// The flags' help lines, aligned the way pflag aligns them.
std::string flagUsages(std::vector<const Flag*> flags) {
    // Sorts the by-value copy of the pointers, so the caller's order is left alone.
    std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    std::vector<std::pair<std::string, std::string>> lines;
    size_t maxLen = 0;
    for (const Flag* f : flags) {
        if (f->hidden) {
            continue;
        }
        std::string left = f->shorthand ? Sprintf("  -%c, --%s", f->shorthand, f->name) : "      --" + f->name;
        std::string type = f->typeName();
        if (!type.empty()) {
            left += " " + type;
        }
        // Hidden flags are skipped before this point, so a long hidden name does not widen the
        // column.
        maxLen = std::max(maxLen, left.size() + 1);
        std::string right = f->usage;
        if (!f->defaultIsZero()) {
            right += f->kind == Flag::Kind::String ? " (default " + Quote(f->defValue) + ")" : " (default " + f->defValue + ")";
        }
        lines.emplace_back(std::move(left), std::move(right));
    }
    std::string out;
    for (auto& [left, right] : lines) {
        out += left;
        out += ' ';
        // The longest left part is followed by three spaces in total, and one that is 4 characters
        // shorter by seven, so the usage texts start in one column.
        out.append(maxLen - (left.size() + 1) + 1, ' ');
        out += ' ';
        out += right;
        out += '\n';
    }
    return out;
}

}  // namespace

// Parses text by the flag's kind and stores it through the matching pointer, which must be the one
// bound when the flag was added. On a parse failure both the variable and changed keep their old
// values.
Error Flag::set(std::string_view text) {
    auto fail = [&](const Error& why) {
        std::string label = shorthand ? Sprintf("-%c, --%s", shorthand, name) : "--" + name;
        return Errorf("invalid argument %q for %q flag: %v", text, label, why);
    };
    switch (kind) {
    case Kind::Bool: {
        auto v = parseBool(text);
        if (!v) {
            return fail(v.error());
        }
        *boolVar = *v;
        break;
    }
    case Kind::String:
        *stringVar = std::string(text);
        break;
    case Kind::Int: {
        auto v = parseInt(text);
        if (!v) {
            return fail(v.error());
        }
        *intVar = *v;
        break;
    }
    case Kind::Duration: {
        auto v = ParseDuration(text);
        if (!v) {
            return fail(v.error());
        }
        *durationVar = *v;
        break;
    }
    case Kind::StringSlice:
    case Kind::StringArray: {
        std::vector<std::string> values =
            kind == Kind::StringSlice ? splitCommas(text) : std::vector<std::string>{std::string(text)};
        // The first use on the command line replaces the default list and later ones append. With
        // default [x], "a,b" followed by "c" gives [a,b,c] for a StringSlice; a StringArray keeps
        // "a,b" as one item and ends with two.
        if (!changed) {
            listVar->clear();
        }
        listVar->insert(listVar->end(), values.begin(), values.end());
        break;
    }
    }
    changed = true;
    return {};
}

// The word shown after the flag's name in help. Bool yields an empty one, so flagUsages prints no
// type for it.
std::string Flag::typeName() const {
    switch (kind) {
    case Kind::Bool: return "";
    case Kind::String: return "string";
    case Kind::Int: return "int";
    case Kind::StringSlice: return "strings";
    case Kind::StringArray: return "stringArray";
    case Kind::Duration: return "duration";
    }
    return "";
}

// Decides whether help leaves out the "(default ...)" note. It compares text, so each literal must
// match what the add functions write into defValue.
bool Flag::defaultIsZero() const {
    switch (kind) {
    case Kind::Bool: return defValue == "false";
    case Kind::String: return defValue.empty();
    case Kind::Int: return defValue == "0";
    case Kind::StringSlice:
    case Kind::StringArray: return defValue == "[]";
    case Kind::Duration: return defValue == "0s";
    }
    return true;
}

// Flags are held by pointer, so the returned reference and the pointers from lookup stay valid
// when the vector grows.
Flag& FlagSet::add(std::unique_ptr<Flag> flag) {
    flags_.push_back(std::move(flag));
    return *flags_.back();
}

// The default is written to the variable at once, so it is right even if the flag is not used. The
// set keeps only the raw pointer, so var must outlive any later call of Flag::set; the other add
// functions work the same way.
Flag& FlagSet::addBool(bool* var, std::string name, char shorthand, bool def, std::string usage) {
    *var = def;
    auto f = std::make_unique<Flag>();
    f->name = std::move(name);
    f->shorthand = shorthand;
    f->kind = Flag::Kind::Bool;
    f->usage = std::move(usage);
    f->defValue = def ? "true" : "false";
    f->boolVar = var;
    return add(std::move(f));
}

Flag& FlagSet::addString(std::string* var, std::string name, char shorthand, std::string def, std::string usage) {
    *var = def;
    auto f = std::make_unique<Flag>();
    f->name = std::move(name);
    f->shorthand = shorthand;
    f->kind = Flag::Kind::String;
    f->usage = std::move(usage);
    f->defValue = std::move(def);
    f->stringVar = var;
    return add(std::move(f));
}

Flag& FlagSet::addInt(int64_t* var, std::string name, char shorthand, int64_t def, std::string usage) {
    *var = def;
    auto f = std::make_unique<Flag>();
    f->name = std::move(name);
    f->shorthand = shorthand;
    f->kind = Flag::Kind::Int;
    f->usage = std::move(usage);
    f->defValue = std::to_string(def);
    f->intVar = var;
    return add(std::move(f));
}

Flag& FlagSet::addDuration(Duration* var, std::string name, char shorthand, Duration def, std::string usage) {
    *var = def;
    auto f = std::make_unique<Flag>();
    f->name = std::move(name);
    f->shorthand = shorthand;
    f->kind = Flag::Kind::Duration;
    f->usage = std::move(usage);
    f->defValue = FormatDuration(def);
    f->durationVar = var;
    return add(std::move(f));
}

Flag& FlagSet::addStringSlice(std::vector<std::string>* var, std::string name, char shorthand,
                              std::vector<std::string> def, std::string usage) {
    *var = def;
    auto f = std::make_unique<Flag>();
    f->name = std::move(name);
    f->shorthand = shorthand;
    f->kind = Flag::Kind::StringSlice;
    f->usage = std::move(usage);
    f->defValue = joinList(def);
    f->listVar = var;
    return add(std::move(f));
}

Flag& FlagSet::addStringArray(std::vector<std::string>* var, std::string name, char shorthand,
                              std::vector<std::string> def, std::string usage) {
    Flag& f = addStringSlice(var, std::move(name), shorthand, std::move(def), std::move(usage));
    // Registration is the same as for a slice; only the kind differs, which makes set keep commas
    // and typeName print "stringArray".
    f.kind = Flag::Kind::StringArray;
    return f;
}

// Returns the first match in order of registration, or null. Duplicate names are not refused on
// adding, so a later flag of the same name would not be reached.
Flag* FlagSet::lookup(std::string_view name) const {
    for (const auto& f : flags_) {
        if (f->name == name) {
            return f.get();
        }
    }
    return nullptr;
}

Flag* FlagSet::lookupShort(char shorthand) const {
    for (const auto& f : flags_) {
        if (f->shorthand == shorthand) {
            return f.get();
        }
    }
    return nullptr;
}

// The first word of use, so "browse [owner/repo]" gives "browse". Lookup, sorting and paths all
// depend on use starting with the name.
std::string Command::name() const {
    auto space = use.find(' ');
    return space == std::string::npos ? use : use.substr(0, space);
}

Command& Command::add(std::unique_ptr<Command> child) {
    subcommands();  // those left for later come first, as they were added first
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

// Queues a builder without running it. With one already pending, the two are chained so that both
// run, in the order given; the old one is moved into the new closure before later_ is overwritten.
void Command::addLater(std::function<void(Command&)> build) {
    if (!later_) {
        later_ = std::move(build);
        return;
    }
    later_ = [first = std::move(later_), then = std::move(build)](Command& c) {
        first(c);
        then(c);
    };
}

// Visits the children without forcing them to be built: with a builder pending, the visit is
// queued behind it. In that case fn is copied and runs later, so whatever it refers to must still
// be alive then. Children added after the visit has run are not seen.
void Command::eachSubcommand(const std::function<void(Command&)>& fn) {
    if (later_) {
        addLater([fn](Command& c) {
            for (const auto& child : c.children_) {
                fn(*child);
            }
        });
        return;
    }
    for (const auto& child : children_) {
        fn(*child);
    }
}

const std::vector<std::unique_ptr<Command>>& Command::subcommands() const {
    if (later_) {
        auto build = std::move(later_);
        // Cleared before build runs, because the builder calls add, which calls subcommands again
        // and must find nothing pending. A moved-from std::function is not guaranteed to be empty,
        // hence the explicit null.
        later_ = nullptr;
        build(const_cast<Command&>(*this));
    }
    return children_;
}

// The command's own local flags come first, then persistent flags from this command up to the
// root, so the nearest definition wins. Local flags of a parent are not visible here.
Flag* Command::findFlag(std::string_view flagName) const {
    if (Flag* f = local_.lookup(flagName)) {
        return f;
    }
    for (const Command* c = this; c; c = c->parent_) {
        if (Flag* f = c->persistent_.lookup(flagName)) {
            return f;
        }
    }
    return nullptr;
}

Flag* Command::findShortFlag(char shorthand) const {
    if (Flag* f = local_.lookupShort(shorthand)) {
        return f;
    }
    for (const Command* c = this; c; c = c->parent_) {
        if (Flag* f = c->persistent_.lookupShort(shorthand)) {
            return f;
        }
    }
    return nullptr;
}

// Tells a value given on the command line from a default, even when both are equal. An unknown
// flag name gives false as well.
bool Command::changed(std::string_view flagName) const {
    const Flag* f = findFlag(flagName);
    return f != nullptr && f->changed;
}

std::string Command::commandPath() const {
    return parent_ ? parent_->commandPath() + " " + name() : name();
}

// For the logs command under ci this gives the parent's path, then "logs <job-id> [flags]".
std::string Command::useLine() const {
    std::string line = parent_ ? parent_->commandPath() + " " + use : use;
    if (line.find("[flags]") == std::string::npos) {
        line += " [flags]";  // every command has at least its help flag
    }
    return line;
}

// The help command directly under the root counts as unavailable, so it alone does not make the
// root look like a group; usageString lists it by name instead. A command with neither run nor an
// available child is also left out.
bool Command::isAvailable() const {
    if (hidden || (parent_ != nullptr && name() == "help" && !parent_->parent_)) {
        return false;
    }
    return static_cast<bool>(run) || hasAvailableSubCommands();
}

bool Command::hasAvailableSubCommands() const {
    // Runs a pending builder, and the recursion through isAvailable can do so further down the
    // tree.
    const auto& subs = subcommands();
    return std::any_of(subs.begin(), subs.end(), [](const auto& c) { return c->isAvailable(); });
}

Command* Command::root() {
    Command* c = this;
    while (c->parent_) {
        c = c->parent_;
    }
    return c;
}

// Appends to both vectors, which the caller passes in empty. Walking from the nearest parent
// upwards and skipping names already seen gives the same precedence as findFlag, so help describes
// the flag that parsing would use.
void Command::collectFlags(std::vector<const Flag*>& local, std::vector<const Flag*>& inherited) const {
    for (const auto& f : local_.all()) {
        local.push_back(f.get());
    }
    for (const auto& f : persistent_.all()) {
        local.push_back(f.get());
    }
    for (const Command* c = parent_; c; c = c->parent_) {
        for (const auto& f : c->persistent_.all()) {
            bool shadowed = std::any_of(local.begin(), local.end(), [&](const Flag* l) { return l->name == f->name; }) ||
                            std::any_of(inherited.begin(), inherited.end(), [&](const Flag* l) { return l->name == f->name; });
            if (!shadowed) {
                inherited.push_back(f.get());
            }
        }
    }
}

std::string Command::usageString() const {
    std::vector<const Flag*> local, inherited;
    collectFlags(local, inherited);
    // --help is not registered in any set, since parseFlags handles it itself, so a temporary
    // entry is made for the listing. local points to it, so it has to live until the text is
    // built.
    Flag help;
    help.name = "help";
    help.shorthand = 'h';
    help.kind = Flag::Kind::Bool;
    help.usage = "help for " + name();
    help.defValue = "false";
    local.push_back(&help);

    std::string out = "Usage:";
    if (run) {
        out += "\n  " + useLine();
    }
    bool subs = hasAvailableSubCommands();
    if (subs) {
        out += "\n  " + commandPath() + " [command]";
    }
    if (!aliases.empty()) {
        out += "\n\nAliases:\n  " + name();
        for (const auto& a : aliases) {
            out += ", " + a;
        }
    }
    if (!example.empty()) {
        out += "\n\nExamples:\n" + example;
    }
    if (subs) {
        std::vector<const Command*> sorted;
        size_t pad = kMinNamePadding;
        for (const auto& c : subcommands()) {
            sorted.push_back(c.get());
            // Measured over all children, including those that are not listed below.
            pad = std::max(pad, c->name().size());
        }
        std::sort(sorted.begin(), sorted.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
        out += "\n\nAvailable Commands:";
        for (const Command* c : sorted) {
            if (c->isAvailable() || c->name() == "help") {
                std::string n = c->name();
                n.resize(std::max(pad, n.size()), ' ');
                out += "\n  " + n + " " + c->shortHelp;
            }
        }
    }
    if (std::any_of(local.begin(), local.end(), [](const Flag* f) { return !f->hidden; })) {
        out += "\n\nFlags:\n" + trimTrailingWhitespace(flagUsages(local));
    }
    if (std::any_of(inherited.begin(), inherited.end(), [](const Flag* f) { return !f->hidden; })) {
        out += "\n\nGlobal Flags:\n" + trimTrailingWhitespace(flagUsages(inherited));
    }
    if (subs) {
        out += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
    }
    out += "\n";
    return out;
}

std::string Command::helpString() const {
    std::string out;
    std::string text = trimTrailingWhitespace(longHelp.empty() ? shortHelp : longHelp);
    if (!text.empty()) {
        out += text + "\n\n";
    }
    // A command with neither run nor subcommands, such as a pure help topic, shows just its text.
    if (run || !subcommands().empty()) {
        out += usageString();
    }
    return out;
}

Command* Command::findChild(std::string_view word) const {
    const auto& subs = subcommands();
    for (const auto& c : subs) {
        if (c->name() == word) {
            return c.get();
        }
    }
    // Aliases are tried only after all names, so a real name wins over an alias of a sibling added
    // earlier.
    for (const auto& c : subs) {
        if (std::find(c->aliases.begin(), c->aliases.end(), word) != c->aliases.end()) {
            return c.get();
        }
    }
    return nullptr;
}

namespace {

// Whether the flag named by arg (with its dashes) takes no value, so the next word is not its value.
bool takesNoValue(const Command& cmd, std::string_view arg) {
    if (arg.rfind("--", 0) == 0) {
        std::string_view n = arg.substr(2);
        if (n == "help") {
            return true;
        }
        // An unknown flag counts as taking a value, so the word after it is not mistaken for a
        // subcommand. parseFlags reports the unknown flag later.
        const Flag* f = cmd.findFlag(n);
        return f != nullptr && f->kind == Flag::Kind::Bool;
    }
    if (arg.size() == 2) {
        if (arg[1] == 'h') {
            return true;
        }
        const Flag* f = cmd.findShortFlag(arg[1]);
        return f != nullptr && f->kind == Flag::Kind::Bool;
    }
    return true;
}

// The words of args that are not flags or flag values: candidates for subcommand names.
std::vector<std::string> stripFlags(const Args& args, const Command& cmd) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        if (s == "--") {
            break;
        }
        bool isFlag = s.size() > 1 && s[0] == '-';
        if (isFlag) {
            // "-l 5" skips the next word, while "--limit=5" and "-l5" carry their value inside. A
            // lone "-" is not a flag and counts as a word.
            bool separateValue = s.find('=') == std::string::npos && (s.rfind("--", 0) == 0 || s.size() == 2) &&
                                 !takesNoValue(cmd, s);
            if (separateValue) {
                ++i;
            }
            continue;
        }
        if (!s.empty()) {
            words.push_back(s);
        }
    }
    return words;
}

// args without the first occurrence of word as a non-flag word.
Args argsMinusFirst(const Args& args, const std::string& word, const Command& cmd) {
    Args out = args;
    for (size_t i = 0; i < out.size(); ++i) {
        const std::string& s = out[i];
        if (s == "--") {
            break;
        }
        if (s.size() > 1 && s[0] == '-') {
            // Has to step over words exactly as stripFlags does. If -x takes a value, then in "-x
            // ci ci" the first ci is that value and the second is removed.
            bool separateValue = s.find('=') == std::string::npos && (s.rfind("--", 0) == 0 || s.size() == 2) &&
                                 !takesNoValue(cmd, s);
            if (separateValue) {
                ++i;
            }
            continue;
        }
        if (s == word) {
            // Only one occurrence goes: "ci trigger ci" loses its first ci here and later
            // "trigger", which leaves the last ci as the ref. The break is also needed because
            // erase invalidates s.
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    return out;
}

}  // namespace

// Descends one level for each leading word that names a child, and leaves flags in place for
// parseFlags. For "ci -l 5 ls" the root matches ci, leaving "-l 5 ls"; ci then matches ls as an
// alias of list, and the result is list with "-l 5". An unmatched word stops the walk and stays in
// the returned arguments. argv must not hold the program's name.
std::pair<Command*, Args> Command::find(const Args& argv) {
    Command* cur = this;
    Args args = argv;
    for (int depth = 0; depth < 64; ++depth) {
        auto words = stripFlags(args, *cur);
        if (words.empty()) {
            break;
        }
        Command* next = cur->findChild(words[0]);
        if (next == nullptr) {
            break;
        }
        // Removes the word as typed, which may be an alias, using the flags of the command that
        // was just searched, before cur moves on.
        args = argsMinusFirst(args, words[0], *cur);
        cur = next;
    }
    return {cur, args};
}

std::vector<std::string> SuggestionsFor(const Command& cmd, std::string_view typed) {
    std::vector<std::string> out;
    for (const auto& c : cmd.commands()) {
        if (!c->isAvailable()) {
            continue;
        }
        std::string n = c->name();
        // Two edits catch "stauts" for "status"; the prefix test catches "trig" for "trigger",
        // which is three edits away.
        if (levenshtein(typed, n) <= 2 || toLower(n).rfind(toLower(typed), 0) == 0) {
            out.push_back(n);
        }
    }
    return out;
}

// Handles flags and positional words in any mix, keeping the positional ones in order. It stops at
// the first error, and flags set before that keep their new values.
Error Command::parseFlags(const Args& argv, Args& positional, bool& helpRequested) {
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& s = argv[i];
        if (s.size() < 2 || s[0] != '-') {
            positional.push_back(s);
            continue;
        }
        if (s == "--") {
            // Everything after "--" is positional, even words that begin with a dash.
            positional.insert(positional.end(), argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
            break;
        }
        if (s[1] == '-') {
            std::string nameText = s.substr(2);
            std::optional<std::string> value;
            // Splits at the first '=', so "--name=a=b" has the value "a=b". "--name=" has an empty
            // value, which counts as given and does not take the next word.
            if (auto eq = nameText.find('='); eq != std::string::npos) {
                value = nameText.substr(eq + 1);
                nameText = nameText.substr(0, eq);
            }
            Flag* f = findFlag(nameText);
            if (f == nullptr) {
                // Reached only when no flag named help is registered. Parsing goes on, so a later
                // bad flag is still reported instead of the help.
                if (nameText == "help") {
                    helpRequested = true;
                    continue;
                }
                return Errorf("unknown flag: --%s", nameText);
            }
            if (!value) {
                // A bool flag does not take the next word: "--yes false" sets true and leaves
                // "false" as a positional word, while "--yes=false" turns it off.
                if (f->kind == Flag::Kind::Bool) {
                    value = "true";
                } else if (i + 1 < argv.size()) {
                    // The next word is taken even if it starts with a dash, so "--limit -5" gives
                    // -5.
                    value = argv[++i];
                } else {
                    return Errorf("flag needs an argument: %s", s);
                }
            }
            if (Error e = f->set(*value)) {
                return e;
            }
            continue;
        }
        std::string shorthands = s.substr(1);
        // Works through a bundle from the left. With v a bool flag and l an int flag, "-vl5" sets
        // v, leaves "l5", and then sets l to 5. A flag that takes a value uses up the rest of the
        // bundle, so it has to come last.
        while (!shorthands.empty()) {
            char c = shorthands[0];
            Flag* f = findShortFlag(c);
            if (f == nullptr) {
                if (c == 'h') {
                    helpRequested = true;
                    shorthands = shorthands.substr(1);
                    continue;
                }
                return Errorf("unknown shorthand flag: '%c' in -%s", c, shorthands);
            }
            std::string value;
            if (shorthands.size() > 2 && shorthands[1] == '=') {
                value = shorthands.substr(2);
                shorthands.clear();
            } else if (f->kind == Flag::Kind::Bool) {
                value = "true";
                shorthands = shorthands.substr(1);
            } else if (shorthands.size() > 1) {
                value = shorthands.substr(1);
                shorthands.clear();
            } else if (i + 1 < argv.size()) {
                value = argv[++i];
                shorthands.clear();
            } else {
                return Errorf("flag needs an argument: '%c' in -%s", c, shorthands);
            }
            if (Error e = f->set(value)) {
                return e;
            }
        }
    }
    return {};
}

// Only the root's stream counts, so a command deep in the tree writes where execute was told to.
// Before execute has run, this is std::cout.
std::ostream& Command::out() const {
    const Command* c = this;
    while (c->parent_) {
        c = c->parent_;
    }
    return c->out_ ? *c->out_ : std::cout;
}

std::ostream& Command::err() const {
    const Command* c = this;
    while (c->parent_) {
        c = c->parent_;
    }
    return c->err_ ? *c->err_ : std::cerr;
}

Error Command::execute(const Args& argv, std::ostream& out, std::ostream& err) {
    // Only the addresses are kept, and they stay after execute returns, so both streams must live
    // as long as out() and err() are used.
    out_ = &out;
    err_ = &err;
    auto [cmd, args] = find(argv);

    // A word that names no subcommand of a command that has subcommands is an unknown command.
    if (!cmd->args && !cmd->subcommands().empty()) {
        auto words = stripFlags(args, *cmd);
        if (!words.empty()) {
            std::string msg = Sprintf("unknown command %q for %q", words[0], cmd->commandPath());
            auto suggestions = SuggestionsFor(*cmd, words[0]);
            if (!suggestions.empty()) {
                msg += "\n\nDid you mean this?\n";
                for (const auto& s : suggestions) {
                    msg += "\t" + s + "\n";
                }
            }
            err << "Error: " << msg << "\n" << "Run '" << cmd->commandPath() << " --help' for usage.\n";
            return NewError(msg);
        }
    }

    // Prints the error with the command's usage unless silenceErrors is set, and hands the same
    // error back so that callers can return it directly.
    auto fail = [&](const Error& e) {
        if (cmd->silenceErrors) {
            return e;
        }
        // Error texts may carry a forge's message: never let it steer the terminal.
        err << "Error: " << VisibleControls(e.text()) << "\n" << cmd->usageString() << "\n";
        return e;
    };

    Args positional;
    bool helpRequested = false;
    if (Error e = cmd->parseFlags(args, positional, helpRequested)) {
        return fail(e);
    }
    // Help comes before the argument check, so "zil ci view --help" works without an ID. A command
    // without run shows its help and counts as a success.
    if (helpRequested || !cmd->run) {
        out << cmd->helpString();
        return {};
    }
    if (cmd->args) {
        if (Error e = cmd->args(*cmd, positional)) {
            return fail(e);
        }
    }
    // Only the nearest hook runs, so one set on a subcommand replaces its parents'. It is given
    // the command being executed, not the one that owns the hook.
    for (Command* c = cmd; c; c = c->parent_) {
        if (c->persistentPreRun) {
            if (Error e = c->persistentPreRun(*cmd, positional)) {
                return fail(e);
            }
            break;
        }
    }
    if (Error e = cmd->run(*cmd, positional)) {
        return fail(e);
    }
    return {};
}

std::unique_ptr<Command> NewHelpCommand() {
    auto help = std::make_unique<Command>();
    help->use = "help [command]";
    help->shortHelp = "Help about any command";
    help->run = [](Command& self, const Args& args) -> Error {
        Command* root = self.root();
        // Searches from the root with the words after help, so "zil help ci logs" ends at logs.
        auto [target, rest] = root->find(args);
        auto words = stripFlags(rest, *target);
        // Words left over at a command with subcommands mean a mistyped topic; left over at a leaf
        // they are ignored. Either way the help command returns no error.
        if (!words.empty() && !target->commands().empty()) {
            std::string topic = "[";
            for (size_t i = 0; i < args.size(); ++i) {
                topic += (i ? " " : "") + args[i];
            }
            topic += "]";
            self.err() << "Unknown help topic `" << topic << "`\n" << root->usageString();
            return {};
        }
        self.out() << target->helpString();
        return {};
    };
    return help;
}

}  // namespace zil::cli
