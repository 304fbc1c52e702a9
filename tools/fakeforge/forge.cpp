/*
 * Turns each HTTP request into a call on one fake forge and logs what was asked and answered.
 * Serve strips the dialect's path prefix, reads the query, body and credentials, takes a planted
 * fault, then answers from a kept reply, the fault, an error or the first matching route's
 * handler. Last it applies the fault's changes to the answer and records the entry. Two mutexes
 * split the shared state: mu_ covers the handlers and the kept answers, logMu_ the log, the faults
 * and the stop flag. Control requests under /_fakeforge/ plant faults and read the log without
 * passing through any of this.
 */
#include "forge.hpp"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>

#include "schema_check.hpp"

namespace zil::fakeforge {
namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Returns -1 for anything but a hex digit, so callers must test for >= 0 before doing arithmetic
// with the result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes '+' and %XX escapes: "a%2Fb+c" becomes "a/b c". A '%' without two hex digits after it is
// kept as it stands, so "50%" and "%zz" come through unchanged.
std::string decodeQueryPart(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits the query before decoding, so an escaped %26 or %3D stays part of its name or value.
// Order and repeated names are kept, empty parts are skipped and a name without '=' gets an empty
// value: "a=1&&b" gives (a, 1) and (b, "").
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& raw) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    // After a trailing '&' pos equals the size; substr then yields an empty part and the loop ends
    // at the missing next '&'.
    while (pos <= raw.size() && !raw.empty()) {
        size_t amp = raw.find('&', pos);
        std::string part = raw.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (!part.empty()) {
            // Only the first '=' separates, so "q=a=b" has the value "a=b".
            size_t eq = part.find('=');
            if (eq == std::string::npos) {
                out.emplace_back(decodeQueryPart(part), "");
            } else {
                out.emplace_back(decodeQueryPart(part.substr(0, eq)), decodeQueryPart(part.substr(eq + 1)));
            }
        }
        if (amp == std::string::npos) {
            break;
        }
        pos = amp + 1;
    }
    return out;
}


std::string nowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // UTC, as the literal Z in the format promises; gmtime_r fills the caller's tm, so parallel
    // requests share no static buffer.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string reasonPhrase(int status) {
    static const std::map<int, std::string> phrases = {
        {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
        {409, "Conflict"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}};
    auto it = phrases.find(status);
    return it == phrases.end() ? "Server Error" : it->second;
}

// Header values that carry secrets are logged as "***".
bool secretHeader(const std::string& lowerName) {
    // Exact comparisons, so the name must already be in lower case, as Serve passes it.
    return lowerName == "authorization" || lowerName == "proxy-authorization" || lowerName == "cookie" ||
           lowerName == "private-token";
}

// body with the values of password fields (a push mirror's remote_password) shown as "***" when
// set, so that the request log holds no secret of a request body.
std::string maskedBody(const std::string& body) {
    // A cheap test that spares most bodies the parsing and leaves them in the log byte for byte.
    if (body.find("password") == std::string::npos) {
        return body;
    }
    // With exceptions off, text that is not JSON gives a discarded value, which is not an object
    // and so returns the body as it came.
    Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) {
        return body;
    }
    for (const char* key : {"password", "remote_password"}) {
        if (auto it = j.find(key); it != j.end() && it->is_string() && !it->get<std::string>().empty()) {
            *it = "***";
        }
    }
    // The text is written anew from the parsed value, so a masked body loses its original spacing.
    return j.dump();
}

// The gzip member of data (RFC 1952), as a forge sends it for Accept-Encoding: gzip.
std::string gzip(const std::string& data) {
    z_stream zs{};
    // Window bits of 15 are the largest window; adding 16 makes zlib write a gzip header and
    // trailer instead of its own.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    // deflateBound is an upper limit for the compressed size, so one deflate call with Z_FINISH
    // can complete the stream; the string is cut to the real length afterwards.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // An empty string stands for failure, and Serve then sends the body uncompressed.
    return rc == Z_STREAM_END ? out : std::string();
}

bool acceptsGzip(const std::string& acceptEncoding) {
    return lower(acceptEncoding).find("gzip") != std::string::npos;
}

