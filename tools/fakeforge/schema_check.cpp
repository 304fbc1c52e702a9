/*
 * Checks answer bodies against an API description in two stages. Reduce cuts a full OpenAPI 3 or
 * Swagger 2 description down to the served operations, their response schemas and a table of the
 * schemas reached through "$ref"; Load reads that result back. Check then picks the operation by
 * method and path and the schema by status, and a Validator walks schema and body together,
 * collecting problems with their JSON pointers. Where the description gives no schema to compare
 * with, the answer passes. The violations are shared between threads under a mutex, while Check
 * only reads the operations and schemas.
 */
#include "schema_check.hpp"

#include <cmath>
#include <fstream>
#include <set>

namespace zil::fakeforge {
namespace {

using nlohmann::json;

// In lower case, as descriptions write them as keys; Reduce turns them into upper case for
// comparison with routes and requests.
constexpr const char* kMethods[] = {"get", "post", "put", "patch", "delete", "head"};
// Deeper schemas are not followed: a self-referencing schema ends with the data, this is a guard.
constexpr int kMaxDepth = 64;

// Expects a leading '/', which is skipped by starting at 1: "/a/b" gives {"a", "b"}, while "/" and
// "" give an empty list. Empty segments in the middle are kept, so "/a//b" has three.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> out;
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        out.push_back(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos) {
            break;
        }
        pos = slash + 1;
    }
    while (!out.empty() && out.back().empty()) {
        out.pop_back();  // "/snippets/" is the operation "/snippets"
    }
    return out;
}

// The braces must enclose the whole segment and hold at least one character. "{id}" is a
// parameter, but "{}" and "{id}.diff" are compared literally.
bool isParam(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// The schema without prose and examples: only what the check reads. Every $ref met goes to refs.
json strip(const json& schema, std::set<std::string>& refs) {
    // A schema may also be a plain true or false; it is kept as it is, and the Validator accepts
    // any value for it.
    if (!schema.is_object()) {
        return schema;
    }
    // Keywords not named below are dropped, so a check added to the Validator for another keyword
    // also needs that keyword kept here.
    json out = json::object();
    for (const auto& [key, value] : schema.items()) {
        if (key == "$ref" && value.is_string()) {
            // The reference is only recorded, not followed, so a schema that refers to itself does
            // not recurse here. Reduce fetches the targets afterwards.
            refs.insert(value.get<std::string>());
            out[key] = value;
        } else if (key == "type" || key == "nullable" || key == "x-nullable" || key == "required" || key == "enum") {
            out[key] = value;
        } else if (key == "items" || key == "additionalProperties") {
            out[key] = strip(value, refs);
        } else if (key == "properties" && value.is_object()) {
            // The keys here are member names, not keywords. Passing the whole map to strip would
            // lose a member called "description", so only the schema of each member is stripped.
            json props = json::object();
            for (const auto& [name, sub] : value.items()) {
                props[name] = strip(sub, refs);
            }
            out[key] = std::move(props);
        } else if ((key == "allOf" || key == "anyOf" || key == "oneOf") && value.is_array()) {
            json list = json::array();
            for (const auto& sub : value) {
                list.push_back(strip(sub, refs));
            }
            out[key] = std::move(list);
        }
    }
    return out;
}

// Finds the target of a local reference: "#/definitions/User" is looked up as the JSON pointer
// "/definitions/User". Other references, malformed pointers and missing targets give nullptr. The
// result points into description and is valid only as long as that is.
const json* resolve(const json& description, const std::string& ref) {
    if (ref.rfind("#/", 0) != 0) {
        return nullptr;
    }
    try {
        const json& target = description.at(json::json_pointer(ref.substr(1)));
        return &target;
    } catch (const json::exception&) {
        return nullptr;
    }
}

// The JSON schema of one response object (OpenAPI 3 content or Swagger 2 schema); null when none.
json responseSchema(const json& description, const json& response) {
    const json* r = &response;
    if (r->contains("$ref") && (*r)["$ref"].is_string()) {
        // One step is followed; a target that is itself a reference is not resolved further.
        r = resolve(description, (*r)["$ref"].get<std::string>());
        if (r == nullptr) {
            return nullptr;
        }
    }
    // Swagger 2 puts the schema directly in the response, while OpenAPI 3 puts it under a media
    // type.
    if (r->contains("schema")) {
        return (*r)["schema"];
    }
    if (r->contains("content") && (*r)["content"].is_object()) {
        const json& content = (*r)["content"];
        if (content.contains("application/json") && content["application/json"].contains("schema")) {
            return content["application/json"]["schema"];
        }
        // Without a usable application/json entry, the first media type with "json" in its name
        // and a schema is taken, such as "application/problem+json".
        for (const auto& [type, media] : content.items()) {
            if (type.find("json") != std::string::npos && media.contains("schema")) {
                return media["schema"];
            }
        }
    }
    return nullptr;
}

// Returns the type names JSON schemas use, so the result can be compared with "type" and shown in
// messages. Signed and unsigned integers are separate types in the library but one here.
std::string typeName(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::object:
            return "object";
        case json::value_t::array:
            return "array";
        case json::value_t::string:
            return "string";
        case json::value_t::boolean:
            return "boolean";
        case json::value_t::number_float:
            return "number";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer";
        default:
            return "other";
    }
}

