#pragma once

// The forge-independent part of the sandbox forge: routing, token checks, the request log, fault
// injection and the response headers every answer carries. A forge kind (github.cpp, gitlab.cpp)
// registers its routes on a Router over the shared world (world.hpp).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace zil::fakeforge {

class SchemaCheck;

// The bytes of a standard Base64 text (decoding stops at the first character outside the alphabet).
std::string base64Decode(const std::string& in);

using Json = nlohmann::ordered_json;

// One API call after the layout prefix (/api/v3, /api/uploads, /uploads) has been taken off.
struct Call {
    std::string method;
    std::string path;      // e.g. "/repos/alice/looking-glass/issues"
    std::string rawQuery;  // as sent, without '?'
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string login;       // the authenticated user; "" for anonymous calls (token from Authorization
                             // "token X", "Bearer X", Basic with the token as password, or PRIVATE-TOKEN)
    std::string apiBase;     // "https://127.0.0.1:<port>" or "https://127.0.0.1:<port>/api/v3"
    std::string webBase;     // "https://127.0.0.1:<port>"
    std::string uploadBase;  // "https://127.0.0.1:<port>/uploads" or ".../api/uploads"
    std::string downloadBase;  // "https://localhost:<port>/downloads": another host name, no auth
    std::smatch match;         // the route's captures
    std::string matchedPath;   // the string match refers to

    // The last value of the query parameter, or def.
    std::string param(const std::string& name, const std::string& def = "") const;
    std::string header(const std::string& lowerName) const;
    // The capture group i of the route's pattern.
    std::string arg(size_t i) const { return match[i].str(); }
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;

    static Reply JSON(const Json& value, int status = 200);
    static Reply Text(std::string text, std::string contentType, int status = 200);
    static Reply Empty(int status = 204);
    static Reply Redirect(const std::string& location);
};

using Handler = std::function<Reply(Call&)>;

struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    bool anonymous = false;  // served without any token check (downloads)
    bool kept = false;       // a 200 answer is kept until the state changes (list pages)
    std::string source;      // the pattern as written
};

class Router {
public:
    // pattern is matched against the whole path.
    void Add(std::string method, const std::string& pattern, Handler handler, bool anonymous = false);
    // A GET list route whose pages are rendered once and served again until a write (any routed
    // call other than GET) changes the state: clients are measured against it, not the forge.
    void AddKept(const std::string& pattern, Handler handler);
    const std::vector<Route>& routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

// A fault applied to the next `count` API calls whose path starts with pathPrefix.
struct Fault {
    int status = 0;         // 0: answer normally after the delay
    int64_t delayMs = 0;
    int count = 1;
    std::string pathPrefix;
    std::string message;    // body message; empty: the status's reason phrase
    std::string method;     // only calls of this method ("GET", "POST", ...); empty: any
    // Extra headers of the answer (a faulted one or the normal one), e.g. Retry-After.
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the answer's next-page address (Link header, a body's "next") names this origin
    // ("https://localhost:<port>") instead of the forge's own.
    std::string nextOrigin;
    // When >= 0, the connection closes after this many bytes of the (normal) answer's body.
    int64_t cutAfterBytes = -1;
    // When > 0, the Content-Length announced for a cut answer instead of its body's size.
    int64_t claimedLength = 0;
};

struct ForgeOptions {
    std::map<std::string, std::string> tokens;  // token -> login
    // login -> password: Basic authentication with a user's own password (Gitea, Forgejo).
    std::map<std::string, std::string> passwords;
    std::string logFile;                        // JSON lines; empty: none
    // The forge's error body for a status and message (GitHub: {"message":...,"documentation_url":...}).
    std::function<Json(int status, const std::string& message)> errorBody;
    // Headers for every answer to a call of login ("" anonymous), e.g. rate-limit counters.
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string& login)> commonHeaders;
    // Layout prefixes taken off before routing, longest first, with the base they stand for.
    std::vector<std::string> apiPrefixes{"/api/v3"};
    std::vector<std::string> uploadPrefixes{"/api/uploads", "/uploads"};
    // Route on the path as sent (percent-escapes kept), for forges that address records by escaped
    // paths such as GitLab's "projects/group%2Fproject".
    bool rawPaths = false;
    // When set, every JSON answer is checked against the forge's API description; the violations
    // are served at GET /_fakeforge/violations.
    std::shared_ptr<SchemaCheck> schemaCheck;
};

// The request router plus the control endpoints under /_fakeforge/. Thread-safe: handlers run one
// at a time under the forge's lock.
class Forge {
public:
    Forge(Router router, ForgeOptions options);

    // Serves one httplib request (installed as the catch-all handler for every method).
    void Serve(const httplib::Request& req, httplib::Response& res, int port);
    // Wakes calls delayed by a fault; later delays return at once.
    void Shutdown();

private:
    // A rendered answer of a kept route; gzip is made on the first request that accepts it.
    struct KeptReply {
        Reply reply;
        std::string gzip;
    };

    void serveControl(const httplib::Request& req, httplib::Response& res);
    std::optional<Fault> takeFault(const std::string& method, const std::string& path);
    void record(Json entry);

    Router router_;
    ForgeOptions options_;
    std::mutex mu_;  // state of the forge kind: one handler at a time
    std::unordered_map<std::string, KeptReply> kept_;  // by method, target, credentials and Accept; under mu_
    std::mutex logMu_;
    Json log_ = Json::array();
    int64_t seq_ = 0;
    std::vector<Fault> faults_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

}  // namespace zil::fakeforge
