#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/result.hpp"

namespace zil {

// The error kind of a prompt the user interrupted with Ctrl+C: "^C".
class InterruptError final : public ErrorBase {
public:
    std::string text() const override { return "^C"; }
};

// The error kind of a prompt that met the end of its input: "EOF".
class EndOfInputError final : public ErrorBase {
public:
    std::string text() const override { return "EOF"; }
};

// Shows message on standard error and reads one line from the terminal on standard input without
// echoing it (a '*' per character). Ctrl+C gives InterruptError, Ctrl+D on an empty line EndOfInputError.
// The terminal's settings are restored on every path.
Result<std::string> ReadMasked(std::string_view message);

}  // namespace zil
