// Decoding what gh prints for GitHub projects: the strict listings of the board service and the
// tolerant ones of the project commands.
#include "cliwrapper/projects.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zil::cliwrapper {
namespace {

// A value comes from the item itself if it is text that is not blank, and otherwise from its
// content object. I1 has a blank title, an empty url and a null type, so these three come from
// content.
TEST(GHProjects, ItemsTakeTheFirstNonBlankValue) {
    auto items = ParseGHProjectItems(R"([
        {"id":"I1","title":"  ","url":"","type":null,"status":{"name":"Todo"},
         "content":{"title":"From content","url":"https://h/o/r/issues/4","type":"Issue","number":4.0}},
        {"id":"I2","title":" Own ","status":" ","content":{"title":"Other","number":7}},
        {"id":9,"status":"Doing","content":"not an object","title":"Draft"}])",
                                     GHListShape::Array);
    ASSERT_TRUE(items) << items.error().text();
    ASSERT_EQ(items->size(), 3u);
    const auto& a = (*items)[0];
    EXPECT_EQ(a.ID, "I1");
    EXPECT_EQ(a.Title, "From content");
    EXPECT_EQ(a.URL, "https://h/o/r/issues/4");
    EXPECT_EQ(a.Type, "Issue");
    EXPECT_EQ(a.Status, "Todo");
    // The JSON has 4.0, and a whole number written with a fraction still decodes to 4.
    EXPECT_EQ(a.Number, 4);
    const auto& b = (*items)[1];
    EXPECT_EQ(b.Title, " Own ");  // kept untrimmed
    EXPECT_EQ(b.Status, "");      // a blank text, and no object to fall back on
    EXPECT_EQ(b.Number, 7);
    const auto& c = (*items)[2];
    EXPECT_EQ(c.ID, "");  // not text
    EXPECT_EQ(c.Status, "Doing");
    EXPECT_EQ(c.Title, "Draft");
}

// Array is strict: one element that is not an object fails the whole listing. Tolerant drops such
// elements and also accepts a lone object as a listing of one.
TEST(GHProjects, ListingShapes) {
    // shapeError tells JSON of the wrong kind from text that does not parse, and it is read only
    // where items is -1.
    struct Case {
        std::string output;
        GHListShape shape;
        int items;  // -1: an error
        bool shapeError = false;
    };
    // An object around the list is accepted under "items" but not under "fields". In the tolerant
    // form "[{" is a parse error while "42" and empty output are shape errors, and an "items" that
    // is not a list leaves the object itself as the one item.
    const std::vector<Case> cases = {
        {"[]", GHListShape::Array, 0},
        {R"([{"id":"a"},{"id":"b"}])", GHListShape::Array, 2},
        {R"([{"id":"a"},7])", GHListShape::Array, -1},
        {R"({"items":[{"id":"a"}],"totalCount":1})", GHListShape::Array, 1},
        {R"({"items":[{"id":"a"},7]})", GHListShape::Array, -1},
        {R"({"fields":[{"id":"a"}]})", GHListShape::Array, -1},
        {R"({"id":"a"})", GHListShape::Array, -1},
        {"", GHListShape::Array, -1},
        {"no json here", GHListShape::Array, -1},
        {R"([{"id":"a"},7,"x"])", GHListShape::Tolerant, 1},
        {R"({"items":[{"id":"a"},{"id":"b"}],"totalCount":2})", GHListShape::Tolerant, 2},
        {R"({"id":"only","items":"none"})", GHListShape::Tolerant, 1},
        {"42", GHListShape::Tolerant, -1, true},
        {"", GHListShape::Tolerant, -1, true},
        {"[{", GHListShape::Tolerant, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        auto items = ParseGHProjectItems(c.output, c.shape);
        if (c.items < 0) {
            ASSERT_FALSE(items);
            // Compares in both directions, so a shape error that was not expected fails as well as
            // a missing one.
            EXPECT_EQ(Is<UnexpectedShapeError>(items.error()), c.shapeError) << items.error().text();
        } else {
            ASSERT_TRUE(items) << items.error().text();
            EXPECT_EQ(items->size(), static_cast<size_t>(c.items));
        }
    }
    // Projects have a wrapper key of their own, "projects", and the total beside it is ignored.
    auto projects = ParseGHProjects(R"({"projects":[{"number":3,"title":"Roadmap"}],"totalCount":1})");
    ASSERT_TRUE(projects) << projects.error().text();
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ(projects->front().Number, 3);
    // Fields are never one object on their own.
    auto fields = ParseGHProjectFields(R"({"id":"F","name":"Status"})", GHListShape::Tolerant);
    ASSERT_FALSE(fields);
    EXPECT_TRUE(Is<UnexpectedShapeError>(fields.error()));
}

// The field name is matched without regard to case and the first match wins, so "STATUS" (F1) is
// chosen ahead of the exact "Status" (F2).
TEST(GHProjects, StatusFieldAndOption) {
    auto fields = ParseGHProjectFields(R"([{"id":"F0","name":"Title"},
        {"id":"F1","name":"STATUS","options":[{"id":"O1","name":"Todo"},null,{"id":"O2","name":"In Progress"}]},
        {"id":"F2","name":"Status","options":[{"id":"O3","name":"Done"}]}])",
                                       GHListShape::Array);
    ASSERT_TRUE(fields) << fields.error().text();
    const auto* status = FindStatusField(*fields);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->ID, "F1");
    // The null between the two options is skipped and does not fail the field.
    ASSERT_EQ(status->Options.size(), 2u);
    ASSERT_NE(FindOption(*status, "in progress"), nullptr);
    EXPECT_EQ(FindOption(*status, "in progress")->ID, "O2");
    // "Done" belongs to F2 alone, so finding it would mean that options of different fields had
    // been mixed.
    EXPECT_EQ(FindOption(*status, "Done"), nullptr);
    EXPECT_EQ(FindStatusField({}), nullptr);

    auto projects = ParseGHProjects(R"([{"id":"P","number":3.0,"title":"Roadmap","url":5}])");
    ASSERT_TRUE(projects) << projects.error().text();
    EXPECT_EQ((*projects)[0].Number, 3);
    // A url that is a number counts as absent and leaves the project usable.
    EXPECT_EQ((*projects)[0].URL, "");
    // The single-project parser needs an object, so even an empty array is an error.
    EXPECT_FALSE(ParseGHProject("[]"));
}

}  // namespace
}  // namespace zil::cliwrapper
