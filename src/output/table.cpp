/*
 * Measures and cleans UTF-8 text for a terminal and lays out table rows in columns padded to a
 * common width. scan splits a text into printable ASCII runs and single decoded sequences, and the
 * width and cleaning functions are built on it. A Table takes its column count and first widths
 * from the headers, widens them as rows are measured, and pads the header and the rows to the
 * result. Rows must therefore be measured before the header is rendered, or the columns may not
 * line up. Measuring and rendering clean each cell the same way, in one shared scratch string.
 */
#include "output/table.hpp"

#include <algorithm>
#include <iterator>

#include "output/utf8.hpp"
#include "util/terminal_text.hpp"

namespace zil::output {
namespace {

// Both ends belong to the range. inRanges needs the ranges of a table sorted and free of overlaps.
struct Range {
    char32_t first, last;
};

// East Asian Wide and Fullwidth blocks and the emoji that terminals draw two columns wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202},
    {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks, zero-width spaces and joiners, variation selectors.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// The binary search finds the first range that starts after r, so only the one before it can hold
// r. For 0x1160 in kWide that is 0x1100 to 0x115F, which ends below r: no match.
template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t r) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), r,
                               [](char32_t v, const Range& range) { return v < range.first; });
    // When r lies before the first range there is no previous one, and std::prev would leave the
    // array.
    return it != std::begin(ranges) && r <= std::prev(it)->last;
}

// C0 and C1 controls, DEL and the bidirectional controls: never passed on to a terminal.
bool isControl(char32_t r) {
    return IsTerminalControl(r);
}

size_t runeWidth(char32_t r) {
    if (isControl(r)) {
        return 0;
    }
    // Neither table has a range that starts below 0x300, so such text is spared both searches.
    if (r < 0x300) {
        return 1;
    }
    if (inRanges(kZero, r)) {
        return 0;
    }
    return inRanges(kWide, r) ? 2 : 1;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

void appendSpaces(std::string& out, size_t n) {
    out.append(n, ' ');
}

// Calls onRune(pos, decoded) for each sequence of s, after skipping ASCII runs with onASCII.
template <class OnASCII, class OnRune>
void scan(std::string_view s, OnASCII onASCII, OnRune onRune) {
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) < 0x7F) {
            ++i;
        }
        if (i > start) {
            onASCII(s.substr(start, i - start));
        }
        // A run stops at the end of the text or at a byte to decode. Controls such as a line feed
        // come this way too, one at a time.
        if (i < s.size()) {
            DecodedRune d = DecodeRune(s, i);
            onRune(s.substr(i, d.size), d);
            i += d.size;
        }
    }
}

}  // namespace

// Columns, not bytes: two CJK ideographs and an "a" are 7 bytes but 2 + 2 + 1 = 5 columns.
size_t DisplayWidth(std::string_view s) {
    size_t width = 0;
    scan(
        s, [&](std::string_view run) { width += run.size(); },
        [&](std::string_view, const DecodedRune& d) { width += d.valid ? runeWidth(d.rune) : 1; });
    return width;
}

void AppendSingleLine(std::string& out, std::string_view s) {
    scan(
        s, [&](std::string_view run) { out += run; },
        [&](std::string_view bytes, const DecodedRune& d) {
            // A control of several bytes becomes one space, so the result can be shorter than s.
            if (d.valid && isControl(d.rune)) {
                out += ' ';
            } else {
                out += bytes;
            }
        });
}

void AppendTextBlock(std::string& out, std::string_view s) {
    scan(
        s, [&](std::string_view run) { out += run; },
        [&](std::string_view bytes, const DecodedRune& d) {
            // Invalid bytes are kept as they are. "a\r\nb" becomes "a\nb", while the lone return
            // in "a\rb" becomes a space; the look at the next byte stays inside s.
            if (!d.valid || !isControl(d.rune) || d.rune == '\n' || d.rune == '\t') {
                out += bytes;
            } else if (d.rune == '\r' && bytes.data() + 1 < s.data() + s.size() && bytes.data()[1] == '\n') {
                // the line feed that follows ends the line
            } else {
                out += ' ';
            }
        });
}

