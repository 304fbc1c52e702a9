/*
 * Turns a command tree into completion scripts for bash, zsh, fish and PowerShell. Each generator
 * flattens the tree into a list of nodes, writes their data in the shell's own syntax and adds
 * script code that walks the typed words to find the current command. The lookups share one key
 * form, a command path, a bar and a word: "pr|view" leads to "pr view", and at the root "|pr"
 * leads to "pr". A script is thus a snapshot of the tree that completes without calling the
 * program, and it must be generated again when commands or flags change.
 */
#include "cli/completion_gen.hpp"

#include <algorithm>
#include <vector>

namespace zil::cli {
namespace {

// A completion candidate. The description is empty for valid arguments, so each generator that
// prints descriptions has to cope with a missing one.
struct Word {
    std::string text;
    std::string description;
};

// The names keep their dashes, so bash, zsh and PowerShell can compare them with typed text
// directly; the fish generator strips them where it declares the flags.
struct FlagEntry {
    std::string longName;   // "--state"
    std::string shortName;  // "-s" or empty
    std::string description;
    // Tells the scripts that the word after this flag is its value. Without it, the value in
    // "--repo view" could be taken for a subcommand.
    bool takesValue = false;
    std::vector<std::string> values;  // completion candidates of the value; empty: file names
};

// One command of the tree as the scripts see it: its path of canonical names after the root.
struct Node {
    // Empty for the root. The program name is not part of it, so a nested command reads "pr view".
    std::string path;
    std::vector<Word> words;                                  // subcommand names and aliases, valid args
    // Several words may lead to the same path: a command "list" with the alias "ls" under "pr"
    // gives both words the target "pr list".
    std::vector<std::pair<std::string, std::string>> childOf; // typed word -> canonical child path
    std::vector<FlagEntry> flags;                             // visible flags, inherited included
};

// Without a newline, find returns npos and substr keeps the whole string. Cutting at the first
// newline matters because the zsh tables hold one entry per line and fish gets one complete
// command per line.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Appends the node of cmd and then, by recursion, those of its visible subcommands, so a parent
// stands before its children. The caller supplies the path, since a node's path is built from the
// canonical names on the way down.
void flatten(const Command& cmd, const std::string& path, std::vector<Node>& out) {
    Node node;
    node.path = path;
    std::vector<const Command*> children;
    // Reading commands() attaches subcommands that were left for later, so generating a script
    // builds each branch that is visited here.
    for (const auto& c : cmd.commands()) {
        if (c->hidden) {
            // Because the recursion below runs over the collected children, skipping a hidden
            // command also leaves out its whole subtree.
            continue;
        }
        children.push_back(c.get());
    }
    // Sorting by name makes the output independent of the order in which commands were attached.
    // It also settles which command gets an alias that two siblings share: the first by name.
    std::sort(children.begin(), children.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
    // Looks at childOf at the time of the call, so it sees the names added by the first loop and
    // the aliases added so far by the second.
    auto taken = [&](const std::string& word) {
        return std::any_of(node.childOf.begin(), node.childOf.end(), [&](const auto& e) { return e.first == word; });
    };
    for (const Command* c : children) {
        // The root's children must not start with a blank: "pr" at the top, but "pr view" one
        // level down. The alias loop and the recursion build the path in the same way and have to
        // stay in step with this.
        std::string childPath = path.empty() ? c->name() : path + " " + c->name();
        node.words.push_back({c->name(), firstLine(c->shortHelp)});
        node.childOf.emplace_back(c->name(), childPath);
    }
    // A command's own name wins over another command's alias, as when the command line is parsed.
    for (const Command* c : children) {
        std::string childPath = path.empty() ? c->name() : path + " " + c->name();
        for (const auto& alias : c->aliases) {
            if (taken(alias)) {
                continue;
            }
            node.words.push_back({alias, firstLine(c->shortHelp)});
            node.childOf.emplace_back(alias, childPath);
        }
    }
    // Valid arguments get no childOf entry: they are offered as candidates, but typing one leaves
    // the scripts at the same command.
    for (const auto& v : cmd.validArgs) {
        node.words.push_back({v, ""});
    }
    std::vector<const Flag*> visible;
    std::vector<std::string> seen;
    // Keeps the first visible flag found under a name and ignores later ones, so the order of the
    // calls below decides which definition is shown.
    auto addFlags = [&](const FlagSet& set) {
        for (const auto& f : set.all()) {
            if (f->hidden || std::find(seen.begin(), seen.end(), f->name) != seen.end()) {
                continue;
            }
            seen.push_back(f->name);
            visible.push_back(f.get());
        }
    };
    // The nearest definition comes first: the command's own flags, then its persistent ones, then
    // those of each ancestor up to the root. A flag that redefines an inherited name therefore
    // supplies the usage text and values.
    addFlags(cmd.flags());
    for (const Command* c = &cmd; c; c = c->parent()) {
        addFlags(c->persistentFlags());
    }
    std::sort(visible.begin(), visible.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    for (const Flag* f : visible) {
        // A shorthand of 0 means there is none and becomes an empty string, which the generators
        // test before printing. Every kind except Bool is marked as taking a value.
        node.flags.push_back({"--" + f->name, f->shorthand ? std::string("-") + f->shorthand : std::string(),
                              firstLine(f->usage), f->kind != Flag::Kind::Bool, f->values});
    }
    // Added after the sort, so it comes last in the node's flag list.
    node.flags.push_back({"--help", "-h", "help for " + cmd.name(), false, {}});
    // Pushed before the recursion to put the parent first. The node is moved from here on, so
    // neither it nor the taken lambda, which refers to it, may be used below.
    out.push_back(std::move(node));
    for (const Command* c : children) {
        flatten(*c, path.empty() ? c->name() : path + " " + c->name(), out);
    }
}

std::vector<Node> flattenTree(const Command& root) {
    std::vector<Node> nodes;
    // The root starts with an empty path, which matches the scripts: they skip the program name
    // and begin their walk at the root.
    flatten(root, "", nodes);
    return nodes;
}

// Single-quoted for POSIX shells and zsh: ' becomes '\''.
std::string shQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            // A backslash has no effect inside single quotes in these shells, so the quote is
            // closed, an escaped one is added outside, and a new quote is opened: it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Single-quoted for fish: backslash and ' escaped.
std::string fishQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Unlike POSIX shells, fish reads backslash escapes inside single quotes. An unescaped
        // backslash at the end of the text would swallow the closing quote.
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// Single-quoted for PowerShell: ' doubled.
std::string psQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        // The character itself is already appended, so this adds the second one: it's becomes
        // 'it''s'.
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// The scripts split the result at blanks again, so the words must not contain blanks themselves.
std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

// "path|--flag" (and "path|-f") -> the flag's values, for every enumerated flag of every node.
std::vector<std::pair<std::string, std::string>> flagValues(const std::vector<Node>& nodes) {
    // An inherited flag is listed again for each node that shows it, because the scripts look it
    // up under the current path. A flag --state with the values open and closed on "pr list" gives
    // the key "pr list|--state" with "open closed".
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : nodes) {
        for (const auto& f : n.flags) {
            // Flags without listed values get no entry at all. The scripts test whether the key
            // exists to tell an enumerated value from a free one.
            if (f.values.empty()) {
                continue;
            }
            out.emplace_back(n.path + "|" + f.longName, joinWords(f.values));
            if (!f.shortName.empty()) {
                out.emplace_back(n.path + "|" + f.shortName, joinWords(f.values));
            }
        }
    }
    return out;
}

// zsh _describe entries escape colons in the word.
std::string describeEntry(const std::string& word, const std::string& desc) {
    std::string out;
    for (char c : word) {
        // The first unescaped colon ends the word, so only the word needs escaping: "a:b" with the
        // description "x" becomes "a\:b:x". An empty description adds no colon.
        if (c == ':') {
            out += '\\';
        }
        out += c;
    }
    if (!desc.empty()) {
        out += ":" + desc;
    }
    return out;
}

}  // namespace

// Writes five associative arrays, then the completion function that reads them, then its
// registration. Array names and keys appear both in the tables and in the function text, so they
// have to be changed together.
std::string GenBashCompletion(const Command& root) {
    const std::string name = root.name();
    // For a program named zil the arrays are called __zil_words and so on, while the function is
    // _zil. The name becomes part of shell identifiers, so it must be valid in one.
    const std::string fn = "__" + name + "_";
    auto nodes = flattenTree(root);
    std::string s = "# bash completion for " + name + "\n";
    s += "# Load with: source <(" + name + " completion bash)\n\n";
    // The -g keeps the arrays global when the script is sourced from inside a function, as
    // completion loaders do; a plain declare would make them vanish when that function returns.
    s += "declare -gA " + fn + "child_of=(\n";
    for (const auto& n : nodes) {
        for (const auto& [word, child] : n.childOf) {
            s += "  [" + shQuote(n.path + "|" + word) + "]=" + shQuote(child) + "\n";
        }
    }
    s += ")\ndeclare -gA " + fn + "words=(\n";
    for (const auto& n : nodes) {
        std::string words;
        for (const auto& w : n.words) {
            words += (words.empty() ? "" : " ") + w.text;
        }
        // Bash rejects an empty subscript in an associative array, so the root is stored under
        // "_", and the function reads it back with ${path:-_}. Keys that contain a bar are never
        // empty and need no substitute.
        s += "  [" + shQuote(n.path.empty() ? "_" : n.path) + "]=" + shQuote(words) + "\n";
    }
    s += ")\ndeclare -gA " + fn + "flags=(\n";
    for (const auto& n : nodes) {
        std::string flags;
        for (const auto& f : n.flags) {
            flags += (flags.empty() ? "" : " ") + f.longName;
            if (!f.shortName.empty()) {
                flags += " " + f.shortName;
            }
        }
        s += "  [" + shQuote(n.path.empty() ? "_" : n.path) + "]=" + shQuote(flags) + "\n";
    }
    s += ")\ndeclare -gA " + fn + "value_flags=(\n";
    for (const auto& n : nodes) {
        std::string flags;
        for (const auto& f : n.flags) {
            if (f.takesValue) {
                flags += " " + f.longName;
                if (!f.shortName.empty()) {
                    flags += " " + f.shortName;
                }
            }
        }
        // Each name has a blank on both sides, as in " --repo -R ", because the function searches
        // for the typed word with blanks around it. That way --re does not match --repo.
        s += "  [" + shQuote(n.path.empty() ? "_" : n.path) + "]=" + shQuote(flags + " ") + "\n";
    }
    s += ")\ndeclare -gA " + fn + "flag_values=(\n";
    for (const auto& [key, values] : flagValues(nodes)) {
        s += "  [" + shQuote(key) + "]=" + shQuote(values) + "\n";
    }
    s += ")\n\n";
    // The loop visits the words between the program name and the cursor. A flag that takes a value
    // and has no "=" sets skip, so the next word is passed over: "zil pr --repo x view" ends at
    // "pr view". Unknown words leave the path unchanged. If skip is still set after the loop, the
    // cursor is on that flag's value: listed values are offered, and otherwise COMPREPLY stays
    // empty and "-o default" falls back to the shell's own completion. For "--flag=value" words,
    // -P puts the part up to "=" back in front of each candidate.
    s += "_" + name + "() {\n"
         "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" path=\"\" key word child i skip=0 flag=\"\"\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        word=\"${COMP_WORDS[i]}\"\n"
         "        if ((skip)); then skip=0; continue; fi\n"
         "        key=\"${path:-_}\"\n"
         "        if [[ \"$word\" == -* ]]; then\n"
         "            if [[ \"$word\" != *=* && \"${" + fn + "value_flags[$key]}\" == *\" $word \"* ]]; then skip=1; flag=\"$path|$word\"; fi\n"
         "            continue\n"
         "        fi\n"
         "        child=\"${" + fn + "child_of[$path|$word]}\"\n"
         "        if [[ -n \"$child\" ]]; then path=\"$child\"; fi\n"
         "    done\n"
         "    COMPREPLY=()\n"
         "    if ((skip)); then\n"
         "        if [[ -n \"${" + fn + "flag_values[$flag]+x}\" ]]; then\n"
         "            COMPREPLY=($(compgen -W \"${" + fn + "flag_values[$flag]}\" -- \"$cur\"))\n"
         "        fi\n"
         "        return 0\n"
         "    fi\n"
         "    if [[ \"$cur\" == --*=* && -n \"${" + fn + "flag_values[$path|${cur%%=*}]+x}\" ]]; then\n"
         "        COMPREPLY=($(compgen -P \"${cur%%=*}=\" -W \"${" + fn + "flag_values[$path|${cur%%=*}]}\" -- \"${cur#*=}\"))\n"
         "        return 0\n"
         "    fi\n"
         "    key=\"${path:-_}\"\n"
         "    if [[ \"$cur\" == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"${" + fn + "flags[$key]}\" -- \"$cur\"))\n"
         "    else\n"
         "        COMPREPLY=($(compgen -W \"${" + fn + "words[$key]}\" -- \"$cur\"))\n"
         "    fi\n"
         "    return 0\n"
         "}\n\n"
         "complete -o default -F _" + name + " " + name + "\n";
    return s;
}

// Follows the bash generator's table layout, but the word and flag tables also carry descriptions,
// which zsh shows beside the candidates.
std::string GenZshCompletion(const Command& root) {
    const std::string name = root.name();
    // Serves both as the name of the completion function and as the prefix of the tables, such as
    // _zil and _zil_words.
    const std::string fn = "_" + name;
    auto nodes = flattenTree(root);
    std::string s = "#compdef " + name + "\n# zsh completion for " + name + "\n";
    s += "# Load with: source <(" + name + " completion zsh), or save as _" + name + " in a directory of $fpath\n\n";
    // When zsh autoloads the script, its text runs as a function body, where typeset without -g
    // would create local tables.
    s += "typeset -gA " + fn + "_child_of " + fn + "_words " + fn + "_flags " + fn + "_value_flags " + fn +
         "_flag_values\n";
    s += fn + "_child_of=(\n";
    for (const auto& n : nodes) {
        for (const auto& [word, child] : n.childOf) {
            // Zsh fills an associative array from alternating keys and values, so each line must
            // supply both. Quoting keeps an empty value as a word of its own and the pairs
            // aligned.
            s += "  " + shQuote(n.path + "|" + word) + " " + shQuote(child) + "\n";
        }
    }
    s += ")\n" + fn + "_words=(\n";
    for (const auto& n : nodes) {
        std::string lines;
        for (const auto& w : n.words) {
            // Entries are joined by newlines into one string, since an array value cannot itself
            // be a list. The function splits it again with the (@f) flag.
            lines += (lines.empty() ? "" : "\n") + describeEntry(w.text, w.description);
        }
        s += "  " + shQuote(n.path.empty() ? "_" : n.path) + " " + shQuote(lines) + "\n";
    }
    s += ")\n" + fn + "_flags=(\n";
    for (const auto& n : nodes) {
        std::string lines;
        for (const auto& f : n.flags) {
            lines += (lines.empty() ? "" : "\n") + describeEntry(f.longName, f.description);
            if (!f.shortName.empty()) {
                lines += "\n" + describeEntry(f.shortName, f.description);
            }
        }
        s += "  " + shQuote(n.path.empty() ? "_" : n.path) + " " + shQuote(lines) + "\n";
    }
    s += ")\n" + fn + "_value_flags=(\n";
    for (const auto& n : nodes) {
        std::string flags;
        for (const auto& f : n.flags) {
            if (f.takesValue) {
                // The same blank-padded form as in bash, for the same whole-word search.
                flags += " " + f.longName + (f.shortName.empty() ? "" : " " + f.shortName);
            }
        }
        s += "  " + shQuote(n.path.empty() ? "_" : n.path) + " " + shQuote(flags + " ") + "\n";
    }
    s += ")\n" + fn + "_flag_values=(\n";
    for (const auto& [key, values] : flagValues(nodes)) {
        s += "  " + shQuote(key) + " " + shQuote(values) + "\n";
    }
    s += ")\n\n";
    // Words count from 1 in zsh, with the program name first, so the walk starts at 2 and stops
    // before the cursor's word. The variable is called cmdpath because zsh ties path to PATH. The
    // test of items[1] avoids offering the single empty entry that an empty table string splits
    // into. At the end, an autoloaded script is already running as the function and calls the new
    // definition at once; a sourced one registers it with compdef.
    s += fn + "() {\n"
         "    local cmdpath=\"\" key word child i skip=0 flag=\"\"\n"
         "    local -a items\n"
         "    for (( i = 2; i < CURRENT; i++ )); do\n"
         "        word=\"${words[i]}\"\n"
         "        if (( skip )); then skip=0; continue; fi\n"
         "        key=\"${cmdpath:-_}\"\n"
         "        if [[ \"$word\" == -* ]]; then\n"
         "            if [[ \"$word\" != *=* && \"${" + fn + "_value_flags[$key]}\" == *\" $word \"* ]]; then skip=1; flag=\"$cmdpath|$word\"; fi\n"
         "            continue\n"
         "        fi\n"
         "        child=\"${" + fn + "_child_of[$cmdpath|$word]}\"\n"
         "        if [[ -n \"$child\" ]]; then cmdpath=\"$child\"; fi\n"
         "    done\n"
         "    if (( skip )); then\n"
         "        if (( ${+" + fn + "_flag_values[$flag]} )); then\n"
         "            items=(${=" + fn + "_flag_values[$flag]})\n"
         "            compadd -a items\n"
         "        else\n"
         "            _files\n"
         "        fi\n"
         "        return\n"
         "    fi\n"
         "    key=\"${cmdpath:-_}\"\n"
         "    if [[ \"${words[CURRENT]}\" == -* ]]; then\n"
         "        items=(\"${(@f)" + fn + "_flags[$key]}\")\n"
         "        _describe -t flags 'flag' items\n"
         "    else\n"
         "        items=(\"${(@f)" + fn + "_words[$key]}\")\n"
         "        [[ -n \"${items[1]}\" ]] && _describe -t commands 'command' items\n"
         "    fi\n"
         "}\n\n"
         "if [ \"$funcstack[1]\" = \"" + fn + "\" ]; then\n"
         "    " + fn + " \"$@\"\n"
         "else\n"
         "    compdef " + fn + " " + name + "\n"
         "fi\n";
    return s;
}

std::string GenFishCompletion(const Command& root) {
    const std::string name = root.name();
    const std::string fn = "__" + name;
    auto nodes = flattenTree(root);
    std::string s = "# fish completion for " + name + "\n";
    s += "# Load with: " + name + " completion fish | source, or save as " + name +
         ".fish in ~/.config/fish/completions\n\n";
    // Fish has no associative arrays, so the child map becomes two parallel lists, joined by
    // position.
    std::string keys, vals, valueFlags;
    for (const auto& n : nodes) {
        for (const auto& [word, child] : n.childOf) {
            // Each pass must append to both lists; an entry missing from one would shift the
            // targets of all later words.
            keys += " " + fishQuote(n.path + "|" + word);
            vals += " " + fishQuote(child);
        }
        for (const auto& f : n.flags) {
            if (f.takesValue) {
                // The path is part of each entry, so one list serves the whole tree, and contains
                // compares entire elements without any padding.
                valueFlags += " " + fishQuote(n.path + "|" + f.longName);
                if (!f.shortName.empty()) {
                    valueFlags += " " + fishQuote(n.path + "|" + f.shortName);
                }
            }
        }
    }
    s += "set -g " + fn + "_child_keys" + keys + "\n";
    s += "set -g " + fn + "_child_vals" + vals + "\n";
    s += "set -g " + fn + "_value_flags" + valueFlags + "\n\n";
    // The path function takes the tokens before the cursor, drops the program name and walks the
    // rest as the other scripts do. contains -i prints the position of the matching key, which
    // then selects the target from the second list. The at function compares the result with the
    // path given in a condition. The last line turns file names off for the command as a whole, so
    // flags with free values have to ask for them again.
    s += "function " + fn + "_path\n"
         "    set -l tokens (commandline -opc)\n"
         "    set -e tokens[1]\n"
         "    set -l cmdpath ''\n"
         "    set -l skip 0\n"
         "    for t in $tokens\n"
         "        if test $skip -eq 1\n"
         "            set skip 0\n"
         "            continue\n"
         "        end\n"
         "        if string match -q -- '-*' $t\n"
         "            if not string match -q -- '*=*' $t; and contains -- \"$cmdpath|$t\" $" + fn + "_value_flags\n"
         "                set skip 1\n"
         "            end\n"
         "            continue\n"
         "        end\n"
         "        set -l idx (contains -i -- \"$cmdpath|$t\" $" + fn + "_child_keys)\n"
         "        if test -n \"$idx\"\n"
         "            set cmdpath $" + fn + "_child_vals[$idx]\n"
         "        end\n"
         "    end\n"
         "    echo $cmdpath\n"
         "end\n\n"
         "function " + fn + "_at\n"
         "    set -l p (" + fn + "_path)\n"
         "    test \"$p\" = \"$argv[1]\"\n"
         "end\n\n"
         "complete -c " + name + " -f\n";
    for (const auto& n : nodes) {
        // Quoted twice, because fish keeps the condition as a string and evaluates it later: the
        // inner quotes hold a path with blanks together as one argument. For "pr view" this gives
        // -n '__zil_at \'pr view\''.
        std::string cond = "-n " + fishQuote(fn + "_at " + fishQuote(n.path));
        for (const auto& w : n.words) {
            s += "complete -c " + name + " " + cond + " -a " + fishQuote(w.text);
            if (!w.description.empty()) {
                s += " -d " + fishQuote(w.description);
            }
            s += "\n";
        }
        for (const auto& f : n.flags) {
            // Fish expects names without dashes here, so "--state" becomes "state" and "-s"
            // becomes "s".
            s += "complete -c " + name + " " + cond + " -l " + fishQuote(f.longName.substr(2));
            if (!f.shortName.empty()) {
                s += " -s " + fishQuote(f.shortName.substr(1));
            }
            // With -x a value is required and file names stay off, leaving the listed values. The
            // -r -F of the other case requires a value and brings file names back. A bool flag
            // gets neither.
            if (!f.values.empty()) {
                s += " -x -a " + fishQuote(joinWords(f.values));
            } else if (f.takesValue) {
                s += " -r -F";
            }
            if (!f.description.empty()) {
                s += " -d " + fishQuote(f.description);
            }
            s += "\n";
        }
    }
    return s;
}

// Writes hashtables inside the registered script block. A PowerShell hashtable accepts an empty
// string as a key, so the root needs no "_" in its place.
std::string GenPowerShellCompletion(const Command& root) {
    const std::string name = root.name();
    auto nodes = flattenTree(root);
    std::string s = "# powershell completion for " + name + "\n";
    s += "# Load with: " + name + " completion powershell | Out-String | Invoke-Expression\n\n";
    s += "Register-ArgumentCompleter -CommandName " + psQuote(name) + " -Native -ScriptBlock {\n";
    s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
    s += "    $childOf = @{\n";
    for (const auto& n : nodes) {
        for (const auto& [word, child] : n.childOf) {
            s += "        " + psQuote(n.path + "|" + word) + " = " + psQuote(child) + "\n";
        }
    }
    s += "    }\n    $words = @{\n";
    for (const auto& n : nodes) {
        s += "        " + psQuote(n.path) + " = @(";
        for (size_t i = 0; i < n.words.size(); ++i) {
            // The text stands in for a missing description, because CompletionResult does not
            // accept an empty tooltip.
            s += (i ? ", " : "") + std::string("@(") + psQuote(n.words[i].text) + ", " +
                 psQuote(n.words[i].description.empty() ? n.words[i].text : n.words[i].description) + ")";
        }
        s += ")\n";
    }
    s += "    }\n    $flags = @{\n";
    for (const auto& n : nodes) {
        s += "        " + psQuote(n.path) + " = @(";
        bool first = true;
        for (const auto& f : n.flags) {
            // Long and short names become separate rows of text, description and whether a value
            // follows. The script reads the third field to decide on skipping, so there is no
            // separate table of value flags. An index could not place the commas, as empty short
            // names are left out.
            for (const auto& text : {f.longName, f.shortName}) {
                if (text.empty()) {
                    continue;
                }
                s += (first ? "" : ", ") + std::string("@(") + psQuote(text) + ", " +
                     psQuote(f.description.empty() ? text : f.description) + ", " + (f.takesValue ? "$true" : "$false") + ")";
                first = false;
            }
        }
        s += ")\n";
    }
    s += "    }\n    $flagValues = @{\n";
    for (const auto& [key, values] : flagValues(nodes)) {
        s += "        " + psQuote(key) + " = " + psQuote(values) + "\n";
    }
    s += "    }\n\n";
    // The walk stops at the first element that reaches the cursor, so the word being completed is
    // not taken as finished. In "zil pr vi" with the cursor at offset 9, "pr" ends at 6 and is
    // followed, while "vi" ends at 9 and breaks the loop; the path stays "pr" and "vi" filters its
    // words. If the last finished word was a flag awaiting its value, the script offers the listed
    // values, if there are some, and returns before reaching commands or flags.
    s += "    $path = ''\n"
         "    $skip = $false\n"
         "    $flag = ''\n"
         "    foreach ($element in ($commandAst.CommandElements | Select-Object -Skip 1)) {\n"
         "        if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n"
         "        $text = $element.ToString()\n"
         "        if ($skip) { $skip = $false; continue }\n"
         "        if ($text.StartsWith('-')) {\n"
         "            if (-not $text.Contains('=')) {\n"
         "                foreach ($f in $flags[$path]) { if ($f[0] -eq $text -and $f[2]) { $skip = $true; $flag = $path + '|' + $text } }\n"
         "            }\n"
         "            continue\n"
         "        }\n"
         "        $key = $path + '|' + $text\n"
         "        if ($childOf.ContainsKey($key)) { $path = $childOf[$key] }\n"
         "    }\n"
         "    if ($skip) {\n"
         "        if ($flagValues.ContainsKey($flag)) {\n"
         "            foreach ($v in ($flagValues[$flag] -split ' ')) {\n"
         "                if ($v -like \"$wordToComplete*\") {\n"
         "                    [System.Management.Automation.CompletionResult]::new($v, $v, 'ParameterValue', $v)\n"
         "                }\n"
         "            }\n"
         "        }\n"
         "        return\n"
         "    }\n"
         "    $candidates = if ($wordToComplete.StartsWith('-')) { $flags[$path] } else { $words[$path] }\n"
         "    foreach ($c in $candidates) {\n"
         "        if ($c[0] -like \"$wordToComplete*\") {\n"
         "            [System.Management.Automation.CompletionResult]::new($c[0], $c[0], 'ParameterValue', $c[1])\n"
         "        }\n"
         "    }\n"
         "}\n";
    return s;
}

}  // namespace zil::cli
