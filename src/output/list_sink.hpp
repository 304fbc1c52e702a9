#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zil::output {

// Takes the records of a listing one by one, as the listing decodes them, and prints the list when
// it is finished: the same output as the printer's list call with all of them. A sink that is never
// finished prints nothing (a listing that fails half-way leaves no partial list behind).
template <class R>
class ListSink {
public:
    virtual ~ListSink() = default;
    virtual void Add(R&& record) = 0;
    virtual void Finish() = 0;
};

// The sink of a printer that prints lists only whole: it keeps the records and hands them over.
template <class R>
class CollectingSink final : public ListSink<R> {
public:
    explicit CollectingSink(std::function<void(const std::vector<R>&)> print) : print_(std::move(print)) {}
    void Add(R&& record) override { records_.push_back(std::move(record)); }
    void Finish() override { print_(records_); }

private:
    std::function<void(const std::vector<R>&)> print_;
    std::vector<R> records_;
};

}  // namespace zil::output
