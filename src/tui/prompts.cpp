/*
 * Asks the user for one value at a time and returns it checked and converted, or an error. The
 * Prompts methods supply the wording and io_, mostly to shared askers that run the prompt and then
 * trim, split or parse the answer. A prompt failure leaves the text and yes/no askers with the
 * "prompt cancelled" prefix already on it, while askChoice hands its error on bare and leaves the
 * prefix to its caller. Nothing is kept between questions except the fixed list of platform kinds.
 */
#include "tui/prompts.hpp"

#include <cctype>
#include <climits>
#include <iostream>

#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "interactive/select.hpp"
#include "models/forge.hpp"
#include "util/format.hpp"

namespace zil::tui {
namespace {

// Puts one prefix on whatever error a prompt returns, and on the "too many invalid answers" error
// of the password loops, so the prefix alone does not prove that the user backed out.
Error cancelled(const Error& err) {
    return Wrapf("prompt cancelled: %w", err);
}

// Blanks inside the text stay. For an all-blank string the first loop moves b up to e, the second
// never runs, and the result is empty.
std::string trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    // The cast matters: std::isspace is undefined for negative values, which a plain char can hold
    // for bytes of non-ASCII text.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

// One text question for askText. Callers fill it by position, so reordering the fields would
// silently change the meaning of calls such as {message, {}, true, true}.
struct TextQuestion {
    std::string message;
    std::string defaultValue{};
    bool required = false;
    bool keepBlanks = false;  // the answer as typed
    std::vector<std::string> suggestions{};
};

// Validation happens inside PromptInput, and trimming only after it has returned. An optional
// question gets a null validator.
Result<std::string> askText(const TextQuestion& q, const PromptIO& io) {
    InputOptions opts{q.message, q.defaultValue, q.required ? RequiredValidator() : nullptr, q.suggestions};
    auto answer = PromptInput(opts, io);
    if (!answer) {
        return cancelled(answer.error());
    }
    return q.keepBlanks ? *answer : trim(*answer);
}

Result<std::string> askRequired(std::string message, const PromptIO& io) {
    return askText({std::move(message), {}, true}, io);
}

Result<std::string> askOptional(std::string message, const PromptIO& io) {
    return askText({std::move(message), {}, false}, io);
}

// Trimming touches only the two ends: line breaks between lines survive, but indentation before
// the first line is lost.
Result<std::string> askMultiline(std::string_view message, const PromptIO& io) {
    auto answer = PromptMultiline(message, RequiredValidator(), io);
    if (!answer) {
        return cancelled(answer.error());
    }
    return trim(*answer);
}

// A "no" is a successful result holding false, so callers must test the result for an error before
// they read the answer.
Result<bool> askYesNo(std::string_view message, bool defaultYes, const PromptIO& io) {
    auto answer = PromptConfirm(message, defaultYes, io);
    if (!answer) {
        return cancelled(answer.error());
    }
    return *answer;
}

// A number question: the answer as typed (not trimmed) must be a whole decimal number.
Result<int64_t> askNumber(std::string message, std::string_view what, bool bits64, const PromptIO& io) {
    // Because blanks are kept, " 42" reaches parseDecimal with its space and is refused as invalid
    // syntax. An error here already has its prefix and goes on unchanged.
    auto answer = askText({std::move(message), {}, true, true}, io);
    if (!answer) {
        return answer.error();
    }
    auto n = parseDecimal(*answer, bits64);
    if (!n) {
        return Errorf("invalid %s: %w", what, n.error());
    }
    return *n;
}

// An answer such as "," is not empty yet holds no entry; splitList then returns nothing and the
// text in none becomes the error, without the cancelled prefix.
Result<std::vector<std::string>> askList(std::string message, std::string_view none, const PromptIO& io) {
    auto answer = askRequired(std::move(message), io);
    if (!answer) {
        return answer.error();
    }
    auto parts = splitList(*answer);
    if (parts.empty()) {
        return NewError(std::string(none));
    }
    return parts;
}

// Gives an empty string for a platform that FindForge does not know.
std::string publicHostOf(std::string_view platform) {
    const auto* forge = models::FindForge(platform);
    return forge != nullptr ? std::string(forge->publicHost) : std::string();
}

}  // namespace

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid.
const std::vector<std::string>& platformChoices() {
    static const std::vector<std::string> kinds = models::ForgeKinds();
    return kinds;
}

// Keeps order and duplicates but drops blank entries: "a, b,,a" gives "a", "b", "a".
std::vector<std::string> splitList(std::string_view answer) {
    std::vector<std::string> parts;
    size_t start = 0;
    // start may equal the size, as after the comma of "a,"; that last round sees an empty part and
    // drops it. A round without a further comma sets start past the size, which ends the loop.
    while (start <= answer.size()) {
        size_t comma = answer.find(',', start);
        if (comma == std::string_view::npos) {
            comma = answer.size();
        }
        std::string part = trim(answer.substr(start, comma - start));
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
        start = comma + 1;
    }
    return parts;
}

// Accepts an optional sign followed by digits only. bits64 merely picks the function name put in
// the error text; the range is that of a signed 64-bit integer either way.
Result<int64_t> parseDecimal(std::string_view text, bool bits64) {
    const char* fn = bits64 ? "strconv.ParseInt" : "strconv.Atoi";
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Catches both the empty text and a lone sign; without it "-" would be read as 0.
    if (i == text.size()) {
        return Errorf("%s: parsing %q: invalid syntax", fn, text);
    }
    unsigned long long value = 0;
    bool overflow = false;
    // The loop goes on after an overflow, so a long number with a letter at its end is still
    // reported as invalid syntax rather than out of range.
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return Errorf("%s: parsing %q: invalid syntax", fn, text);
        }
        // Up to this bound, value * 10 + 9 still fits: 1844674407370955160 becomes at most
        // 18446744073709551609. Past it, value is left alone and only the flag is set.
        if (value > (ULLONG_MAX - 9) / 10) {
            overflow = true;
        } else {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
    }
    // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
    // out of range without one.
    const unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX) + (negative ? 1 : 0);
    if (overflow || value > limit) {
        return Errorf("%s: parsing %q: value out of range", fn, text);
    }
    // Only a negative number gets here with this value, since the limit has stopped a positive
    // one. Its magnitude does not fit int64_t, so it cannot go through the negation below.
    if (value == static_cast<unsigned long long>(LLONG_MAX) + 1) {
        return static_cast<int64_t>(LLONG_MIN);
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// Returns the text of the chosen option, not its index.
Result<std::string> askChoice(std::string_view message, const std::vector<std::string>& options,
                              std::string_view defaultOption, const PromptIO& io) {
    interactive::SelectOptions opts;
    for (size_t i = 0; i < options.size(); ++i) {
        // A default that matches no option leaves defaultIndex as SelectOptions initialised it; if
        // options repeat, the last match wins.
        if (!defaultOption.empty() && options[i] == defaultOption) {
            opts.defaultIndex = i;
        }
    }
    auto chosen = interactive::SelectOne(message, options, opts, io);
    if (!chosen) {
        return chosen.error();
    }
    return options[*chosen];
}

Result<int64_t> Prompts::AskForPRNumber() const {
    return askNumber("Enter Pull Request number:", "PR number", false, io_);
}

Result<int64_t> Prompts::AskForIssueNumber() const {
    return askNumber("Enter Issue number:", "issue number", false, io_);
}

Result<std::string> Prompts::AskForBoardID() const {
    return askRequired("Enter board ID or number:", io_);
}
Result<std::string> Prompts::AskForBoardItemID() const {
    return askRequired("Enter board item or issue ID:", io_);
}
Result<std::string> Prompts::AskForBoardLane() const {
    return askRequired("Enter target lane/status (or list ID for providers that require it):", io_);
}

// Unlike askNumber this trims first, so " 5 " gives 5. A parse failure, zero, a negative number
// and 2147483648 (with a 32-bit int) all end in the same message.
Result<int> Prompts::AskForIterations(int defaultValue) const {
    auto answer = askText({"Enter worker iterations:", std::to_string(defaultValue), true}, io_);
    if (!answer) {
        return answer.error();
    }
    auto n = parseDecimal(*answer, false);
    // The failed parse must be tested before *n is read, and the INT_MAX bound is what keeps the
    // cast below from changing the number.
    if (!n || *n <= 0 || *n > INT_MAX) {
        return NewError("invalid iteration count");
    }
    return static_cast<int>(*n);
}

Result<std::string> Prompts::AskForOptionalText(std::string_view message) const {
    return askOptional(std::string(message), io_);
}
Result<std::string> Prompts::AskForRepoCreateName() const {
    return askRequired("Enter repository name:", io_);
}
Result<std::string> Prompts::AskForRepoCreateDescription() const {
    return askOptional("Enter repository description (optional):", io_);
}
Result<std::string> Prompts::AskForRepoMirrorURL() const {
    return askRequired("Enter destination git remote URL:", io_);
}
Result<std::string> Prompts::AskForRepoMirrorRemoteName() const {
    return askRequired("Enter push mirror remote name:", io_);
}
// The interval is handed back as text; its format is not examined here.
Result<std::string> Prompts::AskForRepoMirrorInterval(std::string_view defaultValue) const {
    return askText({"Enter mirror interval (0 disables periodic sync):", std::string(defaultValue), true}, io_);
}
Result<bool> Prompts::AskForRepoPrivate() const {
    return askYesNo("Create as private repository?", false, io_);
}
Result<bool> Prompts::AskForRepoInitReadme() const {
    return askYesNo("Initialize with a README?", false, io_);
}
Result<std::string> Prompts::AskForRepoOrg() const {
    return askOptional("Enter organization (optional, leave empty for user repo):", io_);
}
Result<std::string> Prompts::AskForReleaseTag() const {
    return askRequired("Enter release tag (e.g., v1.0.0):", io_);
}

// "github" is the preselected entry, provided ForgeKinds lists it under exactly that name.
Result<std::string> Prompts::AskForPlatform() const {
    auto chosen = askChoice("Select Git platform:", platformChoices(), "github", io_);
    if (!chosen) {
        return cancelled(chosen.error());
    }
    return *chosen;
}

// An empty answer returns the platform's public host as stored, without NormalizeHost; only a
// typed host is normalised. For an unknown platform the fallback, and so the result of an empty
// answer, is an empty string.
Result<std::string> Prompts::AskForHost(std::string_view platform) const {
    const std::string fallback = publicHostOf(platform);
    auto answer = askOptional(Sprintf("Enter host (optional, press Enter for default %s):", fallback), io_);
    if (!answer) {
        return answer.error();
    }
    if (answer->empty()) {
        return fallback;
    }
    return config::NormalizeHost(*answer);
}

// required decides both the wording and whether an empty answer is refused.
Result<std::string> Prompts::AskForUserWithDefault(std::string_view defaultUser, bool required) const {
    return askText({required ? "Enter username:" : "Enter username (optional):", std::string(defaultUser), required},
                   io_);
}

Result<std::string> Prompts::AskForToken() const {
    // The bound ends the loop when the input keeps delivering blank answers, for example from a
    // script instead of a person.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto token = PromptPassword("Enter authentication token:", io_);
        if (!token) {
            return cancelled(token.error());
        }
        // Blanks around a token, such as those picked up by pasting, are removed from the returned
        // value.
        std::string t = trim(*token);
        if (!t.empty()) {
            return t;
        }
        (io_.out ? *io_.out : std::cerr) << "✗ Value is required\n";
    }
    return cancelled(NewError("too many invalid answers"));
}