bool typeMatches(const std::string& type, const json& v) {
    if (type == "integer") {
        // A number written as 5.0 is parsed as a float, yet counts as an integer because it has no
        // fraction; 5.5 does not.
        if (v.is_number_float()) {
            double d = v.get<double>();
            return std::isfinite(d) && std::floor(d) == d;
        }
        return v.is_number_integer();
    }
    if (type == "number") {
        // Integers are numbers too, so this cannot be left to the name comparison below, where 5
        // would be "integer" and fail.
        return v.is_number();
    }
    return typeName(v) == type;
}

// One mismatch: the JSON pointer to the place in the body ("" is the whole body), what the schema
// asks for there and what was found.
struct Problem {
    std::string pointer, expected, found;
};

// Escapes a member name for a JSON pointer: "a/b~c" becomes "a~1b~0c". Going character by
// character keeps the '~' of a replacement from being escaped again.
std::string escapePointer(const std::string& key) {
    std::string out;
    for (char c : key) {
        out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return out;
}

// Holds a reference to the schema table, which must outlive it. A null out turns its checks into
// plain yes-or-no tests that can stop at the first mismatch; otherwise they go on, to report as
// many problems as they can.
class Validator {
public:
    Validator(const json& schemas, bool nullOptional) : schemas_(schemas), nullOptional_(nullOptional) {}

    // True when value matches schema; the reasons it does not go to out when out is not null.
    bool check(const json& schema, const json& value, const std::string& ptr, std::vector<Problem>* out,
               int depth = 0) const {
        // Also ends reference cycles that do not descend into the data, such as a schema whose
        // allOf names itself: past the limit the value is accepted.
        if (!schema.is_object() || depth > kMaxDepth) {
            return true;
        }
        // The table is keyed by the complete reference text. Keywords beside "$ref" are ignored,
        // and a reference without an entry accepts any value.
        if (auto ref = schema.find("$ref"); ref != schema.end() && ref->is_string()) {
            auto target = schemas_.find(ref->get<std::string>());
            return target == schemas_.end() || check(*target, value, ptr, out, depth + 1);
        }
        auto fail = [&](std::string expected, std::string found) {
            if (out != nullptr) {
                out->push_back({ptr, std::move(expected), std::move(found)});
            }
            return false;
        };
        // Comes before the type and enum tests, since a nullable string schema still says "type":
        // "string" and would reject null.
        if (value.is_null() && nullable(schema)) {
            return true;
        }
        if (auto type = schema.find("type"); type != schema.end()) {
            std::vector<std::string> types;
            if (type->is_string()) {
                types.push_back(type->get<std::string>());
            } else if (type->is_array()) {
                for (const auto& t : *type) {
                    // An entry that is not a string becomes "", which matches no value, but still
                    // keeps the list from being empty.
                    types.push_back(t.is_string() ? t.get<std::string>() : "");
                }
            }
            // A "type" that is neither a string nor a list sets no limit, so the value passes.
            bool any = types.empty();
            std::string expected;
            for (const auto& t : types) {
                any = any || typeMatches(t, value);
                expected += (expected.empty() ? "" : " or ") + t;
            }
            if (!any) {
                // With the wrong type, the members and branches are not examined; their problems
                // would only repeat this one.
                return fail(expected, typeName(value));
            }
        }
        if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
            bool found = false;
            for (const auto& allowed : *e) {
                found = found || allowed == value;
            }
            if (!found) {
                return fail("one of " + e->dump(), value.dump());
            }
        }
        bool ok = true;
        if (value.is_object()) {
            ok = checkObject(schema, value, ptr, out, depth) && ok;
        }
        if (value.is_array()) {
            if (auto items = schema.find("items"); items != schema.end()) {
                for (size_t i = 0; i < value.size() && (ok || out != nullptr); ++i) {
                    // The check stands before "&& ok" so that it still runs after an earlier
                    // failure; the other way round, later elements would go unreported.
                    ok = check(*items, value[i], ptr + "/" + std::to_string(i), out, depth + 1) && ok;
                }
            }
        }
        if (auto all = schema.find("allOf"); all != schema.end() && all->is_array()) {
            for (const auto& sub : *all) {
                ok = check(sub, value, ptr, out, depth + 1) && ok;
            }
        }
        // oneOf is taken as anyOf: the descriptions have overlapping branches (an object schema
        // without required members matches many answers) that the forges' own answers match twice.
        for (const char* key : {"anyOf", "oneOf"}) {
            auto branches = schema.find(key);
            if (branches == schema.end() || !branches->is_array() || branches->empty()) {
                continue;
            }
            bool matched = false;
            for (const auto& sub : *branches) {
                // Branches are tried with a null out, because the problems of a rejected branch do
                // not matter when another one matches.
                matched = matched || check(sub, value, ptr, nullptr, depth + 1);
            }
            if (!matched) {
                ok = false;
                // Name the reasons of the branch of the answer's type that comes closest, or the
                // branches' types when none has the answer's type.
                std::vector<Problem> closest;
                std::string types;
                for (const auto& sub : *branches) {
                    std::string t = typeOf(sub, depth);
                    types += (types.empty() ? "" : " or ") + (t.empty() ? "any" : t);
                    // Branches of another type are left out of the comparison, while those without
                    // a known type stay in. For an object that lacks one member of the first
                    // object branch and three of the second, only the first branch's single
                    // problem is reported.
                    if (!t.empty() && !typeMatches(t, value)) {
                        continue;
                    }
                    std::vector<Problem> reasons;
                    check(sub, value, ptr, &reasons, depth + 1);
                    // On equal counts the earlier branch stays. No list of reasons should be empty
                    // here, as each branch has just failed.
                    if (closest.empty() || reasons.size() < closest.size()) {
                        closest = std::move(reasons);
                    }
                }
                // No branch was comparable, so the types are named instead, for instance "anyOf of
                // string or array" with "integer" found.
                if (closest.empty()) {
                    fail(std::string(key) + " of " + types, typeName(value));
                } else if (out != nullptr) {
                    out->insert(out->end(), closest.begin(), closest.end());
                }
            }
        }
        return ok;
    }

private:
    bool checkObject(const json& schema, const json& value, const std::string& ptr, std::vector<Problem>* out,
                     int depth) const {
        bool ok = true;
        const json empty = json::object();
        auto propsIt = schema.find("properties");
        // Binding to a named empty object lets the lookups below work without a test for missing
        // "properties"; empty has to live as long as props.
        const json& props = propsIt != schema.end() && propsIt->is_object() ? *propsIt : empty;
        std::set<std::string> required;
        if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
            for (const auto& name : *req) {
                if (!name.is_string()) {
                    continue;
                }
                required.insert(name.get<std::string>());
                // Only presence counts here; a required member that is null is judged by its own
                // schema in the loop below.
                if (!value.contains(name.get<std::string>())) {
                    ok = false;
                    if (out != nullptr) {
                        out->push_back(
                            {ptr + "/" + escapePointer(name.get<std::string>()), "a required member", "none"});
                    }
                }
            }
        }
        // Applies only to members that "properties" does not name. Absent or true allows them,
        // false reports each, and a schema is checked against their values.
        auto extra = schema.find("additionalProperties");
        for (const auto& [name, member] : value.items()) {
            const std::string memberPtr = ptr + "/" + escapePointer(name);
            if (auto p = props.find(name); p != props.end()) {
                // Swagger 2 cannot say "null": Go servers send null for unset optional members.
                if (member.is_null() && nullOptional_ && required.count(name) == 0) {
                    continue;
                }
                ok = check(*p, member, memberPtr, out, depth + 1) && ok;
            } else if (extra != schema.end()) {
                if (extra->is_boolean() && !extra->get<bool>()) {
                    ok = false;
                    if (out != nullptr) {
                        out->push_back({memberPtr, "no such member", typeName(member)});
                    }
                } else if (extra->is_object()) {
                    ok = check(*extra, member, memberPtr, out, depth + 1) && ok;
                }
            }
            if (!ok && out == nullptr) {
                return false;
            }
        }
        return ok;
    }

    // Null is allowed by a "nullable" or "x-nullable" flag, by "null" in a list of types, or by
    // null among the enum values. References and branches are not followed here, since check
    // reaches those by itself.
    bool nullable(const json& schema) const {
        auto flag = [&](const char* key) {
            auto it = schema.find(key);
            return it != schema.end() && it->is_boolean() && it->get<bool>();
        };
        if (flag("nullable") || flag("x-nullable")) {
            return true;
        }
        if (auto type = schema.find("type"); type != schema.end() && type->is_array()) {
            for (const auto& t : *type) {
                if (t == "null") {
                    return true;
                }
            }
        }
        if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
            for (const auto& allowed : *e) {
                if (allowed.is_null()) {
                    return true;
                }
            }
        }
        return false;
    }

    // The single type a schema names (following $ref), or "" when it names none or several.
    std::string typeOf(const json& schema, int depth) const {
        if (!schema.is_object() || depth > kMaxDepth) {
            return "";
        }
        if (auto ref = schema.find("$ref"); ref != schema.end() && ref->is_string()) {
            auto target = schemas_.find(ref->get<std::string>());
            return target == schemas_.end() ? "" : typeOf(*target, depth + 1);
        }
        auto type = schema.find("type");
        if (type != schema.end() && type->is_string()) {
            return type->get<std::string>();
        }
        // An allOf has the type of its first part that names one, which covers the common form of
        // a reference combined with further members.
        if (auto all = schema.find("allOf"); all != schema.end() && all->is_array()) {
            for (const auto& sub : *all) {
                if (std::string t = typeOf(sub, depth + 1); !t.empty()) {
                    return t;
                }
            }
        }
        return "";
    }

    // Keys are reference texts such as "#/components/schemas/User", and values are stripped
    // schemas.
    const json& schemas_;
    bool nullOptional_;
};

}  // namespace

