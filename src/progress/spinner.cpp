/*
 * Shows a self-animating line by driving a TerminalBar that has no known total. NewSpinner decides
 * whether such a bar exists at all; without one, Stop only prints the closing message. finished_
 * keeps Stop and the destructor from ending the same animation twice.
 */
#include "progress/spinner.hpp"

#include <string>
#include <utility>

#include "util/terminal.hpp"

namespace zil::progress {

Spinner& Spinner::operator=(Spinner&& other) noexcept {
    if (this != &other) {
        if (indicator_ && !finished_) {
            indicator_->Finish();
        }
        indicator_ = std::move(other.indicator_);
        finished_ = other.finished_;
        out_ = std::move(other.out_);
    }
    return *this;
}

Spinner::~Spinner() {
    if (indicator_ && !finished_) {
        indicator_->Finish();
    }
}

void Spinner::Stop(bool /*success*/, std::string_view message) {
    if (!finished_) {
        finished_ = true;
        if (indicator_) {
            indicator_->Finish();
        }
    }
    // Reached even when finished_ was already set, so a spinner created as not enabled still
    // prints its message.
    if (quiet_) {
        return;
    }
    std::string line = "\r";
    line += message;
    line += '\n';
    out_(line);
}

Spinner NewSpinner(std::string_view text, bool enabled, const SpinnerDeps& deps) {
    Writer out = deps.out ? deps.out : StderrWriter();
    Spinner spinner(out);
    const bool quiet = deps.quiet && deps.quiet();
    spinner.quiet_ = quiet;
    if (!enabled) {
        spinner.finished_ = true;
        return spinner;
    }
    const bool terminal = deps.isTerminal ? deps.isTerminal() : (out.fd >= 0 && IsTerminal(out.fd));
    if (quiet || !terminal) {
        return spinner;
    }
    // The bar lives behind a pointer because its animation thread captures the bar's address,
    // which must survive moves of the Spinner. A max of -1 leaves out the bar cells and
    // percentage; renderBlank draws the first frame without waiting for frameInterval.
    spinner.indicator_ = std::make_unique<TerminalBar>(TerminalBarOptions{
        .max = -1,
        .writer = out,
        .description = std::string(text),
        .clearOnFinish = true,
        .spinnerType = kSpinnerDots,
        .renderBlank = true,
        .animate = deps.frameInterval,
        .termWidth = deps.termWidth,
    });
    return spinner;
}

}  // namespace zil::progress
