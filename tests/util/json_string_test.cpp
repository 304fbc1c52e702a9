#include "util/json_string.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zil {
namespace {

std::string jsonString(std::string_view s, bool escapeHTML = true) {
    std::string out;
    AppendJSONString(out, s, escapeHTML);
    return out;
}

// Long texts are scanned in blocks: every escape must be found wherever it falls in a block,
// including the last bytes, which no full block covers.
TEST(AppendJSONString, EscapesAtEveryPositionOfALongText) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\"", "\\\""},        {"\\", "\\\\"},       {"\n", "\\n"},          {"\x01", "\\u0001"},
        {"\x1f", "\\u001f"},   {"<", "\\u003c"},     {">", "\\u003e"},       {"&", "\\u0026"},
        {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\\ufffd"}, {"\xe2\x80\xa8", "\\u2028"}, {"\x7f", "\x7f"},
    };
    for (const auto& c : cases) {
        for (size_t at = 0; at <= 40; ++at) {
            std::string text = std::string(at, 'a') + c.in + std::string(40 - at, 'b');
            EXPECT_EQ(jsonString(text), "\"" + std::string(at, 'a') + c.out + std::string(40 - at, 'b') + "\"")
                << "escape of " << c.out << " at " << at;
        }
    }
}

TEST(AppendJSONString, HTMLCharactersStayWithoutHTMLEscaping) {
    EXPECT_EQ(jsonString("0123456789abcdef<a href=\"x\">&amp;</a>", false),
              "\"0123456789abcdef<a href=\\\"x\\\">&amp;</a>\"");
    EXPECT_EQ(jsonString(""), "\"\"");
}

}  // namespace
}  // namespace zil
