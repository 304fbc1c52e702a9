#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/time.hpp"

namespace zil::cli {

class Command;

// One command-line flag bound to a variable of the command that declares it.
struct Flag {
    enum class Kind { Bool, String, Int, StringSlice, StringArray, Duration };

    std::string name;
    char shorthand = 0;
    Kind kind = Kind::String;
    std::string usage;
    std::string defValue;  // the default in text form, as help shows it
    bool hidden = false;
    bool changed = false;  // set on the command line
    std::vector<std::string> values;  // the accepted values of an enumerated flag, offered by completion

    bool* boolVar = nullptr;
    std::string* stringVar = nullptr;
    int64_t* intVar = nullptr;
    std::vector<std::string>* listVar = nullptr;
    Duration* durationVar = nullptr;

    // Parses text into the bound variable; lists append (the first value replaces the default).
    Error set(std::string_view text);
    // "string", "int", "strings", "stringArray", "duration"; empty for bool.
    std::string typeName() const;
    bool defaultIsZero() const;
};

// An ordered set of flags.
class FlagSet {
public:
    Flag& addBool(bool* var, std::string name, char shorthand, bool def, std::string usage);
    Flag& addString(std::string* var, std::string name, char shorthand, std::string def, std::string usage);
    Flag& addInt(int64_t* var, std::string name, char shorthand, int64_t def, std::string usage);
    // A duration written as "90s", "1m30s", "2h" (the default shows as "1m0s").
    Flag& addDuration(Duration* var, std::string name, char shorthand, Duration def, std::string usage);
    // A comma-separated list flag that may also repeat ("a,b" or "-L a -L b").
    Flag& addStringSlice(std::vector<std::string>* var, std::string name, char shorthand,
                         std::vector<std::string> def, std::string usage);
    // A list flag that repeats without splitting at commas.
    Flag& addStringArray(std::vector<std::string>* var, std::string name, char shorthand,
                         std::vector<std::string> def, std::string usage);

    Flag* lookup(std::string_view name) const;
    Flag* lookupShort(char shorthand) const;
    const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }
    bool empty() const { return flags_.empty(); }

private:
    Flag& add(std::unique_ptr<Flag> flag);
    std::vector<std::unique_ptr<Flag>> flags_;
};

using Args = std::vector<std::string>;
using RunFunc = std::function<Error(Command&, const Args&)>;
using ArgsValidator = std::function<Error(const Command&, const Args&)>;

// A node of the command tree: its texts, flags, argument rule, handler and subcommands.
class Command {
public:
    std::string use;      // "view <number>": the first word is the name
    std::string shortHelp;
    std::string longHelp;
    std::string example;
    std::vector<std::string> aliases;
    std::vector<std::string> validArgs;  // offered by completion, checked by OnlyValidArgs
    bool hidden = false;
    bool silenceErrors = false;  // a failure is returned without the "Error: " line and usage text
    ArgsValidator args;  // empty: any arguments (for a command with subcommands: a subcommand is expected)
    RunFunc run;         // empty: the command only groups subcommands and prints its help

    std::string name() const;
    Command* parent() const { return parent_; }
    const std::vector<std::unique_ptr<Command>>& commands() const { return subcommands(); }

    // Attaches a subcommand and returns it.
    Command& add(std::unique_ptr<Command> child);
    Command& add(Command child) { return add(std::make_unique<Command>(std::move(child))); }
    // Has build attach subcommands when they are first needed (by a command line that goes
    // through this command, help or completion) instead of now: a run needs one branch of the
    // tree, and building all of it is most of zil's own start-up. Later calls run after earlier ones.
    void addLater(std::function<void(Command&)> build);
    // Calls fn for each subcommand: now for those attached, for those left for later once they are.
    void eachSubcommand(const std::function<void(Command&)>& fn);

    FlagSet& flags() { return local_; }
    FlagSet& persistentFlags() { return persistent_; }
    const FlagSet& flags() const { return local_; }
    const FlagSet& persistentFlags() const { return persistent_; }
    // A flag visible to this command: its own, or a persistent one of it or its ancestors.
    Flag* findFlag(std::string_view name) const;
    Flag* findShortFlag(char shorthand) const;
    // True when the named flag was given on the command line.
    bool changed(std::string_view name) const;

    // "zil pr view"
    std::string commandPath() const;
    // "zil pr view <number> [flags]"
    std::string useLine() const;
    bool hasAvailableSubCommands() const;
    bool isAvailable() const;
    Command* root();

    // The usage text (the part printed after "Error: ...").
    std::string usageString() const;
    // The help text: long help (or short), then the usage.
    std::string helpString() const;

    // Parses argv (without the program name), runs the selected command and reports failures on err
    // as "Error: ..." with the failing command's usage. Results go to out.
    Error execute(const Args& argv, std::ostream& out, std::ostream& err);

    // The command that argv selects and the arguments left for it; an error for an unknown command.
    std::pair<Command*, Args> find(const Args& argv);

    // Set on the root: runs before any handler after flags are parsed (global option work).
    RunFunc persistentPreRun;

    // The streams of the running command tree (set by execute on the root; std::cout/std::cerr otherwise).
    std::ostream& out() const;
    std::ostream& err() const;

private:
    Error parseFlags(const Args& argv, Args& positional, bool& helpRequested);
    void collectFlags(std::vector<const Flag*>& local, std::vector<const Flag*>& inherited) const;
    Command* findChild(std::string_view word) const;
    // The subcommands, attached first if they were left for later.
    const std::vector<std::unique_ptr<Command>>& subcommands() const;

    Command* parent_ = nullptr;
    // Logically part of the tree from the start: attaching what was left for later is no change.
    mutable std::vector<std::unique_ptr<Command>> children_;
    mutable std::function<void(Command&)> later_;
    FlagSet local_;
    FlagSet persistent_;
    std::ostream* out_ = nullptr;
    std::ostream* err_ = nullptr;
};

// Builds the "help [command]" command that the root gets.
std::unique_ptr<Command> NewHelpCommand();

// Suggestions for a mistyped subcommand of cmd (Levenshtein distance up to 2 or a prefix match).
std::vector<std::string> SuggestionsFor(const Command& cmd, std::string_view typed);

}  // namespace zil::cli
