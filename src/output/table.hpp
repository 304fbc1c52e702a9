#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zil::output {

// The number of terminal columns s takes: East Asian wide and fullwidth characters (and
// emoji) count two, combining marks and zero-width characters none, anything else one,
// including each byte of an invalid UTF-8 sequence.
size_t DisplayWidth(std::string_view s);

// Appends s with every control character (C0, DEL, C1, the bidirectional controls: see
// IsTerminalControl) replaced by a space, so that the value stays on its line and can neither
// steer the terminal nor reorder what is shown.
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

// An aligned text table, rendered in two passes so that it never holds the rows: first every
// row is measured, then the header and the rows are written. Header texts are upper-cased;
// every cell is padded with spaces to its column's display width and followed by a tab (the
// last header cell by one space); there are no borders, separator lines or wrapping.
// Control characters in cells become spaces.
class Table {
public:
    Table(std::initializer_list<std::string_view> headers, HeaderAlign headerAlign, CellAlign cellAlign);

    // Widens the columns to fit the row; cells beyond the header count are ignored.
    void Measure(std::initializer_list<std::string_view> cells);
    void Measure(std::span<const std::string_view> cells);
    // Appends the header line.
    void RenderHeader(std::string& out) const;
    // Appends one row, measured before; missing cells are empty.
    void RenderRow(std::string& out, std::initializer_list<std::string_view> cells) const;
    void RenderRow(std::string& out, std::span<const std::string_view> cells) const;

private:
    template <class Cells>
    void measure(const Cells& cells);
    template <class Cells>
    void renderRow(std::string& out, const Cells& cells) const;
    void appendCell(std::string& out, std::string_view text, size_t width, bool header) const;

    HeaderAlign headerAlign_;
    CellAlign cellAlign_;
    std::vector<std::string> headers_;
    std::vector<size_t> widths_;
    mutable std::string scratch_;
};

}  // namespace zil::output