// Kept answers are dropped all at once past this many, so a crawl cannot grow the forge without end.
constexpr size_t kMaxKept = 4096;
// Bodies shorter than this go out as they are.
constexpr size_t kMinGzip = 1024;

}  // namespace

// Gathers six bits a character and emits a byte whenever eight are ready; bits is the number held
// beyond a full byte, negative while one is incomplete. For "TWFu", T (19) leaves bits at -2, W
// (22) makes val 1238 and bits 4, and 1238 >> 4 is 77, 'M'; the whole gives "Man".
std::string base64Decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0;
    int bits = -8;
    for (char c : in) {
        size_t p = chars.find(c);
        // Padding '=' or any other character outside the alphabet ends the decoding, and what was
        // decoded so far is returned.
        if (p == std::string::npos) {
            break;
        }
        val = (val << 6) + static_cast<int>(p);
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// The loop runs on after a match, so the last of repeated parameters wins: "page=1&page=2" gives
// "2". A parameter present but empty gives "", not def.
std::string Call::param(const std::string& name, const std::string& def) const {
    std::string value = def;
    for (const auto& [k, v] : query) {
        if (k == name) {
            value = v;
        }
    }
    return value;
}

// Serve stores the names in lower case, so a name with capitals finds nothing. An absent header
// and an empty one look the same to the caller.
std::string Call::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
}

Reply Reply::JSON(const Json& value, int status) {
    Reply r;
    r.status = status;
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw.
    r.body = value.dump(2, ' ', false, Json::error_handler_t::replace);
    return r;
}

Reply Reply::Text(std::string text, std::string contentType, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(text);
    r.contentType = std::move(contentType);
    return r;
}

Reply Reply::Empty(int status) {
    Reply r;
    r.status = status;
    // An empty content type is the sign by which Serve sets no body at all.
    r.contentType.clear();
    return r;
}

Reply Reply::Redirect(const std::string& location) {
    Reply r;
    r.status = 302;
    r.contentType.clear();
    r.headers.emplace_back("Location", location);
    return r;
}

// Routes are tried in the order they were added and the first match wins, so a narrow pattern must
// come before a broader one that also covers it. The whole path has to match. A malformed pattern
// throws std::regex_error here, at setup.
void Router::Add(std::string method, const std::string& pattern, Handler handler, bool anonymous) {
    routes_.push_back(Route{std::move(method), std::regex(pattern), std::move(handler), anonymous, false, pattern});
}

// A kept route is GET only and needs valid credentials if any are sent. Its 200 answers are reused
// until a routed write clears them, so the handler must depend on nothing that changes without
// such a write.
void Router::AddKept(const std::string& pattern, Handler handler) {
    routes_.push_back(Route{"GET", std::regex(pattern), std::move(handler), false, true, pattern});
}

Forge::Forge(Router router, ForgeOptions options) : router_(std::move(router)), options_(std::move(options)) {
    if (!options_.logFile.empty()) {
        // Opening with trunc empties the log of an earlier run; record only appends.
        std::ofstream(options_.logFile, std::ios::trunc);
    }
}

void Forge::Shutdown() {
    {
        // The flag is set under the mutex that a delayed request waits with, so the wake-up cannot
        // fall between its test of the flag and its sleep.
        std::lock_guard lock(logMu_);
        stopping_ = true;
    }
    wake_.notify_all();
}

// Takes the oldest fault that fits and uses up one of its counts: with count 2 the second matching
// request removes it. An empty method or path prefix fits everything. The path is the one Serve
// has already stripped of its API or upload prefix.
std::optional<Fault> Forge::takeFault(const std::string& method, const std::string& path) {
    std::lock_guard lock(logMu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (startsWith(path, it->pathPrefix) && (it->method.empty() || it->method == method)) {
            // Copied before the erase, which would leave the iterator dangling.
            Fault f = *it;
            if (--it->count <= 0) {
                faults_.erase(it);
            }
            return f;
        }
    }
    return std::nullopt;
}

