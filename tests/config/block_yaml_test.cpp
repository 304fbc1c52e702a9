#include "config/block_yaml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zil::config {
namespace {

// The tree as text: types, scalars and order (tags aside), to compare with yaml-cpp's.
std::string describe(const YAML::Node& n) {
    switch (n.Type()) {
        case YAML::NodeType::Map: {
            std::string out = "{";
            for (const auto& kv : n) {
                out += describe(kv.first) + ":" + describe(kv.second) + ",";
            }
            return out + "}";
        }
        case YAML::NodeType::Sequence:
            return "[...]";
        case YAML::NodeType::Scalar:
            return "'" + n.Scalar() + "'";
        case YAML::NodeType::Null:
            return "~";
        default:
            return "?";
    }
}

TEST(BlockYAML, TakesWhatZilWritesAndBuildsYamlCppsTree) {
    const char* accepted[] = {
        "",
        "# only a comment\n",
        "hosts:\n  github.com:\n    token: ghp_abc\n    user: alice\n    protocol: https\n",
        "activeaccounts:\n  127.0.0.1:8443: alice\nhosts:\n  bob@127.0.0.1:8443:\n    token: t\n    user: bob\n",
        "hosts:\r\n  h:\r\n    token: \"\"\r\n    user: ''\r\n",                // CRLF, empty quoted
        "a: ~\nb: null\nc: NULL\nd:\ne: 'null'\nf: \"~\"\n",                     // null words, quoted ones are text
        "a: it''s\nb: 'it''s'\nc: \"x: y\"\nd: v # note\ne: 'q' # note\n",      // quotes and comments
        "a: x#y\nb: x[y\nc: x,y}\n",                                            // indicators inside plain text
        "top:\n    deep:\n        deeper: 1\n    next: 2\nlast: 3\n",
        "  indented:\n    child: x\n  sibling: y\n",
        "a: 1   \nb:    two words  \n",
        "\"quoted key\": v\n'k''s': w\n",
        "key:\n\n  # between\n  child: x\n",
        "pending:\n",
    };
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        auto fast = LoadBlockYAML(text);
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(describe(*fast), describe(YAML::Load(text)));
    }
}

TEST(BlockYAML, DeclinesWhatItDoesNotReadExactly) {
    const char* declined[] = {
        "- a\n- b\n",                   // sequences
        "platforms:\n  - host: x\n",
        "a: {b: c}\n",                  // flow collections
        "a: [1, 2]\n",
        "a: &x v\nb: *x\n",             // anchors and aliases
        "a: !!str 1\n",                 // tags
        "a: |\n  text\n",               // block scalars
        "a: plain\n  continued\n",      // multi-line plain scalar
        "a: \"esc\\n\"\n",              // escapes
        "a: 'open\n  close'\n",         // multi-line quoted
        "a: 1\na: 2\n",                 // duplicate keys
        "a:\n\tb: 1\n",                 // tabs
        "---\na: 1\n",                  // document markers
        "a: b: c\n",                    // a mapping inside a plain value
        "a: 1\n  b: 2\n",               // deeper indentation after a value
        "  a: 1\nb: 2\n",               // shallower than the first mapping
        "a:\n    b: 1\n  c: 2\n",       // an indentation no mapping has
        "just text\n",
        "? complex\n: key\n",
        "~: v\n",                       // a null key
        "<<: v\n",
        "name: J\xC3\xBCrgen\n",        // non-ASCII
        "a: 'x' y\n",
        "a:b\n",
    };
    for (const char* text : declined) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LoadBlockYAML(text).has_value());
    }
    // What is declined still loads through yaml-cpp.
    EXPECT_EQ(describe(LoadYAML("a: {b: c}\n")), describe(YAML::Load("a: {b: c}\n")));
}

TEST(LoadYAML, LoneCarriageReturnBreaksTheLineForBothReaders) {
    // YAML 1.2 takes LF, CR LF and a lone CR as line breaks. Each text is read as it is (the quick
    // reader takes the plain ones) and after a flow sequence that only yaml-cpp reads: both trees
    // must be the one the text means.
    struct Case {
        std::string text, tree;
    };
    const Case cases[] = {
        {"defaults:\r\n  output: json\r", "{'defaults':{'output':'json',},}"},
        {"defaults:\r  output: json\r", "{'defaults':{'output':'json',},}"},
        {"a: 1\rb: 2\r\rc: 3", "{'a':'1','b':'2','c':'3',}"},
        {"a: 'x'\r\r\nb: y\r\n", "{'a':'x','b':'y',}"},
        {"top:\r  deep: v # note\r", "{'top':{'deep':'v',},}"},
        {"a: \"x\ry\"\n", "{'a':'x y',}"},  // a break inside a quoted scalar folds to a space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(LoadYAML(c.text)), c.tree);
        EXPECT_EQ(describe(LoadYAML("z: []\n" + c.text)), "{'z':[...]," + c.tree.substr(1));
    }
}

}  // namespace
}  // namespace zil::config