Result<std::string> Prompts::AskForPassword() const {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto password = PromptPassword("Enter password:", io_);
        if (!password) {
            return cancelled(password.error());
        }
        // Trimming serves only the emptiness test. The password goes back exactly as entered,
        // because blanks at its ends may belong to it.
        if (!trim(*password).empty()) {
            return *password;
        }
        (io_.out ? *io_.out : std::cerr) << "✗ Value is required\n";
    }
    return cancelled(NewError("too many invalid answers"));
}

Result<std::string> Prompts::AskForAuthMethod(std::string_view platformName, const std::vector<std::string>& methods,
                                              std::string_view defaultMethod) const {
    auto chosen = askChoice(Sprintf("Select %s authentication method:", platformName), methods, defaultMethod, io_);
    if (!chosen) {
        return cancelled(chosen.error());
    }
    return *chosen;
}

// The listed keys are suggestions only; the answer is not compared with them here.
Result<std::string> Prompts::AskForConfigKey() const {
    return askText({"Enter configuration key:",
                    {},
                    true,
                    false,
                    {"editor", "default-platform", "default-owner", "default-repo", "theme", "output-format"}},
                   io_);
}
Result<std::string> Prompts::AskForConfigValue() const {
    return askRequired("Enter configuration value:", io_);
}
Result<std::string> Prompts::AskForTitle() const {
    return askRequired("Enter title:", io_);
}
Result<std::string> Prompts::AskForBody() const {
    return askMultiline("Enter body/description (press Enter twice to finish):", io_);
}
Result<std::string> Prompts::AskForBranch(std::string_view kind) const {
    return askRequired(Sprintf("Enter %s branch:", kind), io_);
}
Result<int64_t> Prompts::AskForPipelineID() const {
    return askNumber("Enter pipeline ID:", "pipeline ID", true, io_);
}

