/*
 * Sends HTTP requests through a network backend that is loaded on first use, and turns its answers
 * and failures into Response values and Go-worded errors. Client::Do checks the address,
 * credentials and headers, works out one deadline for the whole request, and then performs one
 * exchange per round of a loop that follows redirects itself, so that each new address is checked
 * before anything goes there. The backend reports through the static callbacks of Exchange, which
 * collect status, headers and body or write a download file. Do reads that state once perform has
 * returned.
 */
#include "util/http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "backends/net/net_backend.hpp"
#include "util/backend.hpp"
#include "util/credential_text.hpp"
#include "util/format.hpp"
#include "util/profiling.hpp"

namespace zil::http {

namespace {

// Folds ASCII letters only and does not depend on the locale, which is what header names, schemes
// and link relations need.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Carriage return and line feed are removed only at the end, where a header line may still carry
// them.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Encodes three bytes as four characters of 6 bits each, and fills up a last group of one or two
// bytes with "=": "ab" becomes "YWI=". The casts to uint8_t matter because a plain char of 0x80 or
// more may be negative and would set the upper bits of v.
std::string base64(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                     static_cast<uint8_t>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The parts of an absolute URL that decide where it goes.
struct Origin {
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 without brackets
    int port = 0;        // explicit or the scheme's default
    // Set as the last step of parseOrigin. While it is false the other members may be half filled
    // and should not be relied on.
    bool ok = false;
    bool operator==(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

// Splits off scheme, host and port without checking the scheme, which is left to checkURL. An
// authority of "user@[::1]:8080" gives the host ::1 and the port 8080.
Origin parseOrigin(std::string_view url) {
    Origin o;
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return o;
    }
    o.scheme = lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") {
        return o;
    }
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Searches from the right, so an @ inside the user part does not pass for the start of the
    // host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return o;
        }
        // Without brackets the host can be compared with "::1" in isLoopbackHost; hostPort puts
        // them back for messages.
        o.host = lower(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() == ':') {
            port = after.substr(1);
        }
    } else {
        auto pc = authority.rfind(':');
        o.host = lower(authority.substr(0, pc));
        if (pc != std::string_view::npos) {
            port = authority.substr(pc + 1);
        }
    }
    if (!port.empty()) {
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), o.port);
        // The whole port has to be a number: "80x" leaves ok false, and checkURL then refuses the
        // address.
        if (ec != std::errc() || p != port.data() + port.size()) {
            return o;
        }
    } else {
        // Filling in the default makes an address with an explicit 443 and one without a port the
        // same https origin, so a redirect between them keeps the credentials.
        o.port = o.scheme == "https" ? 443 : o.scheme == "http" ? 80 : 0;
    }
    o.ok = true;
    return o;
}

// The URL with any password replaced by "***", as Go shows URLs in errors.
std::string redactURL(std::string_view url) {
    // Looks for user:password before the last @ of the authority. Addresses without a scheme
    // separator, without an @ or without a colon before it are returned unchanged.
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return std::string(url);
    }
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string_view authority =
        url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) {
        return std::string(url);
    }
    // Keeps everything up to and including the colon, and goes on from the @: "user:pw@host" turns
    // into "user:***@host".
    std::string out(url.substr(0, start + colon + 1));
    out += "***";
    out += url.substr(start + at);
    return out;
}

// Go's url.Error operation: the method with only its first letter in upper case ("Get").
std::string opName(std::string_view method) {
    // An empty method is sent as GET, so it is named that way here too.
    if (method.empty()) {
        return "Get";
    }
    std::string op(1, method[0]);
    op += lower(method.substr(1));
    return op;
}

// Go's syscall.Errno text: the C library's message starting in lower case.
std::string errnoText(int err) {
    std::string s = std::strerror(err);
    // A message that starts with two capitals is left alone, so that an abbreviation at its start
    // is not broken.
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    }
    return s;
}

// A colon in the host can only come from an IPv6 address, which needs brackets to keep its own
// colons apart from the port: ::1 and 443 give [::1]:443.
std::string hostPort(const std::string& host, long port) {
    if (host.find(':') != std::string::npos) {
        return "[" + host + "]:" + std::to_string(port);
    }
    return host + ":" + std::to_string(port);
}

// localhost, *.localhost, 127.0.0.0/8 and ::1: a forge on this machine, where plain HTTP never
// crosses a network.
bool isLoopbackHost(std::string_view host) {
    // Expects the host as parseOrigin leaves it, in lower case and without brackets; "[::1]" or
    // "LOCALHOST" would not be recognised.
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1") {
        return true;
    }
    if (!host.starts_with("127.")) {
        return false;
    }
    // Digits and exactly three dots are required, so that a DNS name that merely begins with
    // "127." does not count as this machine.
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

bool isSensitiveHeader(std::string_view name) {
    // What Go drops on a redirect to another host, plus Host, which names the original one.
    return equalFold(name, "Authorization") || equalFold(name, "Www-Authenticate") || equalFold(name, "Cookie") ||
           equalFold(name, "Cookie2") || equalFold(name, "Host");
}

// Room kept after a body: the JSON decoder reads a few bytes past the end of what it decodes, and
// would otherwise copy the whole body to have them.
constexpr size_t kBodySlack = 64;

