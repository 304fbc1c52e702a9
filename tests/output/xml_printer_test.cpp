/*
 * Compares the XML printer's output with exact expected documents and tests the encoder functions
 * it shares its format with. Printer tests go through the factory from xmlPrinter and the shared
 * golden helpers, while encoder tests append straight to a string and so can use records with no
 * printer call here. The golden cases fix tag names, order and whitespace; the last test instead
 * feeds awkward texts through the printer and passes each resulting document to wellFormed, a
 * small parser defined below. Changing which characters are escaped, or how, therefore affects the
 * escape table, the golden texts and the references wellFormed accepts.
 */
#include "output/xml_printer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/options.hpp"
#include "output/fixtures.hpp"
#include "output/printer_test_support.hpp"
#include "output/utf8.hpp"
#include "output/xml_encoder.hpp"

namespace zil::output {
namespace {

using namespace fixtures;
using namespace std::string_literals;
using testing::GoldenCase;

// Has the same shape as the factory the golden helpers expect: it takes a stream and returns an
// owned printer. The output needs no clock, because times are written as absolute timestamps.
auto xmlPrinter() {
    return [](std::ostream& out) { return std::make_unique<XMLPrinter>(out); };
}

// Single records are wrapped in a plural root such as <pullrequests>, and the last record's
// closing tag shares its line with the root's. That missing line break is part of the expected
// format, as is the newline after the root.
TEST(XMLPrinter, GoldenOutputForEveryRecordKind) {
    // Empty strings still give an element, as in <Email></Email>, and an unset plain time is
    // written as 0001-01-01T00:00:00Z. List members have no wrapper: each item repeats the field's
    // own tag, so two topics make two <Topics> elements. Times keep their own offset and any
    // fraction, as in 03:13:20+01:00 and 00:53:20.5Z. Newlines within a text become &#xA;, so a
    // value stays on one line.
    const GoldenCase cases[] = {
        {"PR", [](Printer& p) { p.PrintPR(pullRequest()); },
         R"--(<pullrequests>
  <PullRequest>
    <ID>100</ID>
    <Number>7</Number>
    <Title>Fix &lt;b&gt; &amp; &#34;quotes&#34;</Title>
    <Body>Line one&#xA;Line two</Body>
    <State>open</State>
    <SourceBranch>feature/x</SourceBranch>
    <TargetBranch>main</TargetBranch>
    <Author>
      <ID>1</ID>
      <Login>alice</Login>
      <Name>Alice</Name>
      <Email></Email>
      <AvatarURL></AvatarURL>
      <URL>https://forge.test/alice</URL>
      <IsAdmin>false</IsAdmin>
    </Author>
    <Reviewers>
      <ID>2</ID>
      <Login>bob</Login>
      <Name></Name>
      <Email></Email>
      <AvatarURL></AvatarURL>
      <URL></URL>
      <IsAdmin>false</IsAdmin>
    </Reviewers>
    <Labels>
      <ID>3</ID>
      <Name>bug</Name>
      <Color>d73a4a</Color>
      <Description></Description>
    </Labels>
    <Milestone>
      <ID>4</ID>
      <Number>1</Number>
      <Title>v1.0</Title>
      <Description></Description>
      <State>open</State>
      <OpenIssues>2</OpenIssues>
      <ClosedIssues>0</ClosedIssues>
      <DueDate>2024-03-09T16:00:00Z</DueDate>
      <URL></URL>
    </Milestone>
    <IsDraft>false</IsDraft>
    <MergeableState></MergeableState>
    <Additions>10</Additions>
    <Deletions>2</Deletions>
    <ChangedFiles>1</ChangedFiles>
    <CommitCount>3</CommitCount>
    <URL>https://forge.test/o/r/pull/7</URL>
    <CreatedAt>2024-03-05T12:07:09Z</CreatedAt>
    <UpdatedAt>2024-03-05T14:02:09Z</UpdatedAt>
    <Platform>github</Platform>
  </PullRequest></pullrequests>
)--"},
        {"Issue", [](Printer& p) { p.PrintIssue(issue()); },
         R"--(<issues>
  <Issue>
    <ID>200</ID>
    <Number>12</Number>
    <Title>Crash on start</Title>
    <Body></Body>
    <State>closed</State>
    <Author>
      <ID>1</ID>
      <Login>alice</Login>
      <Name>Alice</Name>
      <Email></Email>
      <AvatarURL></AvatarURL>
      <URL>https://forge.test/alice</URL>
      <IsAdmin>false</IsAdmin>
    </Author>
    <CommentCount>4</CommentCount>
    <IsPR>false</IsPR>
    <URL>https://forge.test/o/r/issues/12</URL>
    <CreatedAt>2024-02-27T02:13:20Z</CreatedAt>
    <UpdatedAt>2024-03-05T11:07:09Z</UpdatedAt>
    <ClosedAt>2024-03-05T00:53:20.5Z</ClosedAt>
    <Platform>gitlab</Platform>
  </Issue></issues>
)--"},
        {"Repo", [](Printer& p) { p.PrintRepo(repository()); },
         R"--(<repositories>
  <Repository>
    <ID>300</ID>
    <Owner>o</Owner>
    <Name>r</Name>
    <FullName>o/r</FullName>
    <Description>A repo</Description>
    <URL>https://forge.test/o/r</URL>
    <CloneURL></CloneURL>
    <SSHURL></SSHURL>
    <DefaultBranch>main</DefaultBranch>
    <Language>Go</Language>
    <Stars>1234</Stars>
    <Forks>5</Forks>
    <OpenIssues>6</OpenIssues>
    <IsPrivate>false</IsPrivate>
    <IsFork>false</IsFork>
    <IsArchived>false</IsArchived>
    <IsMirror>false</IsMirror>
    <Topics>cli</Topics>
    <Topics>yes</Topics>
    <License></License>
    <CreatedAt>2020-09-13T12:26:40Z</CreatedAt>
    <UpdatedAt>2024-03-03T14:07:09Z</UpdatedAt>
    <Platform>gitea</Platform>
  </Repository></repositories>
)--"},
        {"Mirror", [](Printer& p) { p.PrintRepoMirror(mirror()); },
         R"--(<repo_mirrors>
  <RepoMirror>
    <RemoteName>remote_mirror_1</RemoteName>
    <RemoteAddress>https://mirror.test/o/r.git</RemoteAddress>
    <RepoName>o/r</RepoName>
    <Direction>push</Direction>
    <Interval>8h0m0s</Interval>
    <SyncOnCommit>true</SyncOnCommit>
    <LastError>auth failed</LastError>
    <LastUpdate></LastUpdate>
    <Created></Created>
    <Platform>gitea</Platform>
  </RepoMirror></repo_mirrors>
)--"},
        {"Pipeline", [](Printer& p) { p.PrintPipeline(pipeline()); },
         R"--(<pipelines>
  <Pipeline>
    <ID>400</ID>
    <Name>CI</Name>
    <Status>success</Status>
    <Ref>main</Ref>
    <SHA>0123456789abcdef</SHA>
    <URL>https://forge.test/o/r/actions/runs/400</URL>
    <Event>push</Event>
    <Duration>90000000000</Duration>
    <Jobs>
      <ID>401</ID>
      <Name>build</Name>
      <Status>success</Status>
      <Stage></Stage>
      <URL></URL>
      <Duration>1500000000</Duration>
      <StartedAt>2024-03-05T13:07:09Z</StartedAt>
      <RunnerName></RunnerName>
    </Jobs>
    <CreatedAt>2024-03-05T13:07:09Z</CreatedAt>
    <StartedAt>2024-03-05T13:07:09Z</StartedAt>
    <Platform>github</Platform>
  </Pipeline></pipelines>
)--"},
        {"Release", [](Printer& p) { p.PrintRelease(release()); },
         R"--(<releases>
  <Release>
    <ID>500</ID>
    <TagName>v1.0.0</TagName>
    <Name>First</Name>
    <Body>Notes</Body>
    <IsDraft>false</IsDraft>
    <IsPrerelease>false</IsPrerelease>
    <Assets>
      <ID>501</ID>
      <Name>zil.tar.gz</Name>
      <Size>2048</Size>
      <DownloadURL></DownloadURL>
      <ContentType></ContentType>
      <DownloadCount>9</DownloadCount>
      <CreatedAt>0001-01-01T00:00:00Z</CreatedAt>
    </Assets>
    <Author>
      <ID>1</ID>
      <Login>alice</Login>
      <Name>Alice</Name>
      <Email></Email>
      <AvatarURL></AvatarURL>
      <URL>https://forge.test/alice</URL>
      <IsAdmin>false</IsAdmin>
    </Author>
    <URL>https://forge.test/o/r/releases/v1.0.0</URL>
    <CreatedAt>2024-02-27T02:13:20Z</CreatedAt>
    <PublishedAt>2024-02-27T03:13:20+01:00</PublishedAt>
    <Platform>github</Platform>
  </Release></releases>
)--"},
        {"Label", [](Printer& p) { p.PrintLabel(label()); },
         R"--(<labels>
  <Label>
    <ID>3</ID>
    <Name>bug</Name>
    <Color>d73a4a</Color>
    <Description>Something broke</Description>
  </Label></labels>
)--"},
        {"Org", [](Printer& p) { p.PrintOrg(organization()); },
         R"--(<organizations>
  <Organization>
    <ID>600</ID>
    <Name>acme</Name>
    <DisplayName>ACME Inc</DisplayName>
    <Description>Tools</Description>
    <URL>https://forge.test/acme</URL>
    <AvatarURL></AvatarURL>
    <MemberCount>12</MemberCount>
    <RepoCount>34</RepoCount>
    <CreatedAt>2017-07-14T02:40:00Z</CreatedAt>
  </Organization></organizations>
)--"},
        {"Key", [](Printer& p) { p.PrintSSHKey(sshKey()); },
         R"--(<ssh_keys>
  <SSHKey>
    <ID>700</ID>
    <Title>laptop</Title>
    <Key>ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample</Key>
    <Fingerprint>SHA256:abc</Fingerprint>
    <CreatedAt>2023-11-14T22:13:20Z</CreatedAt>
    <IsReadOnly>false</IsReadOnly>
  </SSHKey></ssh_keys>
)--"},
        {"Gist", [](Printer& p) { p.PrintGist(gist()); },
         R"--(<gists>
  <Gist>
    <ID>aa5a315d61ae9438b18d</ID>
    <Description>snippets</Description>
    <IsPublic>true</IsPublic>
    <Files>
      <Filename>a.sh</Filename>
      <Content></Content>
      <Language>Shell</Language>
      <Size>12</Size>
      <RawURL>https://forge.test/raw/a.sh</RawURL>
    </Files>
    <Author>
      <ID>1</ID>
      <Login>alice</Login>
      <Name>Alice</Name>
      <Email></Email>
      <AvatarURL></AvatarURL>
      <URL>https://forge.test/alice</URL>
      <IsAdmin>false</IsAdmin>
    </Author>
    <URL>https://forge.test/gist/aa5a315d61ae9438b18d</URL>
    <CreatedAt>2023-11-14T22:13:20Z</CreatedAt>
    <UpdatedAt>2024-03-05T14:06:39Z</UpdatedAt>
    <Platform>github</Platform>
  </Gist></gists>
)--"},
        {"Comments",
         [](Printer& p) {
             // With two records the first closing tag is followed by a line break and only the
             // second is joined to the root's. Unlike the table view, the output has no numbering
             // or total.
             p.PrintComments({comment(), comment()});
         },
         R"--(<comments>
  <Comment>
    <ID>800</ID>
    <Body>LGTM&#xA;ship it</Body>
    <Author>
      <ID>1</ID>
      <Login>alice</Login>
      <Name>Alice</Name>
      <Email></Email>
      <AvatarURL></AvatarURL>
      <URL>https://forge.test/alice</URL>
      <IsAdmin>false</IsAdmin>
    </Author>
    <CreatedAt>2024-03-05T12:00:00Z</CreatedAt>
    <UpdatedAt>0001-01-01T00:00:00Z</UpdatedAt>
    <URL>https://forge.test/c/800</URL>
    <IsSystem>false</IsSystem>
  </Comment>
  <Comment>
    <ID>800</ID>
    <Body>LGTM&#xA;ship it</Body>
    <Author>
      <ID>1</ID>
      <Login>alice</Login>
      <Name>Alice</Name>
      <Email></Email>
      <AvatarURL></AvatarURL>
      <URL>https://forge.test/alice</URL>
      <IsAdmin>false</IsAdmin>
    </Author>
    <CreatedAt>2024-03-05T12:00:00Z</CreatedAt>
    <UpdatedAt>0001-01-01T00:00:00Z</UpdatedAt>
    <URL>https://forge.test/c/800</URL>
    <IsSystem>false</IsSystem>
  </Comment></comments>
)--"},
        {"Success", [](Printer& p) { p.PrintSuccess("done <ok>"); },
         R"--(<success>done &lt;ok&gt;</success>
)--"},
        {"Error", [](Printer& p) { p.PrintError(NewError("bad & worse")); },
         R"--(<error>bad &amp; worse</error>
)--"},
        {"Warning", [](Printer& p) { p.PrintWarning("careful"); },
         R"--(<warning>careful</warning>
)--"},
    };
    testing::ExpectGolden(cases, xmlPrinter());
}

// An empty list is still a complete document, so a reader gets a root element and not a sentence.
// Here the closing tag stands on a line of its own, whereas after a record it follows directly.
TEST(XMLPrinter, EmptyListsWriteTheRootTags) {
    const GoldenCase cases[] = {
        {"prs", [](Printer& p) { p.PrintPRList({}); }, "<pullrequests>\n</pullrequests>\n"},
        {"issues", [](Printer& p) { p.PrintIssueList({}); }, "<issues>\n</issues>\n"},
        {"repos", [](Printer& p) { p.PrintRepoList({}); }, "<repositories>\n</repositories>\n"},
        {"mirrors", [](Printer& p) { p.PrintRepoMirrorList({}); }, "<repo_mirrors>\n</repo_mirrors>\n"},
        {"pipelines", [](Printer& p) { p.PrintPipelineList({}); }, "<pipelines>\n</pipelines>\n"},
        {"releases", [](Printer& p) { p.PrintReleaseList({}); }, "<releases>\n</releases>\n"},
        {"labels", [](Printer& p) { p.PrintLabelList({}); }, "<labels>\n</labels>\n"},
        {"orgs", [](Printer& p) { p.PrintOrgList({}); }, "<organizations>\n</organizations>\n"},
        {"keys", [](Printer& p) { p.PrintSSHKeyList({}); }, "<ssh_keys>\n</ssh_keys>\n"},
        {"gists", [](Printer& p) { p.PrintGistList({}); }, "<gists>\n</gists>\n"},
        {"comments", [](Printer& p) { p.PrintComments({}); }, "<comments>\n</comments>\n"},
    };
    testing::ExpectGolden(cases, xmlPrinter());
}

// Printing one record must give the same bytes as printing a list that holds only that record, so
// a consumer can read both with the same code. Comparing the two outputs keeps this true even when
// the format itself changes.
TEST(XMLPrinter, SingleRecordsAreListsOfOne) {
    struct Case {
        std::string_view name;
        std::function<void(Printer&)> one, list;
    };
    // Three kinds stand for the rule; the exact text of their single form is pinned by the golden
    // test.
    const Case cases[] = {
        {"repo", [](Printer& p) { p.PrintRepo(repository()); }, [](Printer& p) { p.PrintRepoList({repository()}); }},
        {"pr", [](Printer& p) { p.PrintPR(pullRequest()); }, [](Printer& p) { p.PrintPRList({pullRequest()}); }},
        {"mirror", [](Printer& p) { p.PrintRepoMirror(mirror()); },
         [](Printer& p) { p.PrintRepoMirrorList({mirror()}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each side gets a new printer, so neither output can be influenced by the other call.
        EXPECT_EQ(testing::Render(xmlPrinter(), c.one), testing::Render(xmlPrinter(), c.list));
    }
    std::ostringstream out;
    // Built directly, not through the factory, since the calls below are made on XMLPrinter
    // itself. Both write to one stream, which shows that a second document starts right after the
    // first one's final newline and that nothing carries over.
    XMLPrinter printer(out);
    printer.PrintPullRequests({});
    printer.PrintRepositories({});
    EXPECT_EQ(out.str(), "<pullrequests>\n</pullrequests>\n<repositories>\n</repositories>\n");
}

// Covers what the golden records lack: a record nested in one of its own kind, and a list with
// more than one repository. The checks look for fragments, because the full text of a repository
// is already pinned above.
TEST(XMLPrinter, ListsRepeatElementsAndNestRecords) {
    models::Repository repo = repository();
    // The parent is a full record of its own. It gets another name so that the search can tell it
    // from the outer one, and its topics are cleared to see what an empty list inside a record
    // writes.
    repo.Parent = repository();
    repo.Parent->Name = "upstream";
    repo.Parent->Topics.clear();
    std::string out = testing::Render(xmlPrinter(), [&](Printer& p) { p.PrintRepoList({repo, repository()}); });
    // The pattern runs from the outer topics into the parent, which fixes the order of the fields.
    // The parent's own fields are indented by six spaces, two more than the <Parent> tag.
    EXPECT_NE(out.find("    <Topics>cli</Topics>\n    <Topics>yes</Topics>\n    <License></License>\n    <Parent>\n"
                       "      <ID>300</ID>\n      <Owner>o</Owner>\n      <Name>upstream</Name>\n"),
              std::string::npos)
        << out;
    // Six spaces match only inside the parent. The creation time right after the license shows
    // that a record without a parent writes no <Parent> element at all, not an empty one.
    EXPECT_NE(out.find("      <License></License>\n      <CreatedAt>"), std::string::npos) << out;
    // Between two records there is a line break; the next check shows that the last one has none
    // before the root's closing tag.
    EXPECT_NE(out.find("  </Repository>\n  <Repository>\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("  </Repository></repositories>\n")) << out;
}

// Board has its own tag names, so ID is written as <id> and Lists as repeated <lists> elements.
// Its second list gives no position and no name: the zero position is left out, but the empty name
// is still written. Leaving out is thus a matter of the field, not a rule for empty values.
TEST(XMLEncoder, NamedFieldsAndOmittedValues) {
    models::Board board{
        .ID = "PVT_1", .Name = "Road & map", .Lists = {{.ID = "L1", .Name = "Todo", .Position = 2}, {.ID = "L2"}}};
    std::string out;
    // The record is appended without a newline at its end, which is what lets the printer join the
    // closing root tag to it.
    AppendXMLRecord(out, board, 0);
    EXPECT_EQ(out,
              "<Board>\n"
              "  <id>PVT_1</id>\n"
              "  <name>Road &amp; map</name>\n"
              "  <lists>\n"
              "    <id>L1</id>\n"
              "    <name>Todo</name>\n"
              "    <position>2</position>\n"
              "  </lists>\n"
              "  <lists>\n"
              "    <id>L2</id>\n"
              "    <name></name>\n"
              "  </lists>\n"
              "</Board>");
}

// A map becomes one element per entry, with the key in an attribute. Both the key and the value
// must be escaped: "a&b" turns into key="a&amp;b" and "<x>" into &lt;x&gt;.
TEST(XMLEncoder, MapsAndOptionalFlags) {
    std::string out;
    AppendXMLRecord(out, models::GistCreateOptions{.Description = "d", .Files = {{"a&b", "<x>"}}}, 0);
    EXPECT_EQ(out,
              "<GistCreateOptions>\n"
              "  <Description>d</Description>\n"
              "  <Public>false</Public>\n"
              "  <Files key=\"a&amp;b\">&lt;x&gt;</Files>\n"
              "</GistCreateOptions>");
    // AppendXMLRecord adds to what the string already holds, so the first record has to be cleared
    // away.
    out.clear();
    // The last argument is the indent of the record's own tag in spaces: with 2, the closing tag
    // has two spaces before it and the fields have four. A flag that was set to false must still
    // be written, as false is an answer and not a missing value.
    AppendXMLRecord(out, models::RepoListOptions{.Archived = false}, 2);
    EXPECT_NE(out.find("    <Archived>false</Archived>\n    <Language></Language>\n  </RepoListOptions>"),
              std::string::npos)
        << out;
}

// Characters with a meaning in markup become references, with the numeric form for quotes. Tab,
// newline and carriage return are also written as references, so a parser's line-end handling
// cannot change them. What XML 1.0 does not allow becomes U+FFFD.
TEST(XMLEncoder, EscapesTexts) {
    struct Case {
        std::string in, want;
    };
    // Replacement goes byte by byte for broken input: 0xFF and the lone lead byte 0xC3 give two
    // U+FFFD, not one. U+FFFE is validly encoded but no XML character, so it is replaced too. The
    // text with a zero byte needs the s suffix, as a plain literal would end at that byte.
    const Case cases[] = {
        {"a&b<c>d", "a&amp;b&lt;c&gt;d"},     {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
        {"t\tn\nr\r", "t&#x9;n&#xA;r&#xD;"},  {"nul\0esc\x1b"s, "nul\uFFFDesc\uFFFD"},
        {"bad\xff\xc3", "bad\uFFFD\uFFFD"},   {"nonchar\uFFFE", "nonchar\uFFFD"},
        {"ünïcode 中文 😀", "ünïcode 中文 😀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // A new string for each row, because the function appends.
        std::string out;
        AppendXMLEscaped(out, c.in);
        EXPECT_EQ(out, c.want);
    }
}

// A small well-formedness check: valid UTF-8 of XML characters only, every '&' a known
// reference, tags balanced, no '<' or '>' in text.
::testing::AssertionResult wellFormed(std::string_view xml) {
    // The stack of tags still open, innermost last. The views point into xml, so no text is copied
    // and they stay valid for the whole call.
    std::vector<std::string_view> open;
    // No step in the loop header: a tag jumps past its closing bracket, while other characters
    // advance by their own size in bytes.
    for (size_t i = 0; i < xml.size();) {
        // Decoding comes before the markup checks, so a broken byte sequence in text is reported
        // as a bad character.
        DecodedRune d = DecodeRune(xml, i);
        // Of the control characters below 0x20, XML 1.0 allows only tab, newline and carriage
        // return. U+FFFE and U+FFFF decode properly but are not XML characters either.
        if (!d.valid || (d.rune < 0x20 && d.rune != '\n' && d.rune != '\t' && d.rune != '\r') || d.rune == 0xFFFE ||
            d.rune == 0xFFFF) {
            return ::testing::AssertionFailure() << "bad character at " << i;
        }
        if (d.rune == '&') {
            size_t semi = xml.find(';', i);
            // Without a semicolon the reference is left empty, which matches none of the accepted
            // ones and so fails. For "&lt; x" the semicolon is 3 past the ampersand, so 4
            // characters are taken: "&lt;".
            std::string_view ref = xml.substr(i, semi == std::string_view::npos ? 0 : semi + 1 - i);
            // Exactly the references that the escape test expects from AppendXMLEscaped. If the
            // encoder starts to use another one, it has to be added here, even if it is legal XML.
            if (ref != "&amp;" && ref != "&lt;" && ref != "&gt;" && ref != "&#34;" && ref != "&#39;" &&
                ref != "&#x9;" && ref != "&#xA;" && ref != "&#xD;") {
                return ::testing::AssertionFailure() << "bad reference at " << i;
            }
        } else if (d.rune == '<') {
            size_t close = xml.find('>', i);
            if (close == std::string_view::npos) {
                return ::testing::AssertionFailure() << "unclosed tag at " << i;
            }
            // The name without its brackets: for "<Title>" at 0 the closing bracket is at 6, so 5
            // characters from 1 are taken.
            std::string_view tag = xml.substr(i + 1, close - i - 1);
            if (tag.starts_with("/")) {
                // A closing tag must match the innermost open one. The empty check comes first,
                // because back() on an empty vector is undefined.
                if (open.empty() || open.back() != tag.substr(1)) {
                    return ::testing::AssertionFailure() << "unbalanced " << tag;
                }
                open.pop_back();
            } else {
                // Spaces and quotes are refused, so no tag may carry attributes. That suits
                // records without maps, and it also rejects a comment such as <!-- x --> that got
                // through unescaped. Map entries with their key attribute would fail this check.
                if (tag.find_first_of("<&\"' ") != std::string_view::npos) {
                    return ::testing::AssertionFailure() << "bad tag " << tag;
                }
                open.push_back(tag);
            }
            // The whole tag has been dealt with, so its characters skip the text checks.
            i = close + 1;
            continue;
        } else if (d.rune == '>') {
            return ::testing::AssertionFailure() << "'>' in text at " << i;
        }
        // For an ampersand this moves on by one byte only; the rest of the reference is then read
        // as ordinary text, which passes.
        i += d.size;
    }
    // Tags left on the stack were never closed; the innermost is reported.
    if (!open.empty()) {
        return ::testing::AssertionFailure() << "unclosed " << open.back();
    }
    return ::testing::AssertionSuccess();
}

// Exact output matters less here than the promise that no text, however odd, can break the
// document or add elements to it. The same text goes through a record and the three status
// messages.
TEST(XMLPrinter, HostileTextsStayWellFormed) {
    // The texts try to close a tag, open a comment, end a CDATA section, and slip in control
    // characters, a zero byte, stray bytes, an encoded surrogate and the encoded U+FFFE. The last
    // one is ordinary wide text, which has to pass as well.
    const std::vector<std::string> texts = {
        "</Title><Injected>",
        "a & b",
        "]]>",
        "<!-- x -->",
        "ctrl\x01\x02\x1b\x7f",
        "nul\0x"s,
        "bad\xff\xfe\xc3",
        "\xed\xa0\x80 surrogate",
        "\xef\xbf\xbe",
        "quote\"apos'",
        "line\r\nbreak",
        "😀 中文",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        models::PullRequest pr = pullRequest();
        // The text is placed at three depths: in a field of the record, in a nested record and in
        // an item of a repeated list. The label at index 0 exists because the fixture comes with
        // one.
        pr.Title = text;
        pr.Author.Login = text;
        pr.Labels[0].Name = text;
        std::string out = testing::Render(xmlPrinter(), [&](Printer& p) {
            p.PrintPR(pr);
            p.PrintSuccess(text);
            p.PrintError(NewError(text));
            p.PrintWarning(text);
        });
        // The four calls wrote four documents in a row. This view is shortened from the front as
        // each is checked, and out must stay unchanged meanwhile.
        std::string_view rest = out;
        // The roots have to be listed in the order of the calls above, since each search starts
        // where the previous document ended.
        for (std::string_view root : {"pullrequests", "success", "error", "warning"}) {
            // The 4 counts the characters around the name: "</", ">" and the newline. For
            // "success" that makes 7 + 4 = 11, so the end falls just after the newline. The text
            // cannot fake this closing tag, because its "<" is escaped.
            size_t end = rest.find("</" + std::string(root) + ">\n") + root.size() + 4;
            EXPECT_TRUE(wellFormed(rest.substr(0, end))) << out;
            rest.remove_prefix(end);
        }
        // Nothing may follow the last document, so a stray byte after the warning would be noticed
        // here.
        EXPECT_TRUE(rest.empty());
    }
}

}  // namespace
}  // namespace zil::output