// Asks served about each operation with upper-case methods and concrete paths, then gathers the
// schemas its responses need. References are collected in pending first and resolved at the end,
// so shared schemas are stored once.
nlohmann::json SchemaCheck::Reduce(const nlohmann::json& description,
                                   const std::function<bool(const std::string&, const std::string&)>& served) {
    json operations = json::array();
    std::set<std::string> pending;
    const json paths = description.value("paths", json::object());
    for (const auto& [path, item] : paths.items()) {
        // Looks up the known methods instead of walking the item, which may also hold keys such as
        // "parameters".
        for (const char* method : kMethods) {
            if (!item.contains(method)) {
                continue;
            }
            std::string upper = method;
            for (char& c : upper) {
                c = static_cast<char>(c - 'a' + 'A');
            }
            bool isServed = false;
            // Route patterns may accept only digits or only letters for a parameter, so both are
            // tried: "/users/{id}" is asked for as "/users/1" and, if that is not served, as
            // "/users/a".
            for (const char* sample : {"1", "a"}) {
                std::string concrete;
                for (const auto& segment : splitPath(path)) {
                    concrete += "/" + (isParam(segment) ? std::string(sample) : segment);
                }
                isServed = isServed || served(upper, concrete.empty() ? "/" : concrete);
            }
            if (!isServed) {
                continue;
            }
            json responses = json::object();
            const json described = item[method].value("responses", json::object());
            for (const auto& [status, response] : described.items()) {
                json schema = responseSchema(description, response);
                // A response without a schema gets no entry, so for that status Check goes on to
                // the range and "default" keys.
                if (!schema.is_null()) {
                    responses[status] = strip(schema, pending);
                }
            }
            operations.push_back(json{{"method", upper}, {"path", path}, {"responses", std::move(responses)}});
        }
    }
    json schemas = json::object();
    // Each round adds the schemas the previous one referred to; a description has finitely many.
    while (!pending.empty()) {
        std::set<std::string> next;
        for (const auto& ref : pending) {
            if (schemas.contains(ref)) {
                continue;
            }
            const json* target = resolve(description, ref);
            // An unresolvable reference is stored as {}, which accepts anything and also keeps the
            // reference from being taken up again.
            schemas[ref] = target == nullptr ? json::object() : strip(*target, next);
        }
        pending.clear();
        for (const auto& ref : next) {
            if (!schemas.contains(ref)) {
                pending.insert(ref);
            }
        }
    }
    // Load compares only with "swagger2", the format in which optional members may be null without
    // saying so.
    return json{{"format", description.contains("swagger") ? "swagger2" : "openapi3"},
                {"operations", std::move(operations)},
                {"schemas", std::move(schemas)}};
}

