/*
 * Finds where the next page of a listing is, as a page number from Link headers or as an address
 * from a JSON body. NextPageFromLinks leaves the header syntax to http::ParseLinkHeader and
 * searches the address's query itself. NextLink walks the body once without building a document.
 * The two share no state, and both give an empty value, 0 or "", when they find nothing usable.
 */
#include "adapter/rest/links.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "util/http.hpp"

namespace zil::adapter::rest {

int NextPageFromLinks(const std::vector<std::string>& linkHeaders) {
    for (const auto& value : linkHeaders) {
        auto links = http::ParseLinkHeader(value);
        auto it = links.find("next");
        if (it == links.end()) {
            continue;
        }
        const std::string& url = it->second;
        auto q = url.find('?');
        if (q == std::string::npos) {
            return 0;
        }
        std::string_view query(url);
        query.remove_prefix(q + 1);
        while (!query.empty()) {
            auto amp = query.find('&');
            auto pair = query.substr(0, amp);
            // The start of the whole pair is compared, so in "per_page=50&page=3" the first pair
            // is passed over and 3 is returned.
            if (pair.starts_with("page=")) {
                auto num = std::string(pair.substr(5));
                char* end = nullptr;
                long n = std::strtol(num.c_str(), &end, 10);
                // A value with no number at its start gives 0. The upper bound keeps the result
                // within int, also when strtol saturates on overflow.
                return (end != num.c_str() && n > 0 && n < 1'000'000) ? static_cast<int>(n) : 0;
            }
            if (amp == std::string_view::npos) {
                break;
            }
            query.remove_prefix(amp + 1);
        }
        return 0;
    }
    return 0;
}

std::string NextLink(std::string_view body) {
    int depth = 0;
    bool expectKey = false;
    size_t i = 0;
    // Reads the JSON string starting at body[i] == '"'; returns it unescaped (\uXXXX kept as it
    // is: links carry none) and leaves i after the closing quote.
    auto readString = [&](std::string* out) {
        for (++i; i < body.size(); ++i) {
            char c = body[i];
            if (c == '"') {
                ++i;
                return;
            }
            // The character after a backslash is consumed here, so an escaped quote does not end
            // the string.
            if (c == '\\' && i + 1 < body.size()) {
                char e = body[++i];
                if (out != nullptr) {
                    if (e == 'u') {
                        *out += '\\';
                    }
                    *out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
                continue;
            }
            if (out != nullptr) {
                *out += c;
            }
        }
    };
    while (i < body.size()) {
        char c = body[i];
        if (c == '"') {
            // Only keys of the outer object count: in {"a":{"next":"x"},"next":"y"} the inner key
            // sits at depth 2 and is skipped, so y is returned. expectKey tells keys from values,
            // which keeps {"a":"next"} from matching.
            if (depth == 1 && expectKey) {
                std::string key;
                readString(&key);
                expectKey = false;
                if (key != "next") {
                    continue;
                }
                while (i < body.size() && (std::isspace(static_cast<unsigned char>(body[i])) || body[i] == ':')) {
                    ++i;
                }
                if (i < body.size() && body[i] == '"') {
                    std::string value;
                    readString(&value);
                    return value;
                }
                return {};  // null or another type: no next page
            }
            // Strings are consumed whole, so braces and commas inside them change neither depth
            // nor expectKey.
            readString(nullptr);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            expectKey = depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            if (--depth <= 0) {
                return {};
            }
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        }
        ++i;
    }
    return {};
}

}  // namespace zil::adapter::rest
