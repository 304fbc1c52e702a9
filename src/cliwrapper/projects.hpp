#pragma once

// What gh prints for GitHub projects (`gh project ... --format json`), decoded straight from the
// text without a document tree. Texts that are not JSON strings stay empty; numbers may be
// written as integers or with a fraction.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/result.hpp"

namespace zil::cliwrapper {

struct GHProject {
    std::string ID;
    int64_t Number = 0;
    std::string Title;
    std::string URL;
};

// One project item, its values already chosen between the item and its "content": the first
// candidate that is not blank, kept untrimmed.
struct GHProjectItem {
    std::string ID;
    std::string Title;   // item "title", else content "title"
    std::string URL;     // item "url", else content "url"
    std::string Status;  // "status" as text, else "status"."name"
    std::string Type;    // item "type", else content "type"
    int64_t Number = 0;  // content "number"
};

struct GHProjectFieldOption {
    std::string ID;
    std::string Name;
};

struct GHProjectField {
    std::string ID;
    std::string Name;
    std::vector<GHProjectFieldOption> Options;  // entries that are not objects are left out
};

// How strictly a listing is read.
enum class GHListShape {
    // A JSON array of objects, or an object holding one under the listing's key ("projects",
    // "items", "fields"), as newer gh prints them; anything else is an error.
    Array,
    // An array, an object holding the array under the listing's key ("items", "fields"), or (for
    // items only) one object standing for one item; entries that are not objects are skipped.
    Tolerant,
};

// Errors name the answer only ("invalid JSON in response: ...", "expected a JSON array in
// response"); a Tolerant listing of another shape fails with an UnexpectedShapeError.
class UnexpectedShapeError final : public ErrorBase {
public:
    std::string text() const override { return "unexpected shape"; }
};

Result<std::vector<GHProject>> ParseGHProjects(std::string output);
Result<GHProject> ParseGHProject(std::string output);
Result<std::vector<GHProjectItem>> ParseGHProjectItems(std::string output, GHListShape shape);
Result<std::vector<GHProjectField>> ParseGHProjectFields(std::string output, GHListShape shape);

// The first field named "Status" (any letter case), and in it the first option named status (any
// letter case). nullptr when there is none.
const GHProjectField* FindStatusField(const std::vector<GHProjectField>& fields);
const GHProjectFieldOption* FindOption(const GHProjectField& field, std::string_view name);

// Whether a and b are equal ignoring ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace zil::cliwrapper