// The buffer for a body of len bytes and the slack: sized in steps of 64 kB, so that the pages of
// a listing, each a little different, reuse one another's freed buffers instead of scattering the
// heap with ones a little too small.
size_t bodyBuffer(size_t len) {
    constexpr size_t kStep = size_t{64} << 10;
    // Rounds up to the next full step: 100 bytes need 164 with the slack and get 65536, while
    // 65536 bytes need 65600 and get 131072.
    return (len + kBodySlack + kStep - 1) / kStep * kStep;
}

// One request on its way through the backend, one exchange (hop) at a time.
struct Exchange {
    // Both pointers are borrowed from the caller of Do, whose objects outlive the exchange.
    const Context* ctx = nullptr;
    const Request* req = nullptr;

    // The current hop's answer; a new status line (interim 1xx answers) starts over.
    int statusCode = 0;
    std::string reason;
    std::vector<Header> fields;
    bool headersDone = false;
    std::string body;

    // The download sink.
    int fd = -1;
    // Tells finishFile whether there is a file to remove. It stays false when open failed, so
    // whatever is at that path is then left in place.
    bool fileCreated = false;
    int64_t written = 0;
    // The size expected for the file, or -1 when the answer does not tell it.
    int64_t total = -1;
    // A callback can only return a number to the backend, so the real reason for stopping waits
    // here until Do picks it up.
    Error sinkErr;
    bool bodyTooLarge = false;  // the in-memory body reached the request's limit

    // The last count passed to uploadProgress. It starts at -1 so that a first report of 0 also
    // counts as a change.
    int64_t uploaded = -1;

    // Resets what belongs to one answer, but not the members of the download sink. Without it,
    // headers and text of a redirect or an interim answer would mix with those of the next one.
    void startHop() {
        statusCode = 0;
        reason.clear();
        fields.clear();
        headersDone = false;
        body.clear();
    }

    // Returns the first match, or an empty view for a field that is absent or empty. The view
    // points into fields and is valid only until they change.
    std::string_view field(std::string_view name) const {
        for (const auto& f : fields) {
            if (equalFold(f.name, name)) {
                return f.value;
            }
        }
        return {};
    }

    // Only a 2xx answer goes to the file. The text of an error page stays in body, where the
    // caller can read why the download failed.
    bool toFile() const { return !req->downloadPath.empty() && statusCode >= 200 && statusCode < 300; }

    bool openFile() {
        // The old content is cut off only now, when a successful answer has arrived; a request
        // that fails before this point leaves an earlier file as it was.
        fd = ::open(req->downloadPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            sinkErr = Errorf("open %s: %s", req->downloadPath, errnoText(errno));
            return false;
        }
        fileCreated = true;
        std::string encoding = lower(trim(field("Content-Encoding")));
        std::string length = std::string(trim(field("Content-Length")));
        total = -1;
        // With any other encoding, Content-Length counts the encoded bytes and not those of the
        // decoded content, so the total is left unknown.
        if ((encoding.empty() || encoding == "identity") && !length.empty()) {
            int64_t n = 0;
            auto [p, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
            if (ec == std::errc() && p == length.data() + length.size() && n >= 0) {
                total = n;
            }
        }
        // A first report with 0 bytes lets the caller show the total before data is written, also
        // for an empty file.
        if (req->downloadProgress) {
            req->downloadProgress(0, total);
        }
        return true;
    }

    bool writeFile(const char* data, size_t len) {
        // Looked at before writing, so the file never grows past the limit: with a limit of 10 and
        // 8 bytes written, 3 more are refused whole. A limit of 0 means none.
        if (req->maxFileBytes > 0 && static_cast<size_t>(written) + len > req->maxFileBytes) {
            sinkErr = Errorf("response body too large (more than %d bytes)", req->maxFileBytes);
            return false;
        }
        // write may accept less than it was given, and a signal may interrupt it; the loop carries
        // on until the whole piece is in the file.
        while (len > 0) {
            ssize_t n = ::write(fd, data, len);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                sinkErr = Errorf("write %s: %s", req->downloadPath, errnoText(errno));
                return false;
            }
            data += n;
            len -= static_cast<size_t>(n);
            written += n;
        }
        if (req->downloadProgress) {
            req->downloadProgress(written, total);
        }
        return true;
    }

    // Closes the download file; a failed request removes what was written of it.
    Error finishFile(bool failed) {
        Error err;
        if (fd >= 0) {
            // close can be the first call to report a write that failed late, so its result
            // counts. After a failure it is ignored, because the first cause is the one to report.
            if (::close(fd) != 0 && !failed) {
                err = Errorf("close %s: %s", req->downloadPath, errnoText(errno));
            }
            fd = -1;
        }
        // Removed after a failed close as well: an incomplete file could otherwise be taken for a
        // finished download.
        if ((failed || err) && fileCreated) {
            ::unlink(req->downloadPath.c_str());
        }
        return err;
    }

