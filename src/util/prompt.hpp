#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/masked_input.hpp"
#include "util/result.hpp"

namespace zil {

// Where a prompt reads keys and draws itself. Every prompt fails with InterruptError on Ctrl+C and
// with EndOfInputError when its input ends (or on Ctrl+D at an empty line) before an answer.
struct PromptIO {
    // The next input byte, or -1 at the end of input. Empty: standard input, unbuffered.
    std::function<int()> readByte;
    // Where the prompt is drawn. Null: standard error.
    std::ostream* out = nullptr;
    // Key-by-key mode with echo and redrawing (a terminal in raw mode). Unset: standard input is a
    // terminal. Otherwise prompts read whole lines and echo nothing.
    std::optional<bool> terminal;
};

struct InputOptions {
    std::string message;
    std::string defaultValue;  // taken on an empty answer
    // Refuses an answer with a reason; the prompt shows it and asks again.
    std::function<Error(std::string_view)> validate;
    // Offered while typing; Tab completes to the first one that starts with the typed text.
    std::vector<std::string> suggestions;
};

// A validator refusing empty (or blank) answers with "Value is required".
std::function<Error(std::string_view)> RequiredValidator();

// One line of text.
Result<std::string> PromptInput(const InputOptions& options, const PromptIO& io = {});

// One line of hidden text ('*' per character on a terminal).
Result<std::string> PromptPassword(std::string_view message, const PromptIO& io = {});

// Several lines; an empty line (Enter twice) or Ctrl+D ends the text, which is returned without the
// final line feed. validate (may be empty) is applied to the whole text.
Result<std::string> PromptMultiline(std::string_view message, const std::function<Error(std::string_view)>& validate,
                                    const PromptIO& io = {});

// A yes/no question; an empty answer gives defaultYes.
Result<bool> PromptConfirm(std::string_view message, bool defaultYes, const PromptIO& io = {});

// One choice from options, moved with the arrow keys or j/k and taken with Enter; returns its index.
// Off a terminal the answer is the option's number (1-based) or its text. Fails with
// "no options to select from" for an empty list.
Result<size_t> PromptSelect(std::string_view message, const std::vector<std::string>& options, size_t defaultIndex = 0,
                            const PromptIO& io = {});

}  // namespace zil
