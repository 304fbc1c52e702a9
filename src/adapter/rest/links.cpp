#include "adapter/rest/links.hpp"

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
            if (pair.starts_with("page=")) {
                auto num = std::string(pair.substr(5));
                char* end = nullptr;
                long n = std::strtol(num.c_str(), &end, 10);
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

}  // namespace zil::adapter::rest
