#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/time.hpp"

struct ZilNetBackend;

namespace zil::http {

// One header field as sent or received.
struct Header {
    std::string name;
    std::string value;
};

// An ordered list of header fields; names compare without regard to case and may repeat
// (several Link fields, for example).
class Headers {
public:
    Headers() = default;
    Headers(std::initializer_list<Header> fields) : fields_(fields) {}

    // Appends a field, keeping any earlier ones of the same name.
    void Add(std::string name, std::string value);
    // Replaces every field of that name by one.
    void Set(std::string name, std::string value);
    // Removes every field of that name.
    void Del(std::string_view name);
    // The first value of the name, or "" when there is none.
    std::string Get(std::string_view name) const;
    // Every value of the name in order.
    std::vector<std::string> Values(std::string_view name) const;
    bool Has(std::string_view name) const;

    const std::vector<Header>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Header> fields_;
};

// Credentials of a request. They go only to the origin (scheme, host, port) the request was sent
// to: a redirect to another origin drops them, together with any Authorization or Cookie header.
struct Auth {
    enum class Kind { None, Bearer, Basic, Header };
    Kind kind = Kind::None;
    std::string user;    // Basic
    std::string name;    // Header: the header's name
    std::string prefix;  // Header: text before the secret, e.g. "token "
    Secret secret;       // the token or password

    // "Authorization: Bearer <token>".
    static Auth Bearer(Secret token);
    // "Authorization: Basic <base64(user:password)>".
    static Auth Basic(std::string user, Secret password);
    // "<name>: <prefix><value>", e.g. ("PRIVATE-TOKEN", token) or ("Authorization", token, "token ").
    static Auth CustomHeader(std::string name, Secret value, std::string prefix = "");
};

// A plain field of a multipart/form-data body.
struct FormField {
    std::string name;
    std::string value;
};

// A file part of a multipart/form-data body, read from path when the request is sent.
struct FormFile {
    std::string name;         // the form field's name
    std::string path;         // the file to send
    std::string filename;     // the file name the server sees; empty: the base name of path
    std::string contentType;  // empty: "application/octet-stream"
};

struct MultipartForm {
    std::vector<FormField> fields;
    std::vector<FormFile> files;
};

// Reports transferred bytes; total is -1 while unknown.
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // The body text, sent with POST, PUT and PATCH (an empty body as Content-Length 0) and with
    // any other method when non-empty. Set Content-Type in headers (e.g. "application/json").
    std::string body;
    // A multipart/form-data body instead of body; the Content-Type with its boundary is set.
    std::optional<MultipartForm> form;
    // Limit for the whole exchange, redirects included; zero: the client's timeout.
    Duration timeout{0};
    // Unset: the client's setting.
    std::optional<bool> followRedirects;
    // Kind None: the client's default credentials.
    Auth auth;
    // When set, the body of a 2xx answer is written to this file (created or truncated, mode 0666
    // before the umask) instead of Response::body; other answers keep their body in memory. A
    // failed transfer removes the partly written file.
    std::string downloadPath;
    ProgressFunc downloadProgress;  // bytes written to downloadPath so far
    ProgressFunc uploadProgress;    // request body bytes sent so far
    // Limit of a body kept in memory (decoded size): the transfer stops once the body would grow
    // past it, and the request fails. Zero: kDefaultMaxBody. Bodies written to downloadPath are
    // limited by maxFileBytes instead.
    size_t maxBodyBytes = 0;
    // Limit of a body written to downloadPath: the transfer stops once the file would grow past
    // it, the file is removed and the request fails. Zero: no limit.
    size_t maxFileBytes = 0;
    // Refuses plain HTTP to any host but a loopback one, for the address itself and for every
    // redirect, before anything is resolved or sent: for downloads, whose address (a signed
    // link) is a credential of its own even when the request carries none.
    bool httpsOnly = false;
};

inline constexpr size_t kDefaultMaxBody = 64u * 1024 * 1024;