// The empty list is refused before any prompt is shown, with an error that has no cancelled
// prefix, so it can be told from a failed selection.
Result<std::string> Prompts::askForHostFromKeys(const std::vector<std::string>& hosts) const {
    if (hosts.empty()) {
        return NewError("no hosts provided");
    }
    auto chosen = askChoice("Select a host:", hosts, {}, io_);
    if (!chosen) {
        return cancelled(chosen.error());
    }
    return *chosen;
}

// Follows the same order as askForHostFromKeys: refuse an empty list, then select.
Result<std::string> Prompts::AskForUserFromList(const std::vector<std::string>& users) const {
    if (users.empty()) {
        return NewError("no users provided");
    }
    auto chosen = askChoice("Select a user:", users, {}, io_);
    if (!chosen) {
        return cancelled(chosen.error());
    }
    return *chosen;
}

Result<std::vector<std::string>> Prompts::AskForReviewers() const {
    return askList("Enter reviewers (comma-separated usernames):", "no reviewers provided", io_);
}
Result<std::vector<std::string>> Prompts::AskForLabels() const {
    return askList("Enter labels (comma-separated):", "no labels provided", io_);
}
Result<std::vector<std::string>> Prompts::AskForAssignees() const {
    return askList("Enter assignees (comma-separated usernames):", "no assignees provided", io_);
}
Result<std::string> Prompts::AskForOwnerRepo() const {
    return askRequired("Enter owner/repo (e.g., yarlwood/zil):", io_);
}
Result<std::string> Prompts::AskForAssetName() const {
    return askRequired("Enter asset name to download:", io_);
}
Result<int64_t> Prompts::AskForJobID() const {
    return askNumber("Enter job ID:", "job ID", true, io_);
}
Result<std::string> Prompts::AskForGistID() const {
    return askRequired("Enter gist ID:", io_);
}
Result<std::string> Prompts::AskForGistDescription() const {
    return askOptional("Enter gist description:", io_);
}
Result<std::string> Prompts::AskForGistFilename() const {
    return askRequired("Enter filename:", io_);
}
Result<std::string> Prompts::AskForGistContent() const {
    return askMultiline("Enter gist content:", io_);
}
Result<bool> Prompts::AskForGistPublic() const {
    return askYesNo("Make gist public?", false, io_);
}
Result<std::string> Prompts::AskForLabelName() const {
    return askRequired("Enter label name:", io_);
}
// Offers white as the default and, being optional, has no validator.
Result<std::string> Prompts::AskForLabelColor() const {
    return askText({"Enter label color (hex, e.g., ff0000):", "ffffff", false}, io_);
}
Result<std::string> Prompts::AskForLabelDescription() const {
    return askOptional("Enter label description (optional):", io_);
}
Result<std::string> Prompts::AskForOrgName() const {
    return askRequired("Enter organization name:", io_);
}
Result<std::string> Prompts::AskForSSHKeyTitle() const {
    return askRequired("Enter SSH key title:", io_);
}
Result<std::string> Prompts::AskForSSHKeyValue() const {
    return askMultiline("Paste SSH public key:", io_);
}
Result<int64_t> Prompts::AskForSSHKeyID() const {
    return askNumber("Enter SSH key ID:", "SSH key ID", true, io_);
}
// The caller picks the default answer, whereas the repository and gist questions above fix it to
// no.
Result<bool> Prompts::AskForConfirm(std::string_view message, bool defaultYes) const {
    return askYesNo(message, defaultYes, io_);
}
// The path is kept as typed, blanks included, and "~" is not expanded here, so the caller receives
// it literally.
Result<std::string> Prompts::AskForPrivateKeyPath() const {
    return askText({"Enter path to SSH private key:", "~/.ssh/id_rsa", true, true}, io_);
}

}  // namespace zil::tui