bool LooksNumeric(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    // One percent sign and then one sign character are taken off, after the outer spaces, so "50
    // %" keeps its inner space and fails the digit test.
    if (!s.empty() && s.back() == '%') {
        s.remove_suffix(1);
    }
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        s.remove_prefix(1);
    }
    size_t dot = s.find('.');
    // Without a dot, find gives npos and whole is all of s.
    std::string_view whole = s.substr(0, dot);
    if (dot != std::string_view::npos) {
        std::string_view frac = s.substr(dot + 1);
        // A dot needs digits after it, so "5." is no number; the test on whole below rejects ".5"
        // and an empty text.
        if (frac.empty() || !std::all_of(frac.begin(), frac.end(), isDigit)) {
            return false;
        }
    }
    if (whole.empty()) {
        return false;
    }
    if (whole.find(',') == std::string_view::npos) {
        return std::all_of(whole.begin(), whole.end(), isDigit);
    }
    // Thousands separators: 1 to 3 leading digits, then groups of exactly three.
    size_t first = whole.find(',');
    if (first == 0 || first > 3) {
        return false;
    }
    for (size_t i = 0; i < whole.size(); ++i) {
        // Commas belong at first, first + 4 and so on: at 1 and 5 in "1,234,567".
        bool comma = i >= first && (i - first) % 4 == 0;
        if (comma ? whole[i] != ',' : !isDigit(whole[i])) {
            return false;
        }
    }
    // The last group must be complete: "1,234" leaves 5 - 1 = 4 and passes, "12,34" leaves 5 - 2 =
    // 3 and fails.
    return (whole.size() - first) % 4 == 0;
}

// Gives widths_ and headers_ one entry per header, in the same order; the other methods rely on
// their equal length. Only ASCII letters are upper-cased, so the bytes of longer UTF-8 sequences
// stay intact.
Table::Table(std::initializer_list<std::string_view> headers, HeaderAlign headerAlign, CellAlign cellAlign)
    : headerAlign_(headerAlign), cellAlign_(cellAlign) {
    for (std::string_view h : headers) {
        std::string upper;
        AppendSingleLine(upper, h);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        widths_.push_back(DisplayWidth(upper));
        headers_.push_back(std::move(upper));
    }
}

void Table::Measure(std::initializer_list<std::string_view> cells) {
    measure(cells);
}

void Table::Measure(std::span<const std::string_view> cells) {
    measure(cells);
}

// A short row leaves the remaining columns as they were.
template <class Cells>
void Table::measure(const Cells& cells) {
    size_t column = 0;
    for (std::string_view cell : cells) {
        if (column == widths_.size()) {
            break;
        }
        // The cleaned text is measured, since that is what gets written: "a\nb" counts 2 columns
        // raw but 3 once the line feed is a space.
        scratch_.clear();
        AppendSingleLine(scratch_, cell);
        widths_[column] = std::max(widths_[column], DisplayWidth(scratch_));
        ++column;
    }
}

// Expects text that is already cleaned, and it may be a view of scratch_, which must not change
// here.
void Table::appendCell(std::string& out, std::string_view text, size_t width, bool header) const {
    size_t textWidth = DisplayWidth(text);
    // A text wider than its column gets no padding; a plain subtraction would wrap around.
    size_t gap = width > textWidth ? width - textWidth : 0;
    size_t left = 0;
    if (header) {
        // An odd gap leaves the extra space on the right: a gap of 5 is split into 2 and 3.
        left = headerAlign_ == HeaderAlign::Center ? gap / 2 : 0;
    } else if (cellAlign_ == CellAlign::NumbersRight && LooksNumeric(text)) {
        left = gap;
    }
    appendSpaces(out, left);
    out += text;
    appendSpaces(out, gap - left);
}

void Table::RenderHeader(std::string& out) const {
    for (size_t c = 0; c < headers_.size(); ++c) {
        appendCell(out, headers_[c], widths_[c], true);
        out += c + 1 == headers_.size() ? ' ' : '\t';
    }
    out += '\n';
}

void Table::RenderRow(std::string& out, std::initializer_list<std::string_view> cells) const {
    renderRow(out, cells);
}

void Table::RenderRow(std::string& out, std::span<const std::string_view> cells) const {
    renderRow(out, cells);
}

// Walks the columns rather than the cells, so a short row is filled up with blank cells and
// surplus cells are dropped. scratch_ changes even though the method is const, so two threads must
// not render the same table at once.
template <class Cells>
void Table::renderRow(std::string& out, const Cells& cells) const {
    auto cell = cells.begin();
    for (size_t c = 0; c < widths_.size(); ++c) {
        scratch_.clear();
        if (cell != cells.end()) {
            AppendSingleLine(scratch_, *cell++);
        }
        appendCell(out, scratch_, widths_[c], false);
        out += '\t';
    }
    out += '\n';
}

}  // namespace zil::output
