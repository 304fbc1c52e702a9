#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "output/record_printer.hpp"

namespace zil::output {

class YAMLPrinter;
extern template class RecordPrinter<YAMLPrinter>;

// Writes each result as one YAML document (see yaml_encoder.hpp); status calls as the
// mapping {message: text, status: "success" | "error" | "warning"}.
class YAMLPrinter final : public RecordPrinter<YAMLPrinter> {
public:
    explicit YAMLPrinter(std::ostream& out) : out_(out) {}

    void PrintError(const zil::Error& err) override;
    void PrintSuccess(std::string_view message) override;
    void PrintWarning(std::string_view message) override;

private:
    friend class RecordPrinter<YAMLPrinter>;
    template <class R>
    void printRecord(const R& record);
    template <class R>
    void printList(const std::vector<R>& records);
    void printStatus(std::string_view message, std::string_view status);

    std::ostream& out_;
};

}  // namespace zil::output