// Number, file line and list entry are made under one lock, so the order in the file agrees with
// seq. Numbering goes on after reset-log, which empties only the list in memory.
void Forge::record(Json entry) {
    std::lock_guard lock(logMu_);
    entry["seq"] = ++seq_;
    if (!options_.logFile.empty()) {
        std::ofstream out(options_.logFile, std::ios::app);
        out << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    }
    log_.push_back(std::move(entry));
}

void Forge::serveControl(const httplib::Request& req, httplib::Response& res) {
    auto reply = [&res](int status, const Json& body) {
        res.status = status;
        res.set_content(body.dump(2, ' ', false, Json::error_handler_t::replace), "application/json");
    };
    if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") {
        reply(403, Json{{"message", "control endpoints answer only to localhost"}});
        return;
    }
    // Serve has already checked the prefix, so the path is long enough for substr.
    const std::string what = req.path.substr(std::string("/_fakeforge/").size());
    if (req.method == "GET" && what == "requests") {
        std::lock_guard lock(logMu_);
        reply(200, log_);
    } else if (req.method == "POST" && what == "reset-log") {
        std::lock_guard lock(logMu_);
        log_ = Json::array();
        res.status = 204;
    } else if (req.method == "POST" && what == "reset-faults") {
        std::lock_guard lock(logMu_);
        faults_.clear();
        res.status = 204;
    } else if (req.method == "POST" && what == "fault") {
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
            reply(400, Json{{"message", "fault: a JSON object is expected"}});
            return;
        }
        Fault f;
        // Status 0 means that the real answer is kept and only altered or delayed.
        f.status = body.value("status", 0);
        // At most two minutes, so that a planted delay cannot hold a request for longer.
        f.delayMs = std::clamp<int64_t>(body.value("delay_ms", int64_t{0}), 0, 120000);
        f.count = body.value("count", 1);
        f.pathPrefix = body.value("path_prefix", std::string());
        f.message = body.value("message", std::string());
        f.method = body.value("method", std::string());
        f.nextOrigin = body.value("next_origin", std::string());
        // -1 means no cut, since 0 is a real request: break off before the first byte.
        f.cutAfterBytes = body.value("cut_after_bytes", int64_t{-1});
        f.claimedLength = body.value("claimed_length", int64_t{0});
        if (auto h = body.find("headers"); h != body.end() && h->is_object()) {
            for (const auto& [name, value] : h->items()) {
                // A value that is not a string is sent as its JSON text, so 30 becomes "30".
                f.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
            }
        }
        // A fault without a status must have some other effect: {"delay_ms": 500} is accepted,
        // {"count": 2} alone gets 400.
        const bool changesAnswer = f.delayMs > 0 || !f.nextOrigin.empty() || f.cutAfterBytes >= 0 || !f.headers.empty();
        if (f.count <= 0 || (f.status == 0 && !changesAnswer) ||
            (f.status != 0 && (f.status < 100 || f.status > 599))) {
            reply(400, Json{{"message",
                             "fault: count > 0 and a status (100-599), delay_ms, headers, next_origin or "
                             "cut_after_bytes are required"}});
            return;
        }
        std::lock_guard lock(logMu_);
        faults_.push_back(f);
        res.status = 204;
    } else if (req.method == "GET" && what == "violations") {
        reply(200, options_.schemaCheck ? Json(options_.schemaCheck->Violations()) : Json::array());
    } else if (req.method == "GET" && what == "health") {
        reply(200, Json{{"status", "ok"}});
    } else {
        reply(404, Json{{"message", "unknown control endpoint"}});
    }
}

