/*
 * Pins the exact YAML that YAMLPrinter and AppendYAML emit, and checks through yaml-cpp that a
 * parser gets the same values back. Fixture records take one of two paths: through a Printer built
 * by the factory in yamlPrinter, or straight into AppendYAML with a string as the target. The
 * golden and quoting tables compare characters, so a change of indentation, key order or quoting
 * style fails there, while the read-back tests accept other layouts that parse to the right
 * values. A change to the encoder's quoting has to satisfy both.
 */
#include "output/yaml_printer.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <string>
#include <vector>

#include "models/options.hpp"
#include "output/fixtures.hpp"
#include "output/printer_test_support.hpp"
#include "output/yaml_encoder.hpp"

namespace zil::output {
namespace {

using namespace fixtures;
using namespace std::string_literals;
using testing::GoldenCase;

// Returns a factory rather than a printer, because the caller of the lambda supplies the stream.
// Each call makes a fresh YAMLPrinter, so cases don't share printer state.
auto yamlPrinter() {
    return [](std::ostream& out) { return std::make_unique<YAMLPrinter>(out); };
}

// In these records empty values are written out instead of dropped: an empty text as "", an empty
// list as [], an unset milestone or time as null. A zero time, as in the release asset, shows as
// 0001-01-01T00:00:00Z instead. Inside a single record, nested fields and lists step in by four
// columns. Characters such as < and & in titles and messages stay as they are, so HTML escaping
// must not creep in.
TEST(YAMLPrinter, GoldenOutputForEveryRecordKind) {
    const GoldenCase cases[] = {
        {"PR", [](Printer& p) { p.PrintPR(pullRequest()); },
         R"--(id: 100
number: 7
title: Fix <b> & "quotes"
body: |-
    Line one
    Line two
state: open
sourcebranch: feature/x
targetbranch: main
author:
    id: 1
    login: alice
    name: Alice
    email: ""
    avatarurl: ""
    url: https://forge.test/alice
    isadmin: false
assignees: []
reviewers:
    - id: 2
      login: bob
      name: ""
      email: ""
      avatarurl: ""
      url: ""
      isadmin: false
labels:
    - id: 3
      name: bug
      color: d73a4a
      description: ""
milestone:
    id: 4
    number: 1
    title: v1.0
    description: ""
    state: open
    openissues: 2
    closedissues: 0
    duedate: 2024-03-09T16:00:00Z
    url: ""
isdraft: false
mergeablestate: ""
additions: 10
deletions: 2
changedfiles: 1
commitcount: 3
url: https://forge.test/o/r/pull/7
createdat: 2024-03-05T12:07:09Z
updatedat: 2024-03-05T14:02:09Z
mergedat: null
closedat: null
platform: github
)--"},
        {"Issue", [](Printer& p) { p.PrintIssue(issue()); },
         R"--(id: 200
number: 12
title: Crash on start
body: ""
state: closed
author:
    id: 1
    login: alice
    name: Alice
    email: ""
    avatarurl: ""
    url: https://forge.test/alice
    isadmin: false
assignees: []
labels: []
milestone: null
commentcount: 4
ispr: false
url: https://forge.test/o/r/issues/12
createdat: 2024-02-27T02:13:20Z
updatedat: 2024-03-05T11:07:09Z
closedat: 2024-03-05T00:53:20.5Z
platform: gitlab
)--"},
        {"Repo", [](Printer& p) { p.PrintRepo(repository()); },
         R"--(id: 300
owner: o
name: r
fullname: o/r
description: A repo
url: https://forge.test/o/r
cloneurl: ""
sshurl: ""
defaultbranch: main
language: Go
stars: 1234
forks: 5
openissues: 6
isprivate: false
isfork: false
isarchived: false
ismirror: false
topics:
    - cli
    - "yes"
license: ""
parent: null
createdat: 2020-09-13T12:26:40Z
updatedat: 2024-03-03T14:07:09Z
platform: gitea
)--"},
        {"Mirror", [](Printer& p) { p.PrintRepoMirror(mirror()); },
         R"--(remotename: remote_mirror_1
remoteaddress: https://mirror.test/o/r.git
reponame: o/r
direction: push
interval: 8h0m0s
synconcommit: true
lasterror: auth failed
lastupdate: ""
created: ""
platform: gitea
)--"},
        {"Pipeline", [](Printer& p) { p.PrintPipeline(pipeline()); },
         R"--(id: 400
name: CI
status: success
ref: main
sha: 0123456789abcdef
url: https://forge.test/o/r/actions/runs/400
event: push
duration: 1m30s
jobs:
    - id: 401
      name: build
      status: success
      stage: ""
      url: ""
      duration: 1.5s
      startedat: 2024-03-05T13:07:09Z
      finishedat: null
      runnername: ""
createdat: 2024-03-05T13:07:09Z
startedat: 2024-03-05T13:07:09Z
finishedat: null
platform: github
)--"},
        {"Release", [](Printer& p) { p.PrintRelease(release()); },
         R"--(id: 500
tagname: v1.0.0
name: First
body: Notes
isdraft: false
isprerelease: false
assets:
    - id: 501
      name: zil.tar.gz
      size: 2048
      downloadurl: ""
      contenttype: ""
      downloadcount: 9
      createdat: 0001-01-01T00:00:00Z
author:
    id: 1
    login: alice
    name: Alice
    email: ""
    avatarurl: ""
    url: https://forge.test/alice
    isadmin: false
url: https://forge.test/o/r/releases/v1.0.0
createdat: 2024-02-27T02:13:20Z
publishedat: 2024-02-27T03:13:20+01:00
platform: github
)--"},
        {"Label", [](Printer& p) { p.PrintLabel(label()); },
         R"--(id: 3
name: bug
color: d73a4a
description: Something broke
)--"},
        {"Org", [](Printer& p) { p.PrintOrg(organization()); },
         R"--(id: 600
name: acme
displayname: ACME Inc
description: Tools
url: https://forge.test/acme
avatarurl: ""
membercount: 12
repocount: 34
createdat: 2017-07-14T02:40:00Z
)--"},
        {"Key", [](Printer& p) { p.PrintSSHKey(sshKey()); },
         R"--(id: 700
title: laptop
key: ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample
fingerprint: SHA256:abc
createdat: 2023-11-14T22:13:20Z
lastusedat: null
isreadonly: false
)--"},
        {"Gist", [](Printer& p) { p.PrintGist(gist()); },
         R"--(id: aa5a315d61ae9438b18d
description: snippets
ispublic: true
files:
    - filename: a.sh
      content: ""
      language: Shell
      size: 12
      rawurl: https://forge.test/raw/a.sh
author:
    id: 1
    login: alice
    name: Alice
    email: ""
    avatarurl: ""
    url: https://forge.test/alice
    isadmin: false
url: https://forge.test/gist/aa5a315d61ae9438b18d
createdat: 2023-11-14T22:13:20Z
updatedat: 2024-03-05T14:06:39Z
platform: github
)--"},
        {"Comments",
         [](Printer& p) {
             // Two equal comments show how root list items join: the second dash follows directly
             // on the first record, with no blank line or document marker. The keys of a root item
             // hang two columns in, and its author fields and body text sit at column four.
             p.PrintComments({comment(), comment()});
         },
         R"--(- id: 800
  body: |-
    LGTM
    ship it
  author:
    id: 1
    login: alice
    name: Alice
    email: ""
    avatarurl: ""
    url: https://forge.test/alice
    isadmin: false
  createdat: 2024-03-05T12:00:00Z
  updatedat: 0001-01-01T00:00:00Z
  url: https://forge.test/c/800
  issystem: false
- id: 800
  body: |-
    LGTM
    ship it
  author:
    id: 1
    login: alice
    name: Alice
    email: ""
    avatarurl: ""
    url: https://forge.test/alice
    isadmin: false
  createdat: 2024-03-05T12:00:00Z
  updatedat: 0001-01-01T00:00:00Z
  url: https://forge.test/c/800
  issystem: false
)--"},
        {"Success", [](Printer& p) { p.PrintSuccess("done <ok>"); },
         R"--(message: done <ok>
status: success
)--"},
        {"Error", [](Printer& p) { p.PrintError(NewError("bad & worse")); },
         R"--(message: bad & worse
status: error
)--"},
        {"Warning", [](Printer& p) { p.PrintWarning("careful"); },
         R"--(message: careful
status: warning
)--"},
        {"PRList", [](Printer& p) { p.PrintPRList({pullRequest()}); },
         R"--(- id: 100
  number: 7
  title: Fix <b> & "quotes"
  body: |-
    Line one
    Line two
  state: open
  sourcebranch: feature/x
  targetbranch: main
  author:
    id: 1
    login: alice
    name: Alice
    email: ""
    avatarurl: ""
    url: https://forge.test/alice
    isadmin: false
  assignees: []
  reviewers:
    - id: 2
      login: bob
      name: ""
      email: ""
      avatarurl: ""
      url: ""
      isadmin: false
  labels:
    - id: 3
      name: bug
      color: d73a4a
      description: ""
  milestone:
    id: 4
    number: 1
    title: v1.0
    description: ""
    state: open
    openissues: 2
    closedissues: 0
    duedate: 2024-03-09T16:00:00Z
    url: ""
  isdraft: false
  mergeablestate: ""
  additions: 10
  deletions: 2
  changedfiles: 1
  commitcount: 3
  url: https://forge.test/o/r/pull/7
  createdat: 2024-03-05T12:07:09Z
  updatedat: 2024-03-05T14:02:09Z
  mergedat: null
  closedat: null
  platform: github
)--"},
        {"empty list", [](Printer& p) { p.PrintPRList({}); }, "[]\n"},
    };
    testing::ExpectGolden(cases, yamlPrinter());
}

// The text of the "description" value in the YAML of a label with that description.
std::string descriptionYAML(const std::string& text) {
    // Description is the last key in a label's YAML, so the rest of the output belongs to its
    // value, multi-line blocks included. A key added after it would end up in the result and break
    // the comparisons.
    models::Label l = label();
    l.Description = text;
    std::string out;
    AppendYAML(out, l);
    // 12 is the length of "description:" with its colon. The result therefore begins with the
    // blank after the colon, which is why the expected texts start with one.
    size_t start = out.find("description:") + 12;
    return out.substr(start, out.size() - start);
}

// Text that YAML would take for another type or for syntax must come out in double quotes.
// Position decides: a:b#c stays bare because no blank follows the colon or precedes the hash,
// whereas "a: b" would read as a mapping and "a #b" would lose its end to a comment. Likewise -x
// is a plain word, but "- item" would start a list.
TEST(YAMLEncoder, QuotesTextsThatYAMLWouldMisread) {
    struct Case {
        std::string in, want;
    };
    // Multi-line text goes into a literal block whose header records the trailing line feeds: |-
    // for none, | for one, |+ for more, as with the three after "keeps". Text that begins with a
    // blank or a line feed is quoted instead, since a block's indentation is detected from its
    // first non-empty line. A carriage return also forces quotes, because a block would not
    // preserve it. The s suffix keeps an embedded NUL, where conversion from a plain literal would
    // stop.
    const Case cases[] = {
        {"plain words", " plain words\n"},
        {"feature/x-1", " feature/x-1\n"},
        {"0123abc", " 0123abc\n"},
        {"a:b#c", " a:b#c\n"},
        {"-x", " -x\n"},
        {"ünïcode 中文", " ünïcode 中文\n"},
        {"", " \"\"\n"},
        {" lead", " \" lead\"\n"},
        {"trail ", " \"trail \"\n"},
        {"true", " \"true\"\n"},
        {"No", " \"No\"\n"},
        {"off", " \"off\"\n"},
        {"null", " \"null\"\n"},
        {"~", " \"~\"\n"},
        {"123", " \"123\"\n"},
        {"-1.5e3", " \"-1.5e3\"\n"},
        {"0x1F", " \"0x1F\"\n"},
        {".inf", " \".inf\"\n"},
        {"1:20", " \"1:20\"\n"},
        {"2024-03-05", " \"2024-03-05\"\n"},
        {"a: b", " \"a: b\"\n"},
        {"a #b", " \"a #b\"\n"},
        {"end:", " \"end:\"\n"},
        {"#tag", " \"#tag\"\n"},
        {"*ref", " \"*ref\"\n"},
        {"- item", " \"- item\"\n"},
        {"---", " \"---\"\n"},
        {"'single'", " \"'single'\"\n"},
        {"say \"hi\"", " say \"hi\"\n"},
        {"\"quoted\" \\ back", " \"\\\"quoted\\\" \\\\ back\"\n"},
        {"tab\there", " \"tab\\there\"\n"},
        {"ctrl\x01\x1b\x7f"s, " \"ctrl\\x01\\e\\x7F\"\n"},
        {"nul\0x"s, " \"nul\\0x\"\n"},
        {"bad\xff utf8", " \"bad\xef\xbf\xbd utf8\"\n"},
        {"crlf\r\nline", " \"crlf\\r\\nline\"\n"},
        {"sep\xe2\x80\xa8x", " \"sep\\Lx\"\n"},
        {"two\nlines", " |-\n    two\n    lines\n"},
        {"ends\nwith newline\n", " |\n    ends\n    with newline\n"},
        {"keeps\n\n\n", " |+\n    keeps\n\n\n"},
        {"blank\n\nline", " |-\n    blank\n\n    line\n"},
        {"  indented\nfirst", " \"  indented\\nfirst\"\n"},
        {"\nleading", " \"\\nleading\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(descriptionYAML(c.in), c.want);
    }
}

// Texts that YAML could misread, as value, list item and nested value: yaml-cpp must read
// every one back as the same text (invalid UTF-8 as U+FFFD).
TEST(YAMLEncoder, YAMLCppReadsEveryTextBack) {
    // Near pairs probe both sides of a rule, such as "- x" and -x or "? x" and ?x. NEL and U+2028
    // are here because YAML 1.1 counts them as line breaks. The entries with lines of blanks or
    // extra indentation check that a block's own indentation doesn't swallow spaces of the text.
    const std::vector<std::string> texts = {
        "",
        " lead",
        "trail ",
        "true",
        "yes",
        "Y",
        "n",
        "null",
        "~",
        "123",
        "1.5",
        "-1",
        "+1",
        "0x1F",
        "0o17",
        "1e3",
        ".nan",
        "1:20:30",
        "2024-03-05",
        "2024-03-05T14:07:09Z",
        "-",
        "- x",
        "-x",
        "a: b",
        "a #b",
        "a:",
        "::",
        "?x",
        "? x",
        "#x",
        "@x",
        "`x",
        "'q'",
        "\"dq\"",
        "{x}",
        "[x]",
        "x, y",
        ",x",
        "!x",
        "%x",
        "&x",
        "*x",
        "|x",
        ">x",
        "<<",
        "=",
        "---",
        "...",
        "... x",
        "line1\nline2",
        "line1\nline2\n",
        "x\n\n",
        "x\n\n\n",
        "\nlead",
        " indented\nnext",
        "x\n  indented\n",
        "trailing spaces  \nline",
        "tab\there",
        "\tlead",
        "line\n\tindented with tab",
        "ctrl\x01\x1b",
        "\x7f",
        "nul\0"s,
        "crlf\r\nline",
        "cr\ronly",
        "unicode ü 中文 😀",
        "u2028\u2028",
        "nel\u0085",
        "bom\uFEFF",
        "nbsp\u00a0",
        "back\\slash",
        "emoji 😀\nnext line",
        "# heading\n\n- item\n- item\n",
        "```\ncode: block\n```\n",
        "a\n   ",
        "trailing\n   \n",
        "spaces only line\n  \nend",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        models::Repository repo = repository();
        repo.Description = text;
        repo.Topics = {text, "x"};
        // The parent puts the same text one level deeper, where a block needs a larger indent than
        // under description. Wrapping the record in a vector below also makes its keys hang under
        // a list dash.
        repo.Parent = repository();
        repo.Parent->Name = text;
        std::string out;
        AppendYAML(out, std::vector{repo});
        YAML::Node doc;
        // The assertion stops at the first text that yaml-cpp rejects, since the lookups below
        // need a parsed document.
        ASSERT_NO_THROW(doc = YAML::Load(out)) << out;
        EXPECT_EQ(doc[0]["description"].as<std::string>(), text) << out;
        EXPECT_EQ(doc[0]["topics"][0].as<std::string>(), text) << out;
        EXPECT_EQ(doc[0]["parent"]["name"].as<std::string>(), text) << out;
        EXPECT_EQ(doc[0]["fullname"].as<std::string>(), "o/r") << out;
    }
    // Invalid bytes are kept out of the loop because it compares the result with the input, and
    // these don't come back unchanged. Each bad byte turns into its own U+FFFD: two in, two out.
    models::Label bad = label();
    bad.Name = "bad\xff\xfe";
    std::string out;
    AppendYAML(out, bad);
    EXPECT_EQ(YAML::Load(out)["name"].as<std::string>(), "bad\uFFFD\uFFFD");
}

// Most lists here hold one record, and the root must still be a sequence, so a single element may
// not collapse into a bare record.
TEST(YAMLPrinter, EveryRecordKindParsesBack) {
    // The checks after the loop address documents by their position in this array: 0 is the pull
    // requests, 2 the repositories, 4 the pipelines, 5 the releases and 10 the comments. A call
    // inserted before these shifts the indexes.
    const std::function<void(Printer&)> calls[] = {
        [](Printer& p) {
            p.PrintPRList({pullRequest(), pullRequest()});
        },
        [](Printer& p) { p.PrintIssueList({issue()}); },
        [](Printer& p) { p.PrintRepoList({repository()}); },
        [](Printer& p) { p.PrintRepoMirrorList({mirror()}); },
        [](Printer& p) { p.PrintPipelineList({pipeline()}); },
        [](Printer& p) { p.PrintReleaseList({release()}); },
        [](Printer& p) { p.PrintLabelList({label()}); },
        [](Printer& p) { p.PrintOrgList({organization()}); },
        [](Printer& p) { p.PrintSSHKeyList({sshKey()}); },
        [](Printer& p) { p.PrintGistList({gist()}); },
        [](Printer& p) { p.PrintComments({comment()}); },
    };
    std::vector<YAML::Node> docs;
    for (const auto& call : calls) {
        std::string out = testing::Render(yamlPrinter(), call);
        // A parse failure has to end the test here; going on would leave docs one entry short and
        // make the indexes below point at the wrong document.
        ASSERT_NO_THROW(docs.push_back(YAML::Load(out))) << out;
        EXPECT_TRUE(docs.back().IsSequence()) << out;
    }
    EXPECT_EQ(docs[0].size(), 2u);
    EXPECT_EQ(docs[0][1]["author"]["login"].as<std::string>(), "alice");
    EXPECT_EQ(docs[0][0]["labels"][0]["color"].as<std::string>(), "d73a4a");
    EXPECT_EQ(docs[0][0]["milestone"]["duedate"].as<std::string>(), "2024-03-09T16:00:00Z");
    EXPECT_EQ(docs[0][0]["body"].as<std::string>(), "Line one\nLine two");
    EXPECT_TRUE(docs[0][0]["mergedat"].IsNull());
    EXPECT_EQ(docs[2][0]["topics"][1].as<std::string>(), "yes");
    EXPECT_EQ(docs[4][0]["duration"].as<std::string>(), "1m30s");
    EXPECT_EQ(docs[4][0]["jobs"][0]["duration"].as<std::string>(), "1.5s");
    // The time keeps its own offset; converted to UTC it would read 2024-02-27T02:13:20Z.
    EXPECT_EQ(docs[5][0]["publishedat"].as<std::string>(), "2024-02-27T03:13:20+01:00");
    EXPECT_EQ(docs[10][0]["body"].as<std::string>(), "LGTM\nship it");
}

TEST(YAMLEncoder, NamedFieldsAndOmittedValues) {
    models::Board board{.ID = "PVT_1", .Name = "Roadmap", .Lists = {{.ID = "L1", .Name = "Todo"}}};
    std::string out;
    AppendYAML(out, board);
    EXPECT_EQ(out,
              "id: PVT_1\n"
              "name: Roadmap\n"
              "lists:\n"
              "    - id: L1\n"
              "      name: Todo\n");
    // The title has to be quoted to stay a text instead of a null. The output holds just the two
    // keys that were set, with no empty entries, unlike the printers' records above, which spell
    // out empty values.
    models::BoardItem item{.ID = "I1", .Title = "null"};
    out.clear();
    AppendYAML(out, std::vector{item});
    EXPECT_EQ(out, "- id: I1\n  title: \"null\"\n");
}

// Records outside the printers' set use the same encoder: maps and optional flags.
TEST(YAMLEncoder, MapsAndOptionalFlags) {
    // Map keys need the same quoting as values: "a: b.txt" would otherwise split at its colon, and
    // true would read as a boolean. The block text sits at column eight, four beyond its key.
    models::GistCreateOptions gist{.Description = "d", .Files = {{"a: b.txt", "x\ny"}, {"true", ""}}};
    std::string out;
    AppendYAML(out, gist);
    EXPECT_EQ(out,
              "description: d\n"
              "public: false\n"
              "files:\n"
              "    \"a: b.txt\": |-\n"
              "        x\n"
              "        y\n"
              "    \"true\": \"\"\n");
    YAML::Node doc = YAML::Load(out);
    EXPECT_EQ(doc["files"]["a: b.txt"].as<std::string>(), "x\ny");
    EXPECT_EQ(doc["files"]["true"].as<std::string>(), "");

    // Archived is set and Fork is not, so the optional flags show both a real value and null,
    // whereas the unset Public above prints false. Searching for two neighbouring lines leaves the
    // other options out of the check.
    models::RepoListOptions options{.Limit = 5, .Archived = true};
    out.clear();
    AppendYAML(out, options);
    EXPECT_NE(out.find("archived: true\nfork: null\n"), std::string::npos) << out;
    out.clear();
    // An empty map must be written as {}, because a key with nothing after it would read back as
    // null.
    AppendYAML(out, models::GistCreateOptions{});
    EXPECT_EQ(out, "description: \"\"\npublic: false\nfiles: {}\n");
}

}  // namespace
}  // namespace zil::output
