#pragma once

// Checks the sandbox's answers against a forge's published API description, so that a dialect
// cannot invent shapes the forge does not send.
//
// The descriptions are large (GitHub's is 13 MB), so they are reduced once at build time
// (`fakeforge --kind K --reduce-description FULL OUT`) to the operations the dialect serves and
// the schemas those reach, without prose or examples; a forge started with `--validate OUT` reads
// only that. The check understands what the three descriptions use: type (with OpenAPI's
// `nullable`, Swagger's `x-nullable` and type lists), required, properties, additionalProperties,
// items, enum, allOf/anyOf/oneOf and $ref.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zil::fakeforge {

class SchemaCheck {
public:
    // Reduces a full description (OpenAPI 3 or Swagger 2) to the operations for which
    // served(method, path) is true, path being the operation's template with every parameter
    // replaced by a sample segment ("1", then "a").
    static nlohmann::json Reduce(const nlohmann::json& description,
                                 const std::function<bool(const std::string& method, const std::string& path)>& served);

    // Reads a reduced description; nullptr with err set when the file is unreadable or not one.
    static std::unique_ptr<SchemaCheck> Load(const std::string& file, std::string& err);

    // Checks one answer: body (JSON) against the response schema of the operation that method and
    // path (the API path, layout prefix removed) belong to, for status (or "2XX", or "default").
    // Answers without a matching operation or schema are not checked.
    void Check(const std::string& method, const std::string& path, int status, const std::string& body);

    // The violations seen so far (at most kMaxViolations): operation, status, JSON pointer, what
    // the description expects and what the answer has.
    nlohmann::json Violations() const;

    static constexpr size_t kMaxViolations = 200;

private:
    struct Operation {
        std::string method;
        std::string path;                   // the template, for messages
        std::vector<std::string> segments;  // "{...}" stands for any one segment
        size_t literals = 0;
        nlohmann::json responses;  // status -> schema
    };

    SchemaCheck() = default;
    const Operation* find(const std::string& method, const std::string& path) const;

    std::vector<Operation> operations_;
    nlohmann::json schemas_;  // "$ref" text -> schema
    bool nullOptional_ = false;
    mutable std::mutex mu_;
    nlohmann::json violations_ = nlohmann::json::array();
};

}  // namespace zil::fakeforge
