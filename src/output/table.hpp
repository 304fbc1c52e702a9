#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zil::output {

// The number of terminal columns s takes: East Asian wide and fullwidth characters (and
// emoji) count two, combining marks and zero-width characters none, anything else one,
// including each byte of an invalid UTF-8 sequence.
size_t DisplayWidth(std::string_view s);

// Appends s with every control character (C0, DEL, C1) replaced by a space, so that the
// value stays on its line and cannot steer the terminal.
void AppendSingleLine(std::string& out, std::string_view s);

// Appends s keeping line feeds and tabs, dropping the carriage return of a CRLF and
// replacing every other control character by a space.
void AppendTextBlock(std::string& out, std::string_view s);

// True for texts that read as numbers: an optional sign, digits with optional thousands
// separators, optional decimals and an optional trailing percent sign ("1,234.5", "-3", "42%").
bool LooksNumeric(std::string_view s);

enum class HeaderAlign { Left, Center };
// NumbersRight right-aligns the cells for which LooksNumeric holds and left-aligns the rest.
enum class CellAlign { Left, NumbersRight };

// An aligned text table. Header texts are upper-cased; every cell is padded with spaces to
// its column's display width and followed by a tab (the last header cell by one space);
// there are no borders, separator lines or wrapping. Control characters in cells become
// spaces.
class Table {
public:
    Table(std::initializer_list<std::string_view> headers, HeaderAlign headerAlign, CellAlign cellAlign);

    void Reserve(size_t rows);
    // Adds one row; missing cells are empty, cells beyond the header count are dropped.
    void AddRow(std::initializer_list<std::string_view> cells);
    // Appends the rendered table to out.
    void Render(std::string& out) const;

private:
    struct Cell {
        size_t offset;  // into text_
        uint32_t size;
        uint32_t width;
        bool right;
    };

    void addCell(std::string_view text, bool header);
    void appendPadded(std::string& out, const Cell& cell, size_t width, bool center) const;

    HeaderAlign headerAlign_;
    CellAlign cellAlign_;
    size_t columns_;
    std::string text_;         // every cell's text, back to back
    std::vector<Cell> cells_;  // the header row first, then the rows, row by row
    std::vector<size_t> widths_;
};

}  // namespace zil::output
