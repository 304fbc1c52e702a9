/*
 * Checks the decoding of JSON answers into plain structs. Constant record descriptions map keys to
 * members, and DecodeObject, DecodeObjectOrNull and DecodeList apply them to a body with the help
 * of a Document. The tests separate three outcomes: a filled record, an optional field that falls
 * back to its default, and an error that gives the path to the offending value. Further cases
 * cover one-of-two requirements, mixed lists, repeated keys, very deep or large bodies and
 * stopping a list early.
 */
#include "wire/document.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zil::wire {
namespace {

struct Tag {
    int64_t ID = 0;
    std::string Name;
};

// The defaults double as the result for optional fields that are absent. The std::optional members
// can also tell an absent value from a zero.
struct Item {
    int64_t Number = 0;
    std::string Title;
    bool Draft = false;
    int Small = 0;
    double Score = 0;
    std::optional<int64_t> Votes;
    std::vector<std::string> Topics;
    std::vector<Tag> Tags;
    std::optional<Tag> Main;
    Tag Owner;
    std::string Branch;  // from "head": {"ref": ...}
    int64_t Length = 0;  // from "text" by conversion
    std::optional<int64_t> Parsed;
    bool IsLink = false;
    std::string State;
};

// A wire-side record: what only the last step needs stays out of the record of ours.
struct WireItem : Item {
    // Used by the final step of kItem, which appends it to State.
    std::string conclusion;
};

int64_t lengthOf(std::string_view s) {
    return static_cast<int64_t>(s.size());
}

// The check of the whole string comes first because std::stoll would stop at the first other
// character and read "4x" as 4. Returning nullopt leaves Parsed empty instead of failing the
// record.
std::optional<int64_t> digits(std::string_view s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::stoll(std::string(s));
}

// A required field fails the decoding when it is missing or of another type, while other fields
// then keep their defaults. This also holds inside the optional "main" and for elements of "tags":
// {"id": 1} is an error there.
constexpr auto kTag = record<Tag>(field<&Tag::ID>("id"), field<&Tag::Name>("name").required());
// Describes WireItem and not a type of its own, because within("head", kHead) lets the nested
// object fill the outer record: head.ref ends up in Branch.
constexpr auto kHead = record<WireItem>(field<&Item::Branch>("ref"));
constexpr auto kItem = record<WireItem>(field<&Item::Number>("number").required(),
                                        field<&Item::Title>("title").required(),
                                        field<&Item::Draft>("draft"),
                                        field<&Item::Small>("small"),
                                        field<&Item::Score>("score"),
                                        field<&Item::Votes>("votes"),
                                        field<&Item::Topics>("topics"),
                                        field<&Item::Tags>("tags", kTag),
                                        field<&Item::Main>("main", kTag),
                                        field<&Item::Owner>("owner", kTag),
                                        within("head", kHead),
                                        field<&Item::Length, lengthOf>("text"),
                                        field<&Item::Parsed, digits>("parsed"),
                                        present<&Item::IsLink>("link"),
                                        field<&Item::State>("state"),
                                        field<&WireItem::conclusion>("conclusion"))
                           .then([](WireItem& i) {
                               // Needs both State and conclusion in place, and an object may list
                               // them in either order, so this cannot be a conversion on one
                               // field. "done" and "ok" give "done/ok"; without a conclusion State
                               // stays as it is.
                               if (!i.conclusion.empty()) {
                                   i.State += "/" + i.conclusion;
                               }
                           });

// Takes the body by value, so callers can pass literals while DecodeObject gets a named string.
// The record can be returned after doc is gone because its members own their text.
Result<WireItem> decodeItem(std::string body) {
    Document doc;
    WireItem out;
    // An Error is true when something failed, the reverse of Result, which is true on success.
    if (auto err = DecodeObject(doc, body, kItem, out)) {
        return err;
    }
    return out;
}

TEST(WireRecord, FillsMembersNestedRecordsListsAndConversions) {
    // Keys may be escaped like any string (a quote inside one included).
    auto i = decodeItem(R"({"number": 7, "title": "T\u00e9", "draft": true, "sm\u0061ll": 3, "score": 1.5,
        "we\"ird": {"votes": 1}, "vo\u0074es": 9,
        "topics": ["a", 1, "b", null], "tags": [{"id": 1, "name": "bug"}, {"name": "ui", "extra": [1, {}]}],
        "main": {"name": "m"}, "owner": {"id": 5, "name": "o"}, "head": {"ref": "feature", "sha": "x"},
        "text": "four", "parsed": "42", "link": {"url": "u"}, "unknown": {"deep": [[[]]]},
        "state": "done", "conclusion": "ok"})");
    ASSERT_TRUE(i) << i.error().text();
    EXPECT_EQ(i->Number, 7);
    EXPECT_EQ(i->Title, "T\xc3\xa9");
    EXPECT_TRUE(i->Draft);
    EXPECT_EQ(i->Small, 3);
    EXPECT_EQ(i->Score, 1.5);
    // The "votes": 1 nested under an unknown key must not reach Votes; the 9 comes from the
    // top-level key spelled with an escape.
    EXPECT_EQ(i->Votes, 9);
    // Elements of another type are dropped from a list of strings one by one, whereas a wrong
    // element in a list of records fails the whole answer.
    EXPECT_EQ(i->Topics, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(i->Tags.size(), 2u);
    EXPECT_EQ(i->Tags[0].ID, 1);
    EXPECT_EQ(i->Tags[1].Name, "ui");
    ASSERT_TRUE(i->Main);
    EXPECT_EQ(i->Main->Name, "m");
    EXPECT_EQ(i->Owner.ID, 5);
    EXPECT_EQ(i->Branch, "feature");
    EXPECT_EQ(i->Length, 4);
    EXPECT_EQ(i->Parsed, 42);
    EXPECT_TRUE(i->IsLink);
    EXPECT_EQ(i->State, "done/ok");
}

TEST(WireRecord, OptionalFieldsOfAnotherTypeCountAsAbsent) {
    auto i = decodeItem(R"({"number": 1, "title": "t", "draft": "yes", "small": 99999999999, "score": "high",
        "votes": null, "topics": "a", "tags": null, "main": 3, "owner": [], "head": "x", "text": 5,
        "parsed": "4x", "link": null, "state": 1})");
    ASSERT_TRUE(i) << i.error().text();
    const WireItem zero;
    EXPECT_FALSE(i->Draft);
    // 99999999999 does not fit in a 32-bit int and counts as absent rather than being cut to its
    // low bits.
    EXPECT_EQ(i->Small, 0);
    EXPECT_EQ(i->Score, 0);
    EXPECT_FALSE(i->Votes);
    EXPECT_TRUE(i->Topics.empty());
    EXPECT_TRUE(i->Tags.empty());
    EXPECT_FALSE(i->Main);
    EXPECT_EQ(i->Owner.ID, 0);
    EXPECT_EQ(i->Branch, "");
    EXPECT_EQ(i->Length, 0);
    // The value is a string as expected, but digits() turns "4x" down.
    EXPECT_FALSE(i->Parsed);
    EXPECT_FALSE(i->IsLink);
    EXPECT_EQ(i->State, "");
}

