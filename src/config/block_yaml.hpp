#pragma once

// A quick reader for the plain YAML that zil writes itself: nested block mappings of one-line
// scalars (plain, single- or double-quoted without escapes), comments and blank lines. Reading such
// a file this way costs a small fraction of yaml-cpp's general parser, which matters for the files
// read on every Git credential request. Anything beyond that shape (sequences, flow collections,
// anchors, tags, block or multi-line scalars, escapes, duplicate keys, tabs, non-ASCII text,
// document markers) is declined, and the caller parses the text with YAML::Load as before: for every text it accepts,
// the tree is the one YAML::Load builds (the same types, scalars and order).

#include <optional>
#include <string_view>

#include <yaml-cpp/yaml.h>

namespace zil::config {

std::optional<YAML::Node> LoadBlockYAML(std::string_view text);

// LoadBlockYAML, or YAML::Load (which may throw YAML::Exception) for what it declines.
YAML::Node LoadYAML(std::string_view text);

}  // namespace zil::config