// Returns null with the reason in err when the file cannot be read or lacks the two main keys; err
// is left alone on success.
std::unique_ptr<SchemaCheck> SchemaCheck::Load(const std::string& file, std::string& err) {
    std::ifstream in(file);
    if (!in) {
        err = "cannot read " + file;
        return nullptr;
    }
    json reduced = json::parse(in, nullptr, false);
    if (reduced.is_discarded() || !reduced.is_object() || !reduced.contains("operations") ||
        !reduced.contains("schemas")) {
        err = file + ": not a reduced API description";
        return nullptr;
    }
    std::unique_ptr<SchemaCheck> check(new SchemaCheck());
    check->nullOptional_ = reduced.value("format", "") == "swagger2";
    check->schemas_ = std::move(reduced["schemas"]);
    for (auto& op : reduced["operations"]) {
        Operation o;
        o.method = op.value("method", "");
        o.path = op.value("path", "");
        o.segments = splitPath(o.path);
        for (const auto& s : o.segments) {
            // The number of fixed segments ranks operations in find:
            // "/repos/{owner}/{repo}/issues" has 2.
            o.literals += isParam(s) ? 0 : 1;
        }
        o.responses = std::move(op["responses"]);
        check->operations_.push_back(std::move(o));
    }
    return check;
}