void Forge::Serve(const httplib::Request& req, httplib::Response& res, int port) {
    // Returning here keeps control requests out of the log and away from faults, so reading the
    // log does not change it.
    if (startsWith(req.path, "/_fakeforge/")) {
        serveControl(req, res);
        return;
    }

    Call call;
    call.method = req.method;
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    call.webBase = origin;
    call.apiBase = origin;
    call.uploadBase = origin + "/uploads";
    call.downloadBase = "https://localhost:" + std::to_string(port) + "/downloads";
    call.path = req.path;
    if (options_.rawPaths) {
        // The path as sent: escaped slashes in ids ("group%2Fproject") stay escaped.
        call.path = req.target.substr(0, req.target.find('?'));
    }
    // Both loops below test the path as it arrived, not one that an earlier match has already
    // shortened.
    const std::string sentPath = call.path;
    for (const auto& prefix : options_.uploadPrefixes) {
        // The added slash keeps a prefix from matching a longer word: "/api/uploads" takes
        // "/api/uploads/x", leaving "/x", but not "/api/uploadsx".
        if (startsWith(sentPath, prefix + "/")) {
            call.path = sentPath.substr(prefix.size());
            if (startsWith(prefix, "/api/")) {
                call.apiBase = origin + "/api/v3";
                call.uploadBase = origin + "/api/uploads";
            }
            break;
        }
    }
    // Runs after the upload prefixes, so its result stands where both match. The bare prefix
    // becomes "/", and apiBase takes the prefix so that links in answers lead back under it.
    for (const auto& prefix : options_.apiPrefixes) {
        if (sentPath == prefix || startsWith(sentPath, prefix + "/")) {
            call.path = sentPath.size() == prefix.size() ? "/" : sentPath.substr(prefix.size());
            call.apiBase = origin + prefix;
            call.uploadBase = origin + "/api/uploads";
            break;
        }
    }
    if (size_t q = req.target.find('?'); q != std::string::npos) {
        call.rawQuery = req.target.substr(q + 1);
    }
    call.query = parseQuery(call.rawQuery);
    call.body = req.body;
    if (call.body.empty() && req.is_multipart_form_data()) {
        // httplib hands multipart bodies over as parts: dialects see the body as it was sent.
        const std::string ct = req.get_header_value("Content-Type");
        const size_t b = ct.find("boundary=");
        // Everything after "boundary=" (9 characters) is the boundary: "boundary=abc" gives the
        // delimiter "--abc". Without one a fixed word still yields a well-formed body.
        const std::string boundary = b == std::string::npos ? "fakeforge" : ct.substr(b + 9);
        for (const auto& [name, part] : req.files) {
            call.body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
            if (!part.filename.empty()) {
                call.body += "; filename=\"" + part.filename + "\"";
            }
            call.body += "\r\n\r\n" + part.content + "\r\n";
        }
        call.body += "--" + boundary + "--\r\n";
    }

    Json logged = Json::object();
    for (const auto& [name, value] : req.headers) {
        std::string key = lower(name);
        // Lower-case keys serve Call::header; the log keeps the names as sent. A header sent twice
        // leaves its last value here.
        call.headers[key] = value;
        if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") {
            continue;  // httplib's own bookkeeping
        }
        logged[name] = secretHeader(key) ? "***" : value;
    }

    // "token X", "Bearer X" and Basic with the token as password, as the forges accept.
    std::string scheme = "none";
    // Unset means that no credentials came, which is not an error here: login stays unset by Serve
    // and the handler decides what such a caller may see.
    std::optional<std::string> token;
    std::string basicUser;
    if (std::string auth = call.header("authorization"); !auth.empty()) {
        std::string lowered = lower(auth);
        if (startsWith(lowered, "token ")) {
            scheme = "token";
            // Cut from the original header, not the lowered copy, because tokens are
            // case-sensitive.
            token = auth.substr(6);
        } else if (startsWith(lowered, "bearer ")) {
            scheme = "bearer";
            token = auth.substr(7);
        } else if (startsWith(lowered, "basic ")) {
            scheme = "basic";
            std::string pair = base64Decode(auth.substr(6));
            size_t colon = pair.find(':');
            // Split at the first colon only, so a password may contain colons: "bob:x:y" is user
            // bob with "x:y". Without a colon the whole text is the token.
            token = colon == std::string::npos ? pair : pair.substr(colon + 1);
            basicUser = colon == std::string::npos ? "" : pair.substr(0, colon);
        } else {
            scheme = "other";
            token = auth;
        }
    } else if (std::string privateToken = call.header("private-token"); !privateToken.empty()) {
        scheme = "private-token";  // GitLab's own header
        token = privateToken;
    }

    Reply reply;
    bool routed = false;
    std::string gzipped;  // the kept gzip form of reply's body, when the client accepts it
    // Taken before routing, so a request that ends in 404 uses up a count too.
    auto fault = takeFault(req.method, call.path);
    if (fault && fault->delayMs > 0) {
        std::unique_lock lock(logMu_);
        // Waiting releases logMu_, so other requests go on meanwhile; Shutdown ends the delay
        // early.
        wake_.wait_for(lock, std::chrono::milliseconds(fault->delayMs), [this] { return stopping_; });
    }
    // A kept answer was stored only after its route and credentials were accepted.
    const std::string keptKey = req.method + " " + req.target + "\n" + call.header("authorization") + "\n" +
                                call.header("private-token") + "\n" + call.header("accept");
    const bool gzipOk = acceptsGzip(call.header("accept-encoding"));
    bool fromKept = false;
    // A fault with a status must not be hidden by a kept answer; one that only delays or alters
    // may still use it.
    if (!(fault && fault->status != 0) && req.method == "GET") {
        std::lock_guard lock(mu_);
        if (auto it = kept_.find(keptKey); it != kept_.end()) {
            // A copy, so the fault's changes further down do not reach the kept answer.
            reply = it->second.reply;
            if (gzipOk && reply.body.size() >= kMinGzip) {
                // Compressed on the first request that wants it, as the answer may have been
                // stored for a client without gzip.
                if (it->second.gzip.empty()) {
                    it->second.gzip = gzip(reply.body);
                }
                gzipped = it->second.gzip;
            }
            fromKept = true;
            routed = true;
        }
    }

    const Route* route = nullptr;
    if (!fromKept) {
        for (const auto& r : router_.routes()) {
            if (r.method == req.method && std::regex_match(call.path, call.match, r.pattern)) {
                route = &r;
                break;
            }
        }
        routed = route != nullptr;
    }
    // The regex captures point into the matched string, which must outlive the handler.
    call.matchedPath = call.path;
    if (route != nullptr) {
        std::regex_match(call.matchedPath, call.match, route->pattern);
    }

    bool authOk = true;
    // An anonymous route ignores any token, even a wrong one, and sets no login. Without a
    // matching route the token is still checked, so a bad one gets 401 rather than 404.
    if (token && !(route && route->anonymous)) {
        auto it = options_.tokens.find(*token);
        authOk = it != options_.tokens.end();
        if (authOk) {
            call.login = it->second;
        } else if (auto pw = options_.passwords.find(basicUser); pw != options_.passwords.end() && pw->second == *token) {
            authOk = true;
            call.login = basicUser;
        }
    }

    if (fromKept) {
        // reply and gzipped come from the kept answer
    } else if (fault && fault->status != 0) {
        std::string message = fault->message.empty() ? reasonPhrase(fault->status) : fault->message;
        reply = Reply::JSON(options_.errorBody(fault->status, message), fault->status);
    } else if (!authOk) {
        reply = Reply::JSON(options_.errorBody(401, "Bad credentials"), 401);
    } else if (route == nullptr) {
        reply = Reply::JSON(options_.errorBody(404, "Not Found"), 404);
    } else {
        // Handlers run one at a time under this lock, so they see no half-made change by another
        // request to this forge.
        std::lock_guard lock(mu_);
        if (req.method != "GET") {
            // Cleared under the same lock as the handler, so no GET can store an old answer
            // between the clearing and the write.
            kept_.clear();  // a write may change any list
        }
        try {
            reply = route->handler(call);
        } catch (const nlohmann::json::exception&) {
            reply = Reply::JSON(options_.errorBody(400, "Problems parsing JSON"), 400);
        }
        // Errors are not kept. The copy is made before the fault's changes below, so those stay
        // with this one request.
        if (route->kept && reply.status == 200) {
            if (kept_.size() >= kMaxKept) {
                kept_.clear();
            }
            KeptReply& k = kept_[keptKey];
            k.reply = reply;
            if (gzipOk && reply.body.size() >= kMinGzip) {
                k.gzip = gzip(reply.body);
                gzipped = k.gzip;
            }
        }
    }

    // A kept answer was checked when it was made.
    if (options_.schemaCheck && !fromKept && reply.contentType.find("json") != std::string::npos) {
        // Checked before next_origin rewrites any links, so the check sees the answer as it was
        // made.
        options_.schemaCheck->Check(req.method, call.path, reply.status, reply.body);
    }
    if (fault && !fault->nextOrigin.empty()) {
        // The next page named at another origin: in Link headers and in a body's "next".
        auto moved = [&](std::string text) {
            // The search resumes after the inserted text; if the new origin contained the old one,
            // starting again at the same place would never end.
            for (size_t at = text.find(origin); at != std::string::npos;
                 at = text.find(origin, at + fault->nextOrigin.size())) {
                text.replace(at, origin.size(), fault->nextOrigin);
            }
            return text;
        };
        for (auto& [name, value] : reply.headers) {
            if (lower(name) == "link") {
                value = moved(value);
            }
        }
        Json body = Json::parse(reply.body, nullptr, false);
        if (body.is_object() && body.contains("next") && body["next"].is_string()) {
            body["next"] = moved(body["next"].get<std::string>());
            reply.body = body.dump(2, ' ', false, Json::error_handler_t::replace);
            // The compressed form still holds the old link, so this answer goes out uncompressed.
            gzipped.clear();
        }
    }

    for (const auto& [name, value] : options_.commonHeaders(call.login)) {
        res.set_header(name, value);
    }
    for (const auto& [name, value] : reply.headers) {
        res.set_header(name, value);
    }
    if (fault) {
        for (const auto& [name, value] : fault->headers) {
            // set_header adds a value beside those already there, so the old ones are erased first
            // for the fault's header to replace them.
            res.headers.erase(name);
            res.set_header(name, value);
        }
    }
    res.status = reply.status;
    if (fault && fault->cutAfterBytes >= 0) {
        // A transfer that breaks off: the announced length, then the connection closes after
        // cutAfterBytes bytes of the body.
        const size_t length = fault->claimedLength > 0 ? static_cast<size_t>(fault->claimedLength) : reply.body.size();
        const size_t cut = static_cast<size_t>(fault->cutAfterBytes);
        // The provider runs after Serve has returned, so it owns a copy of the body. This branch
        // comes before the gzip one, so the cut counts uncompressed bytes.
        res.set_content_provider(
            length, reply.contentType.empty() ? "application/octet-stream" : reply.contentType,
            [body = reply.body, cut](size_t offset, size_t want, httplib::DataSink& sink) {
                // Returning false makes httplib give up the transfer. The test also keeps both
                // subtractions below from wrapping around, as the sizes are unsigned.
                if (offset >= cut || offset >= body.size()) {
                    return false;
                }
                sink.write(body.data() + offset, std::min({want, cut - offset, body.size() - offset}));
                return true;
            });
    } else if (!gzipped.empty()) {
        res.set_content(gzipped, reply.contentType);
        res.set_header("Content-Encoding", "gzip");
        // Tells caches that the form of the body depends on the client's Accept-Encoding.
        res.set_header("Vary", "Accept-Encoding");
    } else if (!reply.contentType.empty()) {
        res.set_content(reply.body, reply.contentType);
    }

    // Recorded before httplib sends the answer, so a client that has its reply finds the request
    // in the log. The status is the one sent, a fault's included, and routed is true for kept
    // answers as well.
    record(Json{{"time", nowText()},
                {"method", req.method},
                {"path", options_.rawPaths ? sentPath : req.path},
                {"target", req.target.substr(0, req.target.find('?'))},  // the path as sent, escapes kept
                {"query", call.rawQuery},
                {"host", call.header("host")},
                {"auth", scheme},
                {"login", call.login},
                {"headers", logged},
                {"body", call.body.size() > 65536 ? call.body.substr(0, 65536) : maskedBody(call.body)},
                {"status", reply.status},
                {"routed", routed}});
}

}  // namespace zil::fakeforge