    // Takes one header line at a time, without its line end, since an empty line is what marks the
    // end of the headers. A line starting with "HTTP/" begins a new answer and discards what the
    // previous one left.
    static int onHeader(void* user, const char* data, size_t len) {
        auto* x = static_cast<Exchange*>(user);
        std::string_view line(data, len);
        if (line.substr(0, 5) == "HTTP/") {
            x->startHop();
            auto sp = line.find(' ');
            std::string_view rest = sp == std::string_view::npos ? std::string_view() : trim(line.substr(sp + 1));
            // Splits "HTTP/1.1 404 Not Found" into 404 and "Not Found". An answer such as "HTTP/2
            // 200" has no reason, and Do fills in the usual wording.
            std::string_view code = rest.substr(0, rest.find(' '));
            int value = 0;
            auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
            // A code that is not wholly a number becomes 0, which is neither a success nor a
            // redirect.
            x->statusCode = ec == std::errc() && p == code.data() + code.size() ? value : 0;
            x->reason = code.size() < rest.size() ? std::string(trim(rest.substr(code.size()))) : std::string();
            return 0;
        }
        if (line.empty()) {
            x->headersDone = true;
            return 0;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded continuation of the previous field.
            if (!x->fields.empty()) {
                x->fields.back().value += " ";
                x->fields.back().value += trim(line);
            }
            return 0;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return 0;
        }
        // Split at the first colon, so that a value with colons of its own, such as an address or
        // a time, stays in one piece.
        x->fields.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
        return 0;
    }

    // Returning 1 makes the backend give up the transfer. The reason is left in sinkErr or
    // bodyTooLarge, both of which Do looks at before the backend's own failure.
    static int onBody(void* user, const char* data, size_t len) {
        auto* x = static_cast<Exchange*>(user);
        if (x->toFile()) {
            // The file is opened with the first bytes of a successful answer; when none come, Do
            // opens it after the transfer.
            if (x->fd < 0 && !x->openFile()) {
                return 1;
            }
            return x->writeFile(data, len) ? 0 : 1;
        }
        const size_t limit = x->req->maxBodyBytes > 0 ? x->req->maxBodyBytes : kDefaultMaxBody;
        // Compares with the room that is left instead of adding, so the sum cannot overflow: with
        // a limit of 100 and 90 bytes held, 11 more are refused. The min keeps the subtraction
        // from going below zero.
        if (len > limit - std::min(limit, x->body.size())) {
            x->bodyTooLarge = true;
            return 1;
        }
        x->body.append(data, len);
        return 0;
    }

    // The backend decodes a compressed body straight into body.
    static char* bodyRoom(void* user, size_t len) {
        auto* x = static_cast<Exchange*>(user);
        try {
            // Reserved first, so that the buffer gets its stepped size with the slack; resize then
            // stays within it.
            x->body.reserve(bodyBuffer(len));
            x->body.resize(len);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return x->body.data();
    }

    // bodyRoom sized the string for the room asked for; this sets it to the bytes that really
    // arrived.
    static void bodyWritten(void* user, size_t len) { static_cast<Exchange*>(user)->body.resize(len); }

    // Called while a transfer runs, which also makes it the place where a cancelled context is
    // noticed: the 1 it returns stops the transfer, and Do reports the context's error.
    static int onProgress(void* user, int64_t, int64_t, int64_t uploaded, int64_t uploadTotal) {
        auto* x = static_cast<Exchange*>(user);
        if (x->ctx->Done()) {
            return 1;
        }
        // Calls back only when the count has moved, and leaves out exchanges that upload nothing.
        // An unknown total is passed on as -1.
        if (x->req->uploadProgress && uploaded != x->uploaded && (uploaded > 0 || uploadTotal > 0)) {
            x->uploaded = uploaded;
            x->req->uploadProgress(uploaded, uploadTotal > 0 ? uploadTotal : -1);
        }
        return 0;
    }
};

// The text of a transport failure in the words of Go's net and crypto/tls packages.
Error transportError(const ZilNetOutcome& out, const Origin& origin) {
    std::string message = out.message != nullptr ? out.message : "";
    int err = static_cast<int>(out.osErrno);
    // Prefers the address that was really contacted; the host and port of the URL stand in when
    // the backend has none.
    std::string remote = out.primaryIp != nullptr && *out.primaryIp != '\0' ? hostPort(out.primaryIp, out.primaryPort)
                                                                            : hostPort(origin.host, origin.port);
    std::string conn = remote;
    if (out.localIp != nullptr && *out.localIp != '\0') {
        conn = hostPort(out.localIp, out.localPort) + "->" + remote;
    }
    switch (out.failure) {
        case kZilNetResolve:
            return MakeError<NetError>(NetError::Kind::DNS, "dial tcp: lookup " + origin.host + ": no such host");
        case kZilNetConnect:
            // The errno is handed over as a number besides the text, because NetError::Timeout
            // compares it with ETIMEDOUT.
            return MakeError<NetError>(NetError::Kind::Connect,
                                       "dial tcp " + remote + ": connect: " + (err != 0 ? errnoText(err) : message),
                                       err);
        case kZilNetTlsVerify: {
            std::string why;
            switch (out.verifyResult) {
                case 0:  // the chain was fine, the name was not
                    why = "x509: certificate is not valid for " + origin.host;
                    break;
                case 9:
                case 10:
                    why = "x509: certificate has expired or is not yet valid";
                    break;
                case 18:
                case 19:
                case 20:
                case 21:
                case 2:
                    why = "x509: certificate signed by unknown authority";
                    break;
                default:
                    why = message;
                    break;
            }
            return MakeError<NetError>(NetError::Kind::TLS, "tls: failed to verify certificate: " + why);
        }
        case kZilNetTls:
            // The TLS library complains about the version when the other side answers in plain
            // HTTP, so this wording is turned into the message Go gives for that case.
            if (message.find("wrong version number") != std::string::npos) {
                return MakeError<NetError>(NetError::Kind::TLS, "http: server gave HTTP response to HTTPS client");
            }
            return MakeError<NetError>(NetError::Kind::TLS, "tls: handshake failure: " + message);
        case kZilNetSend:
            return MakeError<NetError>(NetError::Kind::Write,
                                       "write tcp " + conn + ": write: " + (err != 0 ? errnoText(err) : message), err);
        case kZilNetRecv:
            return MakeError<NetError>(NetError::Kind::Read,
                                       "read tcp " + conn + ": read: " + (err != 0 ? errnoText(err) : message), err);
        case kZilNetEmptyReply:
            return MakeError<NetError>(NetError::Kind::Read, "EOF");
        case kZilNetPartial:
            return MakeError<NetError>(NetError::Kind::Read, "unexpected EOF");
        case kZilNetReadFile:
            return MakeError<NetError>(NetError::Kind::Other, "read form file: " + message);
        case kZilNetHeaderTooLarge:
            return MakeError<NetError>(NetError::Kind::Read, "the response header from " + remote + " is too large");
        default:
            return MakeError<NetError>(NetError::Kind::Other,
                                       message.empty() ? std::string("request failed") : message);
    }
}

// The refusal of a download address over plain HTTP. The address is shown without its query,
// which may hold a signature.
Error plainDownloadRefused(std::string_view op, std::string_view url) {
    // Cuts off the query and fragment first and then hides a password, so neither shows in the
    // error.
    std::string shown = redactURL(url.substr(0, url.find_first_of("?#")));
    return MakeError<RequestError>(std::string(op), shown,
                                   NewError("refusing to download over plain HTTP from a host that is not loopback; "
                                            "the address must start with https://"));
}

// Checks what the backend would otherwise report less clearly: the scheme and the host.
Error checkURL(const std::string& url, const Origin& origin) {
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    // A colon after a slash, question mark or hash belongs to the path or query: "host/a:b" has no
    // scheme and is reported with an empty one.
    if (colon == std::string::npos || url.find_first_of("/?#") < colon) {
        scheme.clear();
    }
    std::string ls = lower(scheme);
    if (ls != "http" && ls != "https") {
        return NewError("unsupported protocol scheme " + Quote(scheme));
    }
    // ok is also false for a port that is not a number, so such an address ends here as well.
    if (!origin.ok || origin.host.empty()) {
        return NewError("http: no Host in request URL");
    }
    return {};
}

}  // namespace

