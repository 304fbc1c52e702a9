#pragma once

// Addresses of the forges' REST APIs: path segments and query strings.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::adapter::rest {

// Percent-encodes every byte of s except ASCII letters, digits and the characters in keep.
std::string PercentEncode(std::string_view s, std::string_view keep = "-_.~");

// The one way user text (an owner, a repository, a label, a tag, a branch, an asset, a user, a
// key id, a workspace ...) enters a request path: value as exactly one segment, every byte but
// ASCII letters, digits and "-_.~" percent-encoded, so that "/", "?", "#", "%", blanks and
// control characters can neither end nor split it. "", "." and ".." are refused, since each
// would name the path above it: `invalid <what> "..": not a path segment`.
Result<std::string> PathSegment(std::string_view what, std::string_view value);

// A request path put together from fixed text and user-given segments. A refused segment is
// kept as the path's error, which the client returns before it sends anything.
//
//   Path p = "repos/" + Path::Segment("owner", owner) + "/" + Path::Segment("repository", repo);
class Path {
public:
    Path() = default;
    Path(std::string text) : text_(std::move(text)) {}
    Path(const char* text) : text_(text) {}
    Path(std::string_view text) : text_(text) {}

    // The text of segment, or its error carried from here on.
    explicit Path(Result<std::string> segment);

    // value as one segment (PathSegment); when refused, the path carries the error from here on.
    static Path Segment(std::string_view what, std::string_view value);

    // The path, or the error of the first refused segment.
    Result<std::string> Text() const;
    // The text put together so far, refused segments left out: for messages only.
    const std::string& raw() const { return text_; }
    bool empty() const { return text_.empty() && !err_; }

    Path& operator+=(const Path& more);
    friend Path operator+(Path a, const Path& b) {
        a += b;
        return a;
    }

private:
    std::string text_;
    Error err_;
};

// url with the query's pairs appended ("?" first, or "&" when url has a query already), names and
// values percent-encoded; a blank becomes "+" when blankAsPlus, else "%20".
std::string WithQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& query,
                      bool blankAsPlus = true);

}  // namespace zil::adapter::rest