TEST(WireRecord, MalformedDataNeverBecomesARecord) {
    struct Case {
        std::string body, want;
    };
    // The path in a message counts list positions from zero. "main": 3 counted as absent in the
    // test above; here main is an object whose required name has the wrong type, so the record
    // fails. 18446744073709551616 is 2^64, beyond int64_t. Broken UTF-8 is refused even under "x",
    // a key that no field reads.
    const Case cases[] = {
        {R"({"title": "t"})", R"(unexpected JSON in response: missing field "number")"},
        {R"({"number": "4", "title": "t"})", "unexpected JSON in response at number: expected an integer, found string"},
        {R"({"number": 18446744073709551616, "title": "t"})",
         "unexpected JSON in response at number: expected an integer, found number"},
        {R"({"number": 1.5, "title": "t"})", "unexpected JSON in response at number: expected an integer, found number"},
        {R"({"number": 1, "title": null})", "unexpected JSON in response at title: expected a string, found null"},
        {R"({"number": 1, "title": "t", "tags": [null]})",
         "unexpected JSON in response at tags[0]: expected an object, found null"},
        {R"({"number": 1, "title": "t", "tags": [{"id": 1}]})",
         R"(unexpected JSON in response at tags[0]: missing field "name")"},
        {R"({"number": 1, "title": "t", "main": {"name": 7}})",
         "unexpected JSON in response at main.name: expected a string, found number"},
        {"[1, 2]", "expected a JSON object in response"},
        {"null", "expected a JSON object in response"},
        {"", "expected a JSON object in response"},
        {"42", "expected a JSON object in response"},
        {R"({"number": 1, "title": )", "invalid JSON in response"},
        {R"({"number": 1, "title": "t")", "invalid JSON in response"},
        {R"({"number": 1, "title": "t"} {"x": 1})", "invalid JSON in response: content after the JSON value"},
        {"{\"number\": 1, \"title\": \"\xff\xfe\"}", "invalid JSON in response"},
        {"{\"number\": 1, \"title\": \"t\", \"x\": \"\xc3\"}", "invalid JSON in response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto i = decodeItem(c.body);
        ASSERT_FALSE(i);
        // rfind from position 0 finds the text at the very start or not at all, so this is a
        // prefix test and more detail may follow.
        EXPECT_EQ(i.error().text().rfind(c.want, 0), 0u) << i.error().text();
    }
}

// A record whose list holds objects or bare names, and which needs one of two fields.
struct Shelf {
    std::vector<Tag> Tags;
    std::string Slug, FullName;
};
// Handles a list element that is a bare string; ID keeps its default of 0.
void nameTag(Tag& t, std::string_view name) {
    t.Name = std::string(name);
}
// Returns the error text, or an empty view for an acceptable shelf. The views point at string
// literals, so they stay valid after the call.
std::string_view namelessShelf(const Shelf& s) {
    return s.Slug.empty() && s.FullName.empty() ? R"(missing field "slug" or "full_name")" : "";
}
// Unlike kTag this does not require a name, so {"id": 3} decodes to a Tag with an empty one.
constexpr auto kLooseTag = record<Tag>(field<&Tag::ID>("id"), field<&Tag::Name>("name"));
constexpr auto kShelf = record<Shelf>(recordsOrText<&Shelf::Tags, nameTag>("tags", kLooseTag),
                                      field<&Shelf::Slug>("slug"), field<&Shelf::FullName>("full_name"))
                            .unless(namelessShelf);

TEST(WireRecord, ListsOfObjectsOrNamesAndOneOfSeveralFields) {
    struct Case {
        std::string body;
        std::vector<std::string> tags;
        std::string err;  // empty: decodes
    };
    const Case cases[] = {
        {R"({"slug": "s", "tags": ["bug", {"id": 2, "name": "ui"}, {"id": 3}]})", {"bug", "ui", ""}, ""},
        {R"({"full_name": "o/s", "tags": []})", {}, ""},
        {R"({"slug": "s", "tags": [1]})",
         {},
         "unexpected JSON in response at tags[0]: expected an object or a string, found number"},
        {R"({"slug": "s", "tags": ["a", null]})",
         {},
         "unexpected JSON in response at tags[1]: expected an object or a string, found null"},
        {R"({"tags": ["a"]})", {}, R"(unexpected JSON in response: missing field "slug" or "full_name")"},
        {R"([{"slug": "s"}, {"slug": ""}])",
         {},
         R"(unexpected JSON in response at [1]: missing field "slug" or "full_name")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Document doc;
        std::string body = c.body;
        // The first character picks the entry point: arrays go through DecodeList, the rest
        // through DecodeObject. The unless() check is thus seen both with a list position, [1],
        // and without a path.
        std::vector<Shelf> got;
        Error err = body[0] == '[' ? DecodeList(doc, body, kShelf, "",
                                                [&](Shelf& s) {
                                                    got.push_back(s);
                                                    return true;
                                                })
                                   : [&] {
                                         Shelf s;
                                         Error e = DecodeObject(doc, body, kShelf, s);
                                         got.push_back(s);
                                         return e;
                                     }();
        if (!c.err.empty()) {
            EXPECT_EQ(err.text(), c.err);
            continue;
        }
        ASSERT_FALSE(err) << err.text();
        std::vector<std::string> names;
        for (const auto& t : got[0].Tags) {
            names.push_back(t.Name);
        }
        EXPECT_EQ(names, c.tags);
    }
}

TEST(WireRecord, RepeatedKeysLastOneWins) {
    // The later empty list replaces the earlier one instead of adding to it.
    auto i = decodeItem(R"({"number": 1, "title": "a", "number": 2, "title": "b", "tags": [{"name": "x"}], "tags": []})");
    ASSERT_TRUE(i) << i.error().text();
    EXPECT_EQ(i->Number, 2);
    EXPECT_EQ(i->Title, "b");
    EXPECT_TRUE(i->Tags.empty());
}

// Hostile answers end in an error (or a record) in bounded time and memory, never a crash.
TEST(WireRecord, HostileAnswersAreBounded) {
    {
        // Nesting in a field no record reads is skipped without descending into it.
        const std::string deep = std::string(100000, '[') + std::string(100000, ']');
        auto skipped = decodeItem(R"({"number": 1, "title": "t", "x": )" + deep + "}");
        ASSERT_TRUE(skipped) << skipped.error().text();
        // Here a field does read the value: kTag wants an object at tags[0] and finds an array, so
        // decoding ends without following the nesting.
        auto tags = decodeItem(R"({"number": 1, "title": "t", "tags": )" + deep + "}");
        ASSERT_FALSE(tags);
        EXPECT_EQ(tags.error().text(), "unexpected JSON in response at tags[0]: expected an object, found array");
        // Even a value that no field reads has to be closed; the final brace does not match the
        // open brackets.
        auto unclosed = decodeItem(R"({"number": 1, "title": "t", "x": )" + std::string(100000, '[') + "}");
        ASSERT_FALSE(unclosed);
        EXPECT_EQ(unclosed.error().text().rfind("invalid JSON in response", 0), 0u) << unclosed.error().text();
    }
    {
        // 100 << 20 is 104,857,600 bytes, above the default limit of a Document and below the 128
        // MiB given to roomy. The same string goes to both, so the refused call must leave it
        // intact.
        std::string big = R"({"number": 1, "title": ")" + std::string(100 << 20, 'x') + "\"}";
        Document doc;
        WireItem out;
        auto err = DecodeObject(doc, big, kItem, out);
        ASSERT_TRUE(err);
        EXPECT_EQ(err.text().rfind("response body too large", 0), 0u) << err.text();
        Document roomy(size_t{128} << 20);
        err = DecodeObject(roomy, big, kItem, out);
        ASSERT_FALSE(err) << err.text();
        EXPECT_EQ(out.Title.size(), size_t{100} << 20);
    }
}

TEST(WireRecord, NullOrAnEmptyBodyIsNoRecordWhereThatIsAllowed) {
    struct Case {
        std::string body;
        bool found;
        std::string err;
    };
    const Case cases[] = {
        {R"({"id": 4, "name": "x"})", true, ""},
        {"null", false, ""},
        {" \n", false, ""},
        {"[]", false, "expected a JSON object in response"},
        {R"({"id": 4})", false, R"(unexpected JSON in response: missing field "name")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Document doc;
        std::string body = c.body;
        Tag tag;
        // Starts as true, so the rows expecting false show that the call writes it. It is compared
        // after a successful decode and ignored after an error.
        bool found = true;
        auto err = DecodeObjectOrNull(doc, body, kTag, tag, &found);
        EXPECT_EQ(err ? err.text() : "", c.err);
        if (!err) {
            EXPECT_EQ(found, c.found);
        }
    }
}

TEST(WireList, DecodesEveryElementOrFailsNamingIt) {
    struct Case {
        std::string body, key, want;
        size_t count;
    };
    // An empty key means that the body itself is the array; otherwise the key names the member
    // holding it. The count is not looked at in error rows.
    const Case cases[] = {
        {R"([{"id": 1, "name": "a"}, {"name": "b"}])", "", "", 2},
        {R"([])", "", "", 0},
        {R"({"total": 2, "tags": [{"name": "a"}]})", "tags", "", 1},
        {R"([[], [1], "x", null, 42])", "", "unexpected JSON in response at [0]: expected an object, found array", 0},
        {R"([1, 2, 3])", "", "unexpected JSON in response at [0]: expected an object, found number", 0},
        {R"([{"name": "a"}, {"name": null}])", "", "unexpected JSON in response at [1].name: expected a string", 0},
        {R"({"message": "not a list"})", "", "expected a JSON array in response", 0},
        {"", "", "expected a JSON array in response", 0},
        {"null", "", "expected a JSON array in response", 0},
        {R"({"total": 0})", "tags", R"(expected an object with "tags" in response)", 0},
        {R"({"tags": null})", "tags", "expected a JSON array in response", 0},
        {R"([{"name": "a"}, {"name": "b"})", "", "invalid JSON in response", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Document doc;
        std::string body = c.body;
        std::vector<Tag> got;
        // The callback gets each decoded element by reference, may move from it, and returns true
        // to go on.
        auto err = DecodeList(doc, body, kTag, c.key, [&](Tag& t) {
            got.push_back(std::move(t));
            return true;
        });
        if (c.want.empty()) {
            ASSERT_FALSE(err) << err.text();
            EXPECT_EQ(got.size(), c.count);
        } else {
            ASSERT_TRUE(err);
            EXPECT_EQ(err.text().rfind(c.want, 0), 0u) << err.text();
        }
    }
}

TEST(WireList, StopsWhenTakeSaysSoAndReusesTheDocument) {
    Document doc;
    for (int round = 0; round < 3; ++round) {
        std::string body = R"([{"name": "a"}, {"name": "b"}, {"name": "c"}])";
        std::vector<std::string> names;
        auto err = DecodeList(doc, body, kTag, "", [&](Tag& t) {
            names.push_back(t.Name);
            // True after "a" and false after "b", so "c" is not handed over. Stopping early is no
            // error, and the same Document serves the next round with a new body.
            return names.size() < 2;
        });
        ASSERT_FALSE(err) << err.text();
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    }
}

}  // namespace
}  // namespace zil::wire
