#include "executor/operation.hpp"

#include <utility>

#include "app/app.hpp"
#include "errors/zil_error.hpp"
#include "executor/deps.hpp"
#include "models/domain_errors.hpp"
#include "flags/global_options.hpp"
#include "output/color.hpp"
#include "util/format.hpp"
#include "util/terminal_text.hpp"

namespace zil::executor {

executorDeps& Deps() {
    static executorDeps deps;
    return deps;
}

namespace {

// The spinner collaborators, with --quiet as the quiet decision unless a test set its own.
progress::SpinnerDeps spinnerDeps() {
    progress::SpinnerDeps deps = Deps().spinner;
    if (!deps.quiet) {
        deps.quiet = [] { return flags::Global().quiet; };
    }
    return deps;
}

}  // namespace

Progress::Progress(std::string_view text, bool enabled)
    : spinner_(progress::NewSpinner(text, enabled, spinnerDeps())), enabled_(enabled) {}

void Progress::Succeed(std::string_view text) {
    if (enabled_) {
        spinner_.Stop(true, output::Success(text));
    }
}

void Progress::Fail(std::string_view text, const Error& err) {
    if (enabled_) {
        // The error may carry a forge's message: its control characters are shown, not obeyed.
        spinner_.Stop(false, output::Error(VisibleControls(Sprintf("%s: %v", text, err))));
    }
}

Error wrapFailure(const Error& err, std::string_view command, std::string_view suggestion) {
    Error wrapped = errors::WrapError(err, command);
    // The caller's suggestion is about what was asked for; a forge that cannot do it, or that failed
    // to answer at all, needs none of that.
    if (As<models::ErrNotSupported>(err) != nullptr) {
        return wrapped;
    }
    if (const auto* status = As<models::ErrHTTPStatus>(err); status != nullptr && status->HTTPStatus() >= 500) {
        return errors::WithSuggestion(wrapped, "The forge failed to answer; try again later");
    }
    if (!suggestion.empty()) {
        wrapped = errors::WithSuggestion(wrapped, std::string(suggestion));
    }
    return wrapped;
}

Error validationError(std::string message, std::string_view field) {
    return errors::ZILError(errors::ErrorTypeValidation, std::move(message))
        .WithContext("field", std::string(field))
        .WithSuggestion(Sprintf("Check the value of '%s'", field));
}

Result<service::Platform*> connectedAdapter(app::App& app, std::string_view command) {
    if (!app.GetAdapter()) {
        // Callers connect first; an unconnected App is reported rather than dereferenced.
        return Error(errors::ZILError(errors::ErrorTypeGeneral, "not connected to a forge", std::string(command))
                         .WithSuggestion("Run the command inside a repository or pass --host and --platform"));
    }
    return app.GetAdapter().get();
}

Error ensureConnection(app::App& app, std::string_view command) {
    if (Error err = app.DetectPlatform()) {
        return errors::WrapError(err, command);
    }
    if (!app.GetAdapter()) {
        if (Error err = app.Connect()) {
            return errors::WrapError(err, command);
        }
    }
    return {};
}

}  // namespace zil::executor
