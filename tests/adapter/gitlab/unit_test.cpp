/*
 * Runs the GitLab adapter's address building and JSON conversions on in-memory strings and
 * compares the results with fixed tables. The address tests go from a host and an optional API
 * base to a base URL, and from owner and repository names to one escaped path segment. The
 * conversion tests map status words directly, or decode a JSON body through a record description
 * into a model. Failures come back as values whose text can be compared, so refused input is
 * checked in the same way as good input.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapter/gitlab/client.hpp"
#include "adapter/gitlab/convert.hpp"
#include "wire/document.hpp"

namespace zil::adapter::gitlab {
namespace {

// An empty API base falls back to https plus the host, with the port kept. A given base wins over
// the host, keeps its own path, and ends in a single slash whether or not it came with one.
TEST(GitLabAddresses, BaseURLAndProjectPaths) {
    struct Case {
        std::string host, apiBase, want;
    };
    const Case cases[] = {
        {"gitlab.com", "", "https://gitlab.com/api/v4/"},
        {"git.example.org", "https://git.example.org/api/v4", "https://git.example.org/api/v4/"},  // not twice
        {"git.example.org", "https://git.example.org/api/v4/", "https://git.example.org/api/v4/"},
        {"git.example.org", "https://git.example.org/gitlab", "https://git.example.org/gitlab/api/v4/"},
        {"127.0.0.1:8443", "", "https://127.0.0.1:8443/api/v4/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apiBase);
        auto got = BaseURL(c.host, c.apiBase);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, c.want);
    }
    // A base that cannot be read is an error; the host "h" does not step in for it.
    EXPECT_FALSE(BaseURL("h", "not an address"));

    // Owner and repository are joined by a slash and then escaped as a whole: slashes become %2F
    // and dots %2E, so the three names travel as one URL segment.
    EXPECT_EQ(*ProjectPath("group/sub", "proj.js").Text(), "group%2Fsub%2Fproj%2Ejs");
    EXPECT_EQ(*ProjectPath("a.b", "c").Text(), "a%2Eb%2Fc");
    EXPECT_EQ(*Segment("label name", "good first issue").Text(), "good%20first%20issue");
}

// Nested groups stay one segment; a part that is empty, "." or ".." is refused, whole names too.
TEST(GitLabAddresses, RefusedProjectPaths) {
    struct Case {
        std::string owner, repo, err;
    };
    // The owner is checked part by part between slashes, and the error quotes only the offending
    // part: "group/" splits into "group" and "", so the empty name is reported.
    const Case cases[] = {
        {"..", "r", "invalid owner \"..\": not a path segment"},
        {"group/../x", "r", "invalid owner \"..\": not a path segment"},
        {"group//sub", "r", "invalid owner \"\": not a path segment"},
        {"group/", "r", "invalid owner \"\": not a path segment"},
        {"group", ".", "invalid repository \".\": not a path segment"},
        {"group", "", "invalid repository \"\": not a path segment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner + " " + c.repo);
        // The refusal surfaces when the text is asked for, so callers have to check the result of
        // Text() before using it.
        auto got = ProjectPath(c.owner, c.repo).Text();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.err);
    }
    // The first argument does not appear in the result; only the second is escaped, its blank as
    // %20.
    EXPECT_EQ(*NamespaceSegment("group", "a/b c/d").Text(), "a%2Fb%20c%2Fd");
}

TEST(GitLabConversions, PipelineStatuses) {
    // Several GitLab words fold into one: manual, created and scheduled all read as pending. Only
    // "failed" is respelled, as "failure".
    const std::pair<const char*, const char*> cases[] = {
        {"failed", "failure"},   {"canceled", "canceled"}, {"skipped", "skipped"}, {"success", "success"},
        {"running", "running"},  {"pending", "pending"},   {"manual", "pending"},  {"created", "pending"},
        {"scheduled", "pending"}};
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(pipelineStatus(in), want) << in;
    }
}

// The state rules of merge requests, on GitLab's own answers.
TEST(GitLabConversions, MergeRequestStates) {
    // The two flags tell whether the time is set on the decoded record, apart from the state word.
    struct Case {
        std::string json, state;
        bool merged, closed;
    };
    // A merge counts only with a usable time: "merged" with a null or year 1 merged_at reads as
    // open. In the same way closed_at is kept for a closed request but dropped for an opened one.
    const Case cases[] = {
        {R"({"iid":1,"title":"t","state":"merged","merged_at":"2024-03-10T15:00:00.000Z"})", "merged", true, false},
        {R"({"iid":1,"title":"t","state":"merged","merged_at":null})", "open", false, false},
        {R"({"iid":1,"title":"t","state":"merged","merged_at":"0001-01-01T00:00:00Z"})", "open", false, false},
        {R"({"iid":1,"title":"t","state":"locked"})", "open", false, false},
        {R"({"iid":1,"title":"t","state":"closed","closed_at":"2024-01-02T03:04:05.678+01:00"})", "closed", false,
         true},
        {R"({"iid":1,"title":"t","state":"opened","closed_at":"2024-01-02T03:04:05Z"})", "open", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string body = c.json;
        wire::Document doc;
        MergeRequestWire mr;
        // An error converts to true, so false here means that decoding succeeded.
        ASSERT_FALSE(wire::DecodeObject(doc, body, records::kMergeRequest, mr));
        EXPECT_EQ(mr.State, c.state);
        EXPECT_EQ(mr.MergedAt.has_value(), c.merged);
        EXPECT_EQ(mr.ClosedAt.has_value(), c.closed);
        // No body carries a platform, so this value cannot come from the answer.
        EXPECT_EQ(mr.Platform, "gitlab");
    }
    // Without its number the record is malformed.
    std::string bad = R"({"title":"t","state":"opened"})";
    wire::Document doc;
    MergeRequestWire mr;
    EXPECT_TRUE(wire::DecodeObject(doc, bad, records::kMergeRequest, mr));
}

// A pipeline's "duration" in whole seconds, up to what a duration holds; beyond it the answer is
// malformed and the error names the field (it used to overflow into a wrapped-around time).
TEST(GitLabConversions, PipelineDurations) {
    struct Case {
        std::string duration;
        Duration want;
        std::string error;
    };
    // The limits match a signed 64-bit count of nanoseconds: 9223372036 s is 9223372036000000000
    // ns, below the maximum of 9223372036854775807, and one second more would pass it.
    const Case cases[] = {
        {"0", Duration(0), ""},
        {"75", std::chrono::seconds(75), ""},
        {"null", Duration(0), ""},
        {"\"75\"", Duration(0), ""},  // of another type: left out, as any optional field
        {"9223372036", std::chrono::seconds(9223372036), ""},
        {"-9223372036", std::chrono::seconds(-9223372036), ""},
        {"9223372037",
         {},
         "unexpected JSON in response at duration: 9223372037 seconds is out of range for a duration"},
        {"99999999999",
         {},
         "unexpected JSON in response at duration: 99999999999 seconds is out of range for a duration"},
        {"-99999999999",
         {},
         "unexpected JSON in response at duration: -99999999999 seconds is out of range for a duration"},
        {"9223372036854775807",
         {},
         "unexpected JSON in response at duration: 9223372036854775807 seconds is out of range for a duration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        // The text is spliced in unquoted, so a case can supply a number, null or a JSON string.
        std::string body = R"({"id":7,"status":"success","duration":)" + c.duration + "}";
        wire::Document doc;
        models::Pipeline p;
        Error err = wire::DecodeObject(doc, body, records::kPipeline, p);
        EXPECT_EQ(err.text(), c.error);
        // After an error the record's fields are not looked at.
        if (c.error.empty()) {
            EXPECT_EQ(p.Duration, c.want);
            EXPECT_EQ(p.ID, 7);
        }
    }
}

}  // namespace
}  // namespace zil::adapter::gitlab
