// Link headers and next links: the values of the Link headers a forge answers with (one per line)
// and a Bitbucket answer's "next" member, as the listings read them to ask for the next page.

#include "adapter/rest/links.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/bitbucket/client.hpp"
#include "util/http.hpp"
#include "util/origin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> headers;
    for (size_t start = 0; start <= text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            nl = text.size();
        }
        headers.emplace_back(text.substr(start, nl - start));
        (void)zil::http::ParseLinkHeader(headers.back());
        start = nl + 1;
    }
    (void)zil::adapter::rest::NextPageFromLinks(headers);
    std::string next = zil::adapter::bitbucket::NextLink(text);
    (void)zil::OriginOf(next);
    (void)zil::OriginOf(text);
    return 0;
}
