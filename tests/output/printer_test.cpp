#include "output/printer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "output/csv_printer.hpp"
#include "output/formats.hpp"
#include "output/json_printer.hpp"
#include "output/table_printer.hpp"
#include "output/xml_printer.hpp"
#include "output/yaml_printer.hpp"

namespace zil::output {
namespace {

TEST(NewPrinter, ChoosesByExactFormatName) {
    enum Kind { Table, JSON, YAML, XML, CSV };
    struct Case {
        std::string_view format;
        Kind want;
    };
    const Case cases[] = {
        {"table", Table}, {"json", JSON},  {"yaml", YAML},  {"xml", XML},    {"csv", CSV},
        {"", Table},      {"JSON", Table}, {"Yaml", Table}, {" csv", Table}, {"toml", Table},
    };
    std::ostringstream out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto printer = NewPrinter(c.format, out, false);
        Printer* p = printer.get();
        Kind got = dynamic_cast<JSONPrinter*>(p)   ? JSON
                   : dynamic_cast<YAMLPrinter*>(p) ? YAML
                   : dynamic_cast<XMLPrinter*>(p)  ? XML
                   : dynamic_cast<CSVPrinter*>(p)  ? CSV
                                                   : Table;
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(got != Table || dynamic_cast<TablePrinter*>(p) != nullptr);
    }
}

TEST(NewPrinter, TableColourFlagAndEmptyListsPerFormat) {
    struct Case {
        std::string_view format;
        bool color;
        std::string want;
    };
    const Case cases[] = {
        {"table", false, "No pull requests found\n✓ ok\n"},
        {"other", true, "No pull requests found\n\x1b[32m✓ ok\x1b[0m\n"},
        {"json", true, "[]\n{\"message\":\"ok\",\"status\":\"success\"}\n"},
        {"yaml", true, "[]\nmessage: ok\nstatus: success\n"},
        {"xml", true, "<pullrequests>\n</pullrequests>\n<success>ok</success>\n"},
        {"csv", true, "success,ok\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::ostringstream out;
        auto printer = NewPrinter(c.format, out, c.color);
        printer->PrintPRList({});
        printer->PrintSuccess("ok");
        EXPECT_EQ(out.str(), c.want);
    }
}

TEST(SupportedFormatsHelp, ListsTheFormatsInOrder) {
    EXPECT_EQ(SupportedFormatsHelp(), "table|json|yaml|xml|csv");
}

}  // namespace
}  // namespace zil::output