void Headers::Add(std::string name, std::string value) {
    fields_.push_back({std::move(name), std::move(value)});
}

// Removes all entries of that name, however they are capitalised, and appends the new one at the
// end. Del has to run first, since Add takes over the name.
void Headers::Set(std::string name, std::string value) {
    Del(name);
    Add(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
    std::erase_if(fields_, [&](const Header& h) { return equalFold(h.name, name); });
}

// Gives the first value, and an empty string both for a missing header and for one without a
// value; Has tells the two apart.
std::string Headers::Get(std::string_view name) const {
    for (const auto& h : fields_) {
        if (equalFold(h.name, name)) {
            return h.value;
        }
    }
    return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& h : fields_) {
        if (equalFold(h.name, name)) {
            out.push_back(h.value);
        }
    }
    return out;
}

bool Headers::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Header& h) { return equalFold(h.name, name); });
}

Auth Auth::Bearer(Secret token) {
    Auth a;
    a.kind = Kind::Bearer;
    a.secret = std::move(token);
    return a;
}

Auth Auth::Basic(std::string user, Secret password) {
    Auth a;
    a.kind = Kind::Basic;
    a.user = std::move(user);
    a.secret = std::move(password);
    return a;
}

// The prefix is placed directly before the value, so a scheme word has to bring its own trailing
// space.
Auth Auth::CustomHeader(std::string name, Secret value, std::string prefix) {
    Auth a;
    a.kind = Kind::Header;
    a.name = std::move(name);
    a.prefix = std::move(prefix);
    a.secret = std::move(value);
    return a;
}

// The text is compared as well, because a NetError may describe a time-out in Go's words without
// carrying the errno.
bool NetError::Timeout() const {
    return sysErrno_ == ETIMEDOUT || text_.ends_with("i/o timeout");
}

std::string RequestError::text() const {
    return op_ + " " + Quote(url_) + ": " + cause_.text();
}

// True for a passed deadline anywhere in the chain of the cause, and also for a network error that
// counts as a time-out by itself.
bool RequestError::Timeout() const {
    if (Is<DeadlineExceededError>(cause_)) {
        return true;
    }
    const auto* net = As<NetError>(cause_);
    return net != nullptr && net->Timeout();
}

