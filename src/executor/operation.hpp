#pragma once

// Building blocks shared by the operations: spinners with their closing lines, error wrapping
// and the validation error shape.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "progress/spinner.hpp"
#include "service/platform.hpp"
#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::app {
class App;
}  // namespace zil::app

namespace zil::executor {

// A spinner with text, drawn through Deps().spinner; enabled false draws nothing and leaves
// the closing lines to the caller (see Progress).
class Progress {
public:
    Progress(std::string_view text, bool enabled);
    // Writes Success(text); nothing when disabled.
    void Succeed(std::string_view text);
    // Writes Error("<text>: <err>"); nothing when disabled.
    void Fail(std::string_view text, const Error& err);

private:
    progress::Spinner spinner_;
    bool enabled_;
};

// err as a ZILError naming command, with suggestion when it is non-empty.
Error wrapFailure(const Error& err, std::string_view command, std::string_view suggestion = {});

// A validation ZILError: message, context "field" and the suggestion "Check the value of '<field>'".
Error validationError(std::string message, std::string_view field);

// list cut to its first limit items: a forge may ignore the page size it was asked for. A limit
// below one keeps everything.
template <class T>
Result<std::vector<T>> atMost(Result<std::vector<T>> list, int64_t limit) {
    if (list && limit > 0 && list->size() > static_cast<size_t>(limit)) {
        list->erase(list->begin() + limit, list->end());
    }
    return list;
}

// Hands records on to take, the first limit of them (a limit below one: all): the same cut as
// atMost for records that arrive one by one.
template <class T>
class AtMost {
public:
    AtMost(int64_t limit, const std::function<void(T&&)>& take) : limit_(limit), take_(take) {}
    void operator()(T&& record) {
        if (limit_ <= 0 || count_ < limit_) {
            ++count_;
            take_(std::move(record));
        }
    }
    void all(std::vector<T>&& records) {
        for (auto& r : records) {
            (*this)(std::move(r));
        }
    }
    int64_t count() const { return count_; }

private:
    int64_t limit_;
    const std::function<void(T&&)>& take_;
    int64_t count_ = 0;
};

// The connected adapter of app, or a ZILError naming command when the App is not connected.
Result<service::Platform*> connectedAdapter(app::App& app, std::string_view command);

// For operations that connect by themselves: DetectPlatform, then Connect when still not
// connected; failures wrapped with command.
Error ensureConnection(app::App& app, std::string_view command);

}  // namespace zil::executor
