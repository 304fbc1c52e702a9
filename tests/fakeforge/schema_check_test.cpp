/*
 * Feeds small API descriptions and hand-written answers to a SchemaCheck and compares the
 * violations it gathers with exact strings. A description is reduced, written to a temporary file
 * and loaded back from there, so the reduction and the file format are exercised along with the
 * check itself. Check leaves its findings in the object, so the tests call it first and then
 * flatten the records into lines of the form "operation status pointer: expected / found".
 * Findings of several calls pile up in one object, and the tests compare them in order.
 */
#include "fakeforge/schema_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zil::fakeforge {
namespace {

using nlohmann::json;

// A small description in each dialect, reduced and loaded as the forge does it.
std::unique_ptr<SchemaCheck> load(const json& description) {
    // The rfind call with position 0 is a prefix test. "/unserved" does not start with "/served",
    // so its operation is refused here, and the case that answers it with a number instead of a
    // string expects no violation.
    json reduced = SchemaCheck::Reduce(description, [](const std::string& method, const std::string& path) {
        return method == "GET" && path.rfind("/served", 0) == 0;
    });
    // The process id keeps test processes running side by side apart. Within one process the name
    // repeats, so two calls must not overlap.
    const auto file = std::filesystem::temp_directory_path() / ("zil-schema-" + std::to_string(::getpid()) + ".json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load opens it.
    std::ofstream(file) << reduced.dump();
    std::string err;
    auto check = SchemaCheck::Load(file.string(), err);
    std::filesystem::remove(file);
    // An ASSERT cannot be used in a function that returns a value, so a failed load returns a null
    // pointer and each caller asserts on it before use.
    EXPECT_TRUE(check) << err;
    return check;
}

// Keeps the order that Violations gives, so a change in that order fails the tests even when the
// findings are the same. The get calls throw if a member has another JSON type.
std::vector<std::string> violations(SchemaCheck& check) {
    std::vector<std::string> out;
    for (const auto& v : check.Violations()) {
        out.push_back(v["operation"].get<std::string>() + " " + std::to_string(v["status"].get<int>()) + " " +
                      v["pointer"].get<std::string>() + ": " + v["expected"].get<std::string>() + " / " +
                      v["found"].get<std::string>());
    }
    return out;
}

// Each construct serves a row of the test below: a response behind a $ref, an enum, a nullable
// member, a oneOf, an allOf that adds a required name, and a closed object that refuses extra
// members.
const json kOpenAPI = json::parse(R"({
  "openapi": "3.0.3",
  "paths": {
    "/served/{owner}/items": {"get": {"responses": {
      "200": {"content": {"application/json": {"schema": {"type": "array", "items": {"$ref": "#/components/schemas/item"}}}}},
      "404": {"$ref": "#/components/responses/not_found"}}}},
    "/served/{owner}/items/comments": {"get": {"responses": {
      "200": {"content": {"application/json": {"schema": {"type": "array", "items": {"type": "string"}}}}}}}},
    "/unserved": {"get": {"responses": {"200": {"content": {"application/json": {"schema": {"type": "string"}}}}}}}
  },
  "components": {
    "responses": {"not_found": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/error"}}}}},
    "schemas": {
      "error": {"type": "object", "required": ["message"], "properties": {"message": {"type": "string"}}},
      "label": {"type": "object", "properties": {"name": {"type": "string"}}},
      "item": {
        "type": "object", "required": ["id", "state"], "additionalProperties": false,
        "description": "prose that the reduction drops",
        "properties": {
          "id": {"type": "integer"},
          "state": {"type": "string", "enum": ["open", "closed"]},
          "closed_at": {"type": "string", "nullable": true},
          "labels": {"type": "array", "items": {"oneOf": [{"type": "string"}, {"$ref": "#/components/schemas/label"}]}},
          "owner": {"allOf": [{"$ref": "#/components/schemas/label"}, {"required": ["name"]}]}
        }
      }
    }
  }
})");

TEST(SchemaCheck, AnswersAreCheckedAgainstTheirOperationsSchema) {
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::vector<std::string> want;
    };
    // Ends in a space because the pointer follows directly. For a body that does not parse the
    // pointer is empty, which gives "200 : JSON / ...".
    const std::string op = "GET /served/{owner}/items 200 ";
    // An id of 2.0 passes as an integer while 1.5 is reported as a number. A missing member is
    // reported at the pointer it would have had, such as /0/id. Where one body has several faults,
    // the expected lines run in alphabetical order of the pointers, not in the order of the body:
    // closed_at, extra, id. Status 500 has neither an entry nor a default in the description, so
    // its body is accepted unchecked.
    const Case cases[] = {
        {"/served/alice/items",
         200,
         R"([{"id": 1, "state": "open", "closed_at": null, "labels": ["bug", {"name": "ui"}], "owner": {"name": "a"}},
             {"id": 2.0, "state": "closed"}])",
         {}},
        {"/served/alice/items", 200, R"([{"state": "open"}])", {op + "/0/id: a required member / none"}},
        {"/served/alice/items",
         200,
         R"([{"id": "7", "state": "merged"}])",
         {op + "/0/id: integer / string", op + "/0/state: one of [\"open\",\"closed\"] / \"merged\""}},
        {"/served/alice/items",
         200,
         R"([{"id": 1.5, "state": "open", "closed_at": 3, "extra": true}])",
         {op + "/0/closed_at: string / integer", op + "/0/extra: no such member / boolean",
          op + "/0/id: integer / number"}},
        {"/served/alice/items",
         200,
         R"([{"id": 1, "state": "open", "labels": [{"name": 5}, null]}])",
         {op + "/0/labels/0/name: string / integer", op + "/0/labels/1: oneOf of string or object / null"}},
        {"/served/alice/items",
         200,
         R"([{"id": 1, "state": "open", "owner": {}}])",
         {op + "/0/owner/name: a required member / none"}},
        // The operation with more literal segments wins; other statuses fall back to none.
        {"/served/alice/items/comments",
         200,
         R"(["a", 1])",
         {"GET /served/{owner}/items/comments 200 /1: string / integer"}},
        {"/served/alice/items",
         404,
         R"({"error": "x"})",
         {"GET /served/{owner}/items 404 /message: a required member / none"}},
        {"/served/alice/items", 500, R"({"anything": 1})", {}},
        {"/unserved", 200, R"(7)", {}},
        {"/served/alice/items", 200, "[1", {op + ": JSON / a body that does not parse"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        // A fresh checker for each row keeps the violations of one row out of the next.
        auto check = load(kOpenAPI);
        ASSERT_TRUE(check);
        check->Check("GET", c.path, c.status, c.body);
        EXPECT_EQ(violations(*check), c.want);
    }
}

// Three answers share one checker, so the expected list holds the findings of all of them. The
// null title passes because title is not required, while the null type is reported because type
// is.
TEST(SchemaCheck, SwaggerNullStandsForAnAbsentOptionalMember) {
    const json swagger = json::parse(R"({
      "swagger": "2.0",
      "paths": {"/served/{id}": {"get": {"responses": {
        "200": {"schema": {"$ref": "#/definitions/Snippet"}},
        "default": {"$ref": "#/responses/error"}}}}},
      "responses": {"error": {"schema": {"type": "object", "required": ["type"], "properties": {"type": {"type": "string"}}}}},
      "definitions": {"Snippet": {"type": "object", "required": ["type"],
        "properties": {"type": {"type": "string"}, "id": {"type": "integer"}, "title": {"type": "string"}}}}
    })");
    auto check = load(swagger);
    ASSERT_TRUE(check);
    check->Check("GET", "/served/1", 200, R"({"type": "snippet", "id": 3, "title": null})");
    // The trailing slash still leads to the /served/{id} operation.
    check->Check("GET", "/served/1/", 200, R"({"type": null, "id": "3"})");
    // No 401 is listed, so the "default" response supplies the schema, and the violation carries
    // the real status 401.
    check->Check("GET", "/served/1", 401, R"({"error": {"message": "x"}})");
    EXPECT_EQ(violations(*check), (std::vector<std::string>{"GET /served/{id} 200 /id: integer / string",
                                                            "GET /served/{id} 200 /type: string / null",
                                                            "GET /served/{id} 401 /type: a required member / none"}));
}

}  // namespace
}  // namespace zil::fakeforge