// An unknown code gives an empty text; Do then shows the number alone as the status.
std::string_view StatusText(int code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

// Maps each relation in lower case to its address: </items?page=2>; rel="next" gives the entry
// next with /items?page=2. A link without its closing bracket ends the search, and those found
// before it are kept.
std::map<std::string, std::string> ParseLinkHeader(std::string_view header) {
    std::map<std::string, std::string> links;
    size_t pos = 0;
    while (pos < header.size()) {
        auto open = header.find('<', pos);
        if (open == std::string_view::npos) {
            break;
        }
        auto close = header.find('>', open);
        if (close == std::string_view::npos) {
            break;
        }
        std::string url(header.substr(open + 1, close - open - 1));
        // The parameters run to the next comma outside quotes.
        size_t end = close + 1;
        bool quoted = false;
        // A comma separates links only outside quotes, so a quoted title with a comma does not cut
        // the parameters short.
        while (end < header.size() && (quoted || header[end] != ',')) {
            if (header[end] == '"') {
                quoted = !quoted;
            }
            ++end;
        }
        std::string_view params = header.substr(close + 1, end - close - 1);
        // Steps over the comma. At the end of the header this lies past its size, which ends the
        // outer loop.
        pos = end + 1;
        while (!params.empty()) {
            auto semi = params.find(';');
            std::string_view param = trim(params.substr(0, semi));
            params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
            auto eq = param.find('=');
            // Parameters other than rel are skipped; params has already been moved on, so continue
            // goes to the next one.
            if (eq == std::string_view::npos || !equalFold(trim(param.substr(0, eq)), "rel")) {
                continue;
            }
            std::string_view value = trim(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            // A relation list such as rel="next last" names the link under each relation.
            while (!value.empty()) {
                auto sp = value.find(' ');
                std::string rel = lower(value.substr(0, sp));
                if (!rel.empty()) {
                    // emplace keeps an existing entry, so the first link wins when a relation
                    // appears twice.
                    links.emplace(rel, url);
                }
                value = sp == std::string_view::npos ? std::string_view() : trim(value.substr(sp + 1));
            }
        }
    }
    return links;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Client::~Client() {
    // Both pointers are null before the first request and after a move, and then there is nothing
    // to close.
    if (backend_ != nullptr && handle_ != nullptr) {
        backend_->close(handle_);
    }
}

// The handle changes its owner: nulling the source keeps its destructor from closing what this
// client now uses.
Client::Client(Client&& other) noexcept
    : options_(std::move(other.options_)), backend_(other.backend_), handle_(other.handle_) {
    other.backend_ = nullptr;
    other.handle_ = nullptr;
}

Client& Client::operator=(Client&& other) noexcept {
    if (this != &other) {
        // The own handle has to be closed before it is overwritten, since no other pointer to it
        // is kept.
        if (backend_ != nullptr && handle_ != nullptr) {
            backend_->close(handle_);
        }
        options_ = std::move(other.options_);
        backend_ = other.backend_;
        handle_ = other.handle_;
        other.backend_ = nullptr;
        other.handle_ = nullptr;
    }
    return *this;
}

Result<Response> Client::Get(const Context& ctx, std::string url) {
    Request req;
    req.url = std::move(url);
    return Do(ctx, req);
}

namespace {

// The preloading thread; never destroyed, so that a process ending without FinishPreload does
// not terminate on a joinable thread.
struct Preload {
    // Guards thread, which PreloadNetwork sets and FinishPreload joins, possibly from different
    // threads.
    std::mutex mu;
    std::thread* thread = nullptr;
};

Preload& preload() {
    static auto* p = new Preload;
    return *p;
}

}  // namespace

// Starts loading the backend in the background so that the first request finds it ready. The
// pointer stays set even after the join, so a started thread is not followed by a second one.
void PreloadNetwork() {
    auto& p = preload();
    std::lock_guard lock(p.mu);
    if (p.thread != nullptr) {
        return;
    }
    try {
        p.thread = new std::thread([] {
            TraceSpan span("load network library");
            auto table = LoadBackendAs<ZilNetBackend>("net");
            // Failures are dropped without a word here: Do loads the backend itself and reports a
            // missing library or a version mismatch.
            if (table && (*table)->abiVersion == kZilNetAbiVersion) {
                (*table)->close((*table)->open());
            }
        });
    } catch (const std::system_error&) {
        // No thread: the first request loads it.
    }
}

void FinishPreload() {
    auto& p = preload();
    std::lock_guard lock(p.mu);
    // The joinable check lets this be called again, or without a preceding PreloadNetwork, with no
    // effect.
    if (p.thread != nullptr && p.thread->joinable()) {
        p.thread->join();
    }
}

// Runs in three stages: refusals that need no network, then the deadline and headers shared by all
// hops, then the loop of exchanges. Network failures are wrapped in a RequestError with method and
// address, while errors about local files are returned as they are. The client keeps its handle
// and size hint between calls.
Result<Response> Client::Do(const Context& ctx, const Request& req) {
    using Clock = Context::Clock;
    // Method and address are copies because redirects change them, while op keeps naming the
    // method that was asked for.
    std::string method = req.method.empty() ? std::string("GET") : req.method;
    std::string op = opName(method);
    std::string url = req.url;
    // Captures op and url by reference, so an error names the address of the hop that failed and
    // not the first one.
    auto fail = [&](Error cause) -> Error { return MakeError<RequestError>(op, redactURL(url), std::move(cause)); };
    // The text is built only when tracing is on, and with any password hidden.
    TraceSpan span("http", TraceActive() ? method + " " + redactURL(url) : std::string());

    if (Error err = ctx.Err()) {
        return fail(err);
    }
    Origin first = parseOrigin(url);
    if (Error err = checkURL(url, first)) {
        return fail(err);
    }
    if (req.httpsOnly && first.scheme == "http" && !isLoopbackHost(first.host)) {
        return plainDownloadRefused(op, url);
    }
    // Authentication given with the request replaces that of the client as a whole; the two are
    // not mixed.
    const Auth& requestAuth = req.auth.kind != Auth::Kind::None ? req.auth : options_.auth;
    // An Authorization header set by hand counts as a credential too, whichever of the two header
    // lists it is in.
    if (first.scheme == "http" && !isLoopbackHost(first.host) &&
        (requestAuth.kind != Auth::Kind::None || req.headers.Has("Authorization") ||
         options_.headers.Has("Authorization"))) {
        return fail(NewError("refusing to send credentials over plain HTTP; use an https:// address "
                             "(plain HTTP is allowed only for loopback hosts)"));
    }
    // Every credential source refuses control characters; this is the last guard, so that nothing
    // with a line break ever becomes a header line of its own.
    if (HasControlCharacters(requestAuth.secret.reveal()) || HasControlCharacters(requestAuth.user) ||
        HasControlCharacters(requestAuth.name) || HasControlCharacters(requestAuth.prefix)) {
        return fail(NewError("refusing to send a credential that contains control characters"));
    }
    const Headers* lists[] = {&options_.headers, &req.headers};
    for (const Headers* list : lists) {
        for (const auto& h : list->fields()) {
            // The length is given explicitly because the set contains a NUL, at which a plain C
            // string would end. Name and value are joined so that one search covers both.
            if ((h.name + h.value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
                return fail(NewError("refusing to send a header that contains a line break"));
            }
        }
    }
    if (req.form) {
        // Opens each file once before connecting, so that a missing or unreadable one is reported
        // by its path and not as a failed upload.
        for (const auto& f : req.form->files) {
            int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return Errorf("open %s: %s", f.path, errnoText(errno));
            }
            ::close(fd);
        }
    }
    // The handle is created on the first request and reused afterwards. backend_ and handle_ are
    // set only when every step has worked, so after a failure the next call tries again.
    if (handle_ == nullptr) {
        auto table = LoadBackendAs<ZilNetBackend>("net");
        if (!table) {
            return fail(table.error());
        }
        if ((*table)->abiVersion != kZilNetAbiVersion) {
            return fail(NewError("zil-net.so does not match this program"));
        }
        void* handle = (*table)->open();
        if (handle == nullptr) {
            return fail(NewError("failed to initialise libcurl"));
        }
        backend_ = *table;
        handle_ = handle;
    }

    // The request's time-out comes before the client's; when neither is above zero, only the
    // context and the budget limit the time.
    Duration timeout = req.timeout > Duration(0) ? req.timeout : options_.timeout;
    std::optional<Clock::time_point> clientDeadline;
    if (timeout > Duration(0)) {
        clientDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    }
    std::optional<Clock::time_point> ctxDeadline = ctx.Deadline();
    std::optional<Clock::time_point> deadline = clientDeadline;
    bool ctxFirst = false;
    // The earliest limit wins, and ctxFirst remembers whose it was, because the error differs.
    // With 30 s for the client and 10 s for the context, the context decides; on a tie it does as
    // well.
    if (ctxDeadline && (!deadline || *ctxDeadline <= *deadline)) {
        deadline = ctxDeadline;
        ctxFirst = true;
    }
    // The command's network budget: this exchange may use what is left of it, and what it takes,
    // answered or not, is charged when it ends. A download to a file is bounded by its own
    // (longer) time-out instead: a large release asset on a slow line is no hanging listing.
    const std::shared_ptr<NetworkBudget> budget = req.downloadPath.empty() ? ctx.Budget() : nullptr;
    bool budgetFirst = false;
    if (budget) {
        const Duration left = budget->Remaining();
        if (left <= Duration(0)) {
            return fail(MakeError<NetworkTimeExceededError>(budget->Limit()));
        }
        const auto budgetDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(left);
        // The budget takes over only when it ends strictly earlier, and then clears ctxFirst so
        // that a single source is named.
        if (!deadline || budgetDeadline < *deadline) {
            deadline = budgetDeadline;
            budgetFirst = true;
            ctxFirst = false;
        }
    }
    // Its destructor charges the elapsed time on every return below, failures included. It must
    // come after the budget was read, so that Remaining does not yet count this request.
    struct Charge {
        NetworkBudget* budget;
        Clock::time_point start = Clock::now();
        ~Charge() {
            if (budget != nullptr) {
                budget->Spend(std::chrono::duration_cast<Duration>(Clock::now() - start));
            }
        }
    } charge{budget.get()};
    // The error for the limit that ran out; a null Error means that it was the client's own
    // time-out.
    auto expired = [&]() -> Error {
        if (budgetFirst) {
            return MakeError<NetworkTimeExceededError>(budget->Limit());
        }
        if (ctxFirst) {
            return ErrDeadlineExceeded();
        }
        return Error();
    };
    bool follow = req.followRedirects.value_or(options_.followRedirects);
    const Auth& auth = req.auth.kind != Auth::Kind::None ? req.auth : options_.auth;

    Headers headers;
    for (const auto& h : options_.headers.fields()) {
        // A client default gives way to a request header of the same name, so the name is not sent
        // from both. Repeated headers within the request are all kept.
        if (!req.headers.Has(h.name)) {
            headers.Add(h.name, h.value);
        }
    }
    for (const auto& h : req.headers.fields()) {
        headers.Add(h.name, h.value);
    }

    const char* caFile = std::getenv("SSL_CERT_FILE");
    const char* caPath = std::getenv("SSL_CERT_DIR");
    // An empty variable is treated like one that is not set, so the backend gets null and not an
    // empty path.
    if (caFile != nullptr && *caFile == '\0') {
        caFile = nullptr;
    }
    if (caPath != nullptr && *caPath == '\0') {
        caPath = nullptr;
    }

    // These three methods count as having a body even when it is empty. A redirect that turns the
    // request into a GET clears this again.
    bool withBody =
        req.form.has_value() || !req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    // Falls to false when a redirect leaves the first origin and is not set again, even if the
    // chain comes back.
    bool credentials = true;
    Exchange x;
    x.ctx = &ctx;
    x.req = &req;
    // Pages of a listing come in similar sizes: room for the largest answer so far spares
    // copying the body again each time it outgrows its buffer.
    if (bodyHint_ > 0) {
        // Capped by this request's limit, so that a small limit does not reserve room for an
        // earlier large answer.
        x.body.reserve(bodyBuffer(std::min(bodyHint_, req.maxBodyBytes > 0 ? req.maxBodyBytes : kDefaultMaxBody)));
    }

    // The parts only point into req.form, which stays unchanged for the whole call, so one list
    // serves each hop that still has a body.
    std::vector<ZilNetPart> parts;
    if (req.form) {
        for (const auto& f : req.form->fields) {
            parts.push_back({f.name.c_str(), f.value.data(), f.value.size(), nullptr, nullptr, nullptr});
        }
        for (const auto& f : req.form->files) {
            parts.push_back({f.name.c_str(), nullptr, 0, f.path.c_str(),
                             f.filename.empty() ? nullptr : f.filename.c_str(),
                             f.contentType.empty() ? nullptr : f.contentType.c_str()});
        }
    }

    // Each round is one exchange. It ends in a return, or goes on to the next address at the
    // continue after a redirect.
    for (int redirects = 0;; ++redirects) {
        if (Error err = ctx.Err()) {
            return fail(err);
        }
        long timeoutMs = 0;
        if (deadline) {
            // The deadline was fixed before the loop, so all hops share it: if the first takes 12
            // of 30 seconds, the next may use 18000 ms.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            // A rest below one millisecond is rounded to 0 and counts as expired, so 0 reaches the
            // backend only when there is no deadline.
            if (left <= 0) {
                if (Error err = expired()) {
                    return fail(err);
                }
                return fail(MakeError<MessageError>(
                    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                    ErrDeadlineExceeded()));
            }
            timeoutMs = static_cast<long>(left);
        }

        std::vector<std::string> lines;
        for (const auto& h : headers.fields()) {
            if (!credentials && isSensitiveHeader(h.name)) {
                continue;
            }
            // Once a redirect has dropped the body, these two would describe content that is no
            // longer sent.
            if (!withBody && (equalFold(h.name, "Content-Type") || equalFold(h.name, "Content-Length"))) {
                continue;
            }
            lines.push_back(h.name + ": " + h.value);
        }
        // libcurl would otherwise wait for "100 Continue" before larger bodies and label plain
        // bodies as form data.
        if (!headers.Has("Expect")) {
            // A name with a colon and nothing after it tells libcurl to leave out the header it
            // would add by itself.
            lines.emplace_back("Expect:");
        }
        if (withBody && !req.form && !headers.Has("Content-Type")) {
            lines.emplace_back("Content-Type:");
        }
        // Declared outside the switch because it has to live until perform returns: linePtrs
        // points to its text. Basic joins user and password with a colon and encodes the pair.
        Secret authLine;
        if (credentials) {
            switch (auth.kind) {
                case Auth::Kind::None:
                    break;
                case Auth::Kind::Bearer:
                    authLine = Secret("Authorization: Bearer " + auth.secret.reveal());
                    break;
                case Auth::Kind::Basic: {
                    Secret pair(auth.user + ":" + auth.secret.reveal());
                    authLine = Secret("Authorization: Basic " + base64(pair.reveal()));
                    break;
                }
                case Auth::Kind::Header:
                    authLine = Secret(auth.name + ": " + auth.prefix + auth.secret.reveal());
                    break;
            }
        }
        // The pointers are collected only when lines is complete, since a growing vector moves its
        // strings and would leave them dangling.
        std::vector<const char*> linePtrs;
        for (const auto& l : lines) {
            linePtrs.push_back(l.c_str());
        }
        if (!authLine.empty()) {
            linePtrs.push_back(authLine.reveal().c_str());
        }

        ZilNetRequest nr{};
        nr.method = method.c_str();
        nr.url = url.c_str();
        nr.headers = linePtrs.data();
        nr.headerCount = linePtrs.size();
        // A form travels in parts and a raw body in body; this flag is set only for the raw one.
        nr.hasBody = withBody && !req.form ? 1 : 0;
        nr.body = req.body.data();
        nr.bodyLen = withBody ? req.body.size() : 0;
        nr.parts = withBody ? parts.data() : nullptr;
        nr.partCount = withBody ? parts.size() : 0;
        nr.timeoutMs = timeoutMs;
        nr.userAgent = options_.userAgent.c_str();
        nr.caFile = caFile;
        nr.caPath = caPath;
        // A body kept in memory is decoded whole (see ZilNetRequest); a download streams.
        nr.wholeBodyLimit = req.downloadPath.empty() ? (req.maxBodyBytes > 0 ? req.maxBodyBytes : kDefaultMaxBody) : 0;
        nr.user = &x;
        nr.onHeader = &Exchange::onHeader;
        nr.onBody = &Exchange::onBody;
        nr.bodyRoom = &Exchange::bodyRoom;
        nr.bodyWritten = &Exchange::bodyWritten;
        nr.onProgress = &Exchange::onProgress;

        // Empties the answer of the previous hop, so that the text of a redirect page does not end
        // up before the real body.
        x.startHop();
        ZilNetOutcome out{};
        backend_->perform(handle_, &nr, &out);

        if (out.failure != kZilNetOk) {
            // Comes before the choice of an error, so that none of the returns below leaves a
            // partial download behind.
            x.finishFile(true);
            // When a callback stopped the transfer, the backend only knows that it was aborted, so
            // the stored reason is looked at first.
            if (x.sinkErr) {
                return x.sinkErr;
            }
            if (x.bodyTooLarge || out.failure == kZilNetBodyTooLarge) {
                return fail(Errorf("response body too large (more than %d bytes)",
                                   req.maxBodyBytes > 0 ? req.maxBodyBytes : kDefaultMaxBody));
            }
            // An abort counts as a time limit only when the context is done, which is when
            // onProgress asks for it.
            if (out.failure == kZilNetTimeout || (out.failure == kZilNetAborted && ctx.Done())) {
                if (Error err = ctx.Err()) {
                    return fail(err);
                }
                // The time-out was rounded down to whole milliseconds, so the backend may stop
                // shortly before the deadline. The 5 ms keep that from being taken for a connect
                // time-out.
                if (deadline && Clock::now() + std::chrono::milliseconds(5) >= *deadline) {
                    if (Error err = expired()) {
                        return fail(err);
                    }
                    return fail(MakeError<MessageError>(
                        x.headersDone ? "context deadline exceeded (Client.Timeout or context cancellation while "
                                        "reading body)"
                                      : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                        ErrDeadlineExceeded()));
                }
                // libcurl's own connect time-out, before ours.
                return fail(MakeError<NetError>(NetError::Kind::Connect,
                                                "dial tcp " + hostPort(first.host, first.port) + ": i/o timeout",
                                                ETIMEDOUT));
            }
            if (out.failure == kZilNetBadUrl) {
                // fail reads op when it is called, so the error starts with "parse", as Go words a
                // bad address.
                op = "parse";
                return fail(NewError(out.message != nullptr ? out.message : "invalid URL"));
            }
            return fail(transportError(out, parseOrigin(url)));
        }

        int code = x.statusCode;
        // Other 3xx codes, such as 304, are ordinary answers and are returned to the caller.
        bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        // With following turned off, or without a target address, the redirect itself becomes the
        // response.
        if (follow && redirect && out.redirectUrl != nullptr && *out.redirectUrl != '\0') {
            std::string target = out.redirectUrl;
            // With a limit of 10, ten redirects are followed and the eleventh ends here. url is
            // set to the target first, so the error names the address that was not visited.
            if (redirects + 1 > options_.maxRedirects) {
                url = target;
                return fail(Errorf("stopped after %d redirects", options_.maxRedirects));
            }
            Origin next = parseOrigin(target);
            if (Error err = checkURL(target, next)) {
                url = target;
                return fail(err);
            }
            if (req.httpsOnly && next.scheme == "http" && !isLoopbackHost(next.host)) {
                return plainDownloadRefused(op, target);
            }
            // Compares with the address of the current hop, since an earlier redirect may already
            // have changed the scheme.
            if (parseOrigin(url).scheme == "https" && next.scheme == "http" && !isLoopbackHost(next.host)) {
                // An answer over plain HTTP could have been written by anyone on the way.
                return fail(Errorf("refusing to follow a redirect from HTTPS to plain HTTP (%s)",
                                   redactURL(target.substr(0, target.find_first_of("?#")))));
            }
            // Scheme, host and port all have to match, so another port on the same host also
            // leaves the origin.
            if (!(next == first)) {
                // Credentials belong to the first origin; once the chain leaves it they stay behind.
                credentials = false;
            }
            // 307 and 308 repeat the request with its method and body. The other codes turn it
            // into a GET without a body, except that HEAD stays HEAD.
            if (code != 307 && code != 308) {
                if (method != "GET" && method != "HEAD") {
                    method = "GET";
                }
                withBody = false;
            }
            url = std::move(target);
            continue;
        }

        // An empty answer never reached onBody, so the file is created here and a successful
        // download always leaves one.
        if (x.toFile() && x.fd < 0 && !x.openFile()) {
            return x.sinkErr;
        }
        // A download is complete only when close succeeds; otherwise finishFile has already
        // removed the file.
        if (Error err = x.finishFile(false)) {
            return err;
        }
        Response resp;
        resp.statusCode = code;
        // The server's own reason is preferred, with the standard wording as a fallback, for
        // example "404 Not Found".
        std::string reason = x.reason.empty() ? std::string(StatusText(code)) : x.reason;
        resp.status = reason.empty() ? std::to_string(code) : std::to_string(code) + " " + reason;
        for (auto& f : x.fields) {
            resp.headers.Add(std::move(f.name), std::move(f.value));
        }
        // Read before the body is moved away on the next line. The cap keeps one huge answer from
        // making every later request reserve as much.
        bodyHint_ = std::max(bodyHint_, std::min(x.body.size(), kMaxBodyHint));
        resp.body = std::move(x.body);
        // The address that finally answered, which differs from the one requested after a
        // redirect.
        resp.url = url;
        return resp;
    }
}

}  // namespace zil::http
