#pragma once

// A quick reader for the plain YAML that zil writes itself: nested block mappings of one-line
// scalars (plain, single- or double-quoted without escapes), comments and blank lines. Reading such
// a file this way costs a small fraction of yaml-cpp's general parser, which matters for the files
// read on every Git credential request. Anything beyond that shape (sequences, flow collections,
// anchors, tags, block or multi-line scalars, escapes, duplicate keys, tabs, non-ASCII text,
// document markers) is declined, and the caller parses the text with YAML::Load as before: for every text it accepts,
// the tree is the one YAML::Load builds (the same types, scalars and order).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace zil::config {

// The tree the quick reader reads: nested mappings whose values are a scalar, null or another
// mapping (an index into maps), in the order of the file. maps[0] is the document's mapping; an
// empty document has none.
struct BlockYAML {
    struct Value {
        enum Kind { Null, Scalar, Map } kind = Null;
        std::string text;
        size_t map = 0;
    };
    struct Mapping {
        size_t indent = 0;
        std::vector<std::pair<std::string, Value>> entries;
    };
    std::vector<Mapping> maps;
};

// Splits the first line off `text` (advancing it past the line break) at a line break as YAML 1.2
// defines one: LF, CR LF, or a lone CR. Both readers (and the auth file's line recovery) split
// lines this way, so that they see the same lines.
std::string_view TakeLine(std::string_view& text);

// `text` with every line break written as LF (YAML 1.2's line break normalisation): what yaml-cpp,
// which takes a lone CR for content, is given.
std::string NormalizeLineBreaks(std::string_view text);

// The quick reader's own tree, for a caller that reads it without building yaml-cpp's; nothing
// for the texts it declines.
std::optional<BlockYAML> ReadBlockYAML(std::string_view text);

std::optional<YAML::Node> LoadBlockYAML(std::string_view text);

// LoadBlockYAML, or YAML::Load of the normalised text (which may throw YAML::Exception) for what
// it declines.
YAML::Node LoadYAML(std::string_view text);

}  // namespace zil::config
