/*
 * Tests the layout layer beneath the list views: how wide a text is on screen, whether it reads as
 * a number, and how a table turns cells into padded lines. The first two feed the third, since
 * padding needs the width and right alignment needs the number test. A table is used in two
 * passes, which render keeps in order: measure the rows, then write the header and the rows.
 */
#include "output/table.hpp"

#include <gtest/gtest.h>

#include <string>


namespace zil::output {
namespace {

using namespace std::string_literals;

// Width is neither bytes nor characters: wide East Asian characters and emoji take two columns,
// while combining marks, zero-width and bidirectional characters and tabs take none. Invalid bytes
// count one each.
TEST(DisplayWidth, CountsColumns) {
    struct Case {
        std::string in;
        size_t want;
    };
    const Case cases[] = {
        {"", 0},         {"abc", 3},      {"● Open", 6}, {"✓ Success", 9}, {"中文", 4},
        {"ｆｕｌｌ", 8}, {"한국어", 6},   {"😀", 2},      {"e\u0301", 1},   {"a\u200bb", 2},
        {"\xff\xfe", 2}, {"\xe4\xb8", 2}, {"tab\t", 3},  {"─", 1},         {"a\u202Eb\u2066c", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DisplayWidth(c.in), c.want);
    }
}

// Commas must split groups of exactly three digits, and a decimal point needs digits on both
// sides, so "1,23" and ".5" fail.
TEST(LooksNumeric, NumbersWithSignsSeparatorsDecimalsAndPercent) {
    struct Case {
        std::string_view in;
        bool want;
    };
    const Case cases[] = {
        {"0", true},          {"42", true},   {"-3", true},       {"+3", true},     {"1,234", true},
        {"12,345,678", true}, {"3.14", true}, {"1,234.50", true}, {"99%", true},    {"-12.5%", true},
        {" 7 ", true},        {"", false},    {"abc", false},     {"1,23", false},  {"1234,567", false},
        {",123", false},      {"1.", false},  {".5", false},      {"1.2.3", false}, {"12a", false},
        {"%", false},         {"-", false},   {"0x1F", false},    {"1e3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(LooksNumeric(c.in), c.want);
    }
}

// Measures every row, then renders the header and the rows.
std::string render(Table& table, std::initializer_list<std::initializer_list<std::string_view>> rows) {
    // Widths depend on the widest cell, so measuring must finish before the header is written.
    for (auto row : rows) {
        table.Measure(row);
    }
    std::string out;
    table.RenderHeader(out);
    for (auto row : rows) {
        table.RenderRow(out, row);
    }
    return out;
}

TEST(Table, PadsAlignsAndSeparatesCells) {
    // A short row is filled with blank cells, and cells beyond the last column are dropped.
    Table left({"#", "Title"}, HeaderAlign::Left, CellAlign::Left);
    EXPECT_EQ(render(left, {{"7", "中文 title"}, {"1234", "x\ty\nz"}, {"5"}, {"6", "extra", "cells"}}),
              "#   \tTITLE      \n"
              "7   \t中文 title\t\n"
              "1234\tx y z     \t\n"
              "5   \t          \t\n"
              "6   \textra     \t\n");

    // Bidirectional controls would show "invoiceexe.jpg": they become spaces, measured as such.
    Table bidi({"Title", "#"}, HeaderAlign::Left, CellAlign::Left);
    EXPECT_EQ(render(bidi, {{"invoice\u202Egpj.exe", "1"}, {"\u2067x\u2069", "2"}}),
              "TITLE          \t# \n"
              "invoice gpj.exe\t1\t\n"
              " x             \t2\t\n");

    // "1,000" gets seven spaces before it to fill 12 columns, while "text" stays left.
    Table centred({"ID", "Display name"}, HeaderAlign::Center, CellAlign::NumbersRight);
    EXPECT_EQ(render(centred, {{"7", "1,000"}, {"12345", "text"}}),
              " ID  \tDISPLAY NAME \n"
              "    7\t       1,000\t\n"
              "12345\ttext        \t\n");
}

}  // namespace
}  // namespace zil::output