// Among the operations that fit, the one with the most literal segments wins, so "/user/repos" is
// preferred to "/user/{name}". On a tie the first one stays. Nothing is decoded here, so an
// escaped slash remains inside its segment.
const SchemaCheck::Operation* SchemaCheck::find(const std::string& method, const std::string& path) const {
    const std::vector<std::string> segments = splitPath(path);
    const Operation* best = nullptr;
    for (const auto& op : operations_) {
        if (op.method != method || op.segments.size() != segments.size() || (best && best->literals >= op.literals)) {
            continue;
        }
        bool match = true;
        for (size_t i = 0; i < segments.size() && match; ++i) {
            // A parameter accepts any segment except an empty one; other segments must be equal,
            // including their case.
            match = isParam(op.segments[i]) ? !segments[i].empty() : op.segments[i] == segments[i];
        }
        if (match) {
            best = &op;
        }
    }
    return best;
}

// Records the mismatches of one answer. Answers of unknown operations, empty bodies and statuses
// without a schema are passed over silently.
void SchemaCheck::Check(const std::string& method, const std::string& path, int status, const std::string& body) {
    const Operation* op = find(method, path);
    if (op == nullptr || body.empty()) {
        return;
    }
    const std::string code = std::to_string(status);
    const json* schema = nullptr;
    // From the most exact to the most general: 404 tries "404", "4XX", "4xx" and then "default".
    // The first key present decides.
    for (const std::string& key : {code, code.substr(0, 1) + "XX", code.substr(0, 1) + "xx", std::string("default")}) {
        if (auto it = op->responses.find(key); it != op->responses.end()) {
            schema = &*it;
            break;
        }
    }
    if (schema == nullptr) {
        return;
    }
    const std::string operation = op->method + " " + op->path;
    json value = json::parse(body, nullptr, false);
    std::vector<Problem> problems;
    if (value.is_discarded()) {
        problems.push_back({"", "JSON", "a body that does not parse"});
    } else {
        Validator(schemas_, nullOptional_).check(*schema, value, "", &problems);
    }
    // Taken only after parsing and validation, so concurrent requests wait for each other just
    // while adding their results.
    std::lock_guard lock(mu_);
    for (auto& p : problems) {
        // Once the limit is reached further violations are dropped, so the earliest ones are kept
        // and the list cannot grow without end.
        if (violations_.size() >= kMaxViolations) {
            break;
        }
        violations_.push_back(json{{"operation", operation},
                                   {"status", status},
                                   {"pointer", p.pointer},
                                   {"expected", p.expected},
                                   {"found", p.found}});
    }
}

nlohmann::json SchemaCheck::Violations() const {
    // The copy to return is made while the lock is held, so the caller can use it while other
    // threads keep adding.
    std::lock_guard lock(mu_);
    return violations_;
}

}  // namespace zil::fakeforge