struct Response {
    int statusCode = 0;
    // The status line as Go prints it: "404 Not Found". HTTP/2 carries no reason phrase, so the
    // standard text for the code is used then.
    std::string status;
    Headers headers;
    std::string body;
    // The address that answered, after any redirects.
    std::string url;
};

struct ClientOptions {
    // Limit for each exchange, redirects included; zero: none (the context may still set one).
    Duration timeout{0};
    std::string userAgent = "zil/0.2.0";
    bool followRedirects = true;
    int maxRedirects = 10;
    // Credentials for requests that bring none of their own.
    Auth auth;
    // Sent with every request that does not set the same header itself.
    Headers headers;
};

// What failed below HTTP, in the words Go's net package uses ("dial tcp 127.0.0.1:1: connect:
// connection refused", "tls: failed to verify certificate: x509: ...", "EOF").
class NetError final : public ErrorBase {
public:
    enum class Kind { DNS, Connect, TLS, Read, Write, Other };
    NetError(Kind kind, std::string text, int sysErrno = 0)
        : kind_(kind), text_(std::move(text)), sysErrno_(sysErrno) {}
    std::string text() const override { return text_; }
    Kind kind() const { return kind_; }
    // The system error number behind it (ECONNREFUSED, ENETUNREACH, ...), or 0.
    int sysErrno() const { return sysErrno_; }
    bool Timeout() const;

private:
    Kind kind_;
    std::string text_;
    int sysErrno_;
};

// A failed exchange in Go's url.Error form: `Get "https://host/x": <cause>`. The URL is shown
// without any password. The cause stays reachable (DeadlineExceededError, CanceledError, NetError).
class RequestError final : public WrappingError {
public:
    RequestError(std::string op, std::string url, Error cause)
        : op_(std::move(op)), url_(std::move(url)), cause_(std::move(cause)) {}
    std::string text() const override;
    Error unwrap() const override { return cause_; }
    const std::string& op() const { return op_; }
    const std::string& url() const { return url_; }
    // True when a deadline or time-out ended the exchange.
    bool Timeout() const;

private:
    std::string op_;
    std::string url_;
    Error cause_;
};

// Loads the net backend and initialises libcurl on a background thread, for a command that will
// make requests: the loading then overlaps its other start-up work. Problems are left for the
// first request to report. Only the first call starts a thread.
void PreloadNetwork();

// Waits until PreloadNetwork's thread is done. Every program that calls PreloadNetwork calls this
// before it exits: libraries must not be loading and initialising on one thread while another tears
// the process down. (An exit handler cannot do it: the libraries the thread loads register theirs
// later, and those run first.)
void FinishPreload();

// An HTTP client over one connection-reusing handle of the net backend, which is loaded with the
// first request (constructing a client loads nothing). One thread at a time may use a client.
class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(Client&& other) noexcept;
    Client& operator=(Client&& other) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends req and returns the answer, whatever its status. Fails with a RequestError when no
    // answer came: transport or TLS failure, the context's deadline or the timeout (the earlier of
    // the two; "context deadline exceeded"), cancellation, too many redirects or a bad URL; with
    // the file's own error ("open <path>: ...") when an upload file cannot be read or the
    // download file cannot be written.
    Result<Response> Do(const Context& ctx, const Request& req);
    // A GET of url with the client's defaults.
    Result<Response> Get(const Context& ctx, std::string url);

    const ClientOptions& options() const { return options_; }

private:
    static constexpr size_t kMaxBodyHint = 8 << 20;

    ClientOptions options_;
    const ZilNetBackend* backend_ = nullptr;
    void* handle_ = nullptr;
    size_t bodyHint_ = 0;  // the largest answer body so far, up to kMaxBodyHint: its next buffer's size
};

// The standard reason phrase of an HTTP status code ("Not Found"), or "" for unknown codes.
std::string_view StatusText(int code);

// The relations of an RFC 8288 Link header (`<https://x/?page=2>; rel="next", <...>; rel="last"`)
// mapped to their URLs; the first link of a relation wins. Malformed entries are skipped.
std::map<std::string, std::string> ParseLinkHeader(std::string_view header);

}  // namespace zil::http
