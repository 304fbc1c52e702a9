/*
 * Sends forge API calls over HTTP and turns each answer into a Response or an error. Do resolves
 * the address, applies the origin rule and loops over once, which makes a single exchange, turns
 * error statuses into an APIError and works out the next page of a good answer. retryAfter reads
 * the error that once built, so the status and Retry-After stored there steer the loop. Download
 * runs Do against a temporary file and renames it into place. What differs between forges comes
 * from the Policy given to the constructor.
 */
#include "adapter/rest/client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "adapter/rest/calls.hpp"
#include "adapter/rest/links.hpp"
#include "flags/global_options.hpp"
#include "logger/logger.hpp"
#include "progress/progress_bar.hpp"
#include "util/format.hpp"
#include "util/origin.hpp"
#include "util/terminal.hpp"

namespace zil::adapter::rest {

namespace {

using Clock = std::chrono::steady_clock;

// A whole number of seconds in text, or -1.
int64_t seconds(const std::string& text) {
    // Twelve digits at most keep the sum below far inside int64_t. Signs, blanks and the date form
    // of Retry-After hold other characters and give -1 as well.
    if (text.empty() || text.size() > 12) {
        return -1;
    }
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

// When the rate budget comes back, from the reset headers (epoch seconds) or Retry-After.
std::string resetTime(const http::Headers& headers) {
    for (const char* name : {"X-RateLimit-Reset", "RateLimit-Reset"}) {
        // RateLimit-Reset is seconds from now in the IETF draft, epoch seconds on GitLab.
        const int64_t n = seconds(headers.Get(name));
        // Size tells the two meanings apart: 1700000000 is taken as an epoch time, 60 as a minute
        // from now. Both headers are read this way.
        if (n > 1'000'000'000) {
            return FormatRFC3339(FromUnix(n));
        }
        if (n >= 0) {
            return FormatRFC3339(FromUnix(Now().unix + n));
        }
    }
    // Reached only when neither reset header holds a usable number.
    if (const int64_t n = seconds(headers.Get("Retry-After")); n >= 0) {
        return FormatRFC3339(FromUnix(Now().unix + n));
    }
    return "unknown";
}

std::string hostOf(const std::string& origin) {
    const auto sep = origin.find("://");
    return sep == std::string::npos ? origin : origin.substr(sep + 3);
}

// A boundary that occurs in no part of body.
std::string boundaryFor(const MultipartBody& body) {
    std::random_device rd;
    for (int i = 0; i < 1000; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "zil-%08x%08x", rd(), rd());
        const std::string b = buf;
        bool clash = false;
        // Names are searched as well as contents, because both are written into the body, where a
        // stray boundary would end a part early.
        for (const auto& part : {&body.fields, &body.files}) {
            for (const auto& [k, v] : *part) {
                clash = clash || k.find(b) != std::string::npos || v.find(b) != std::string::npos;
            }
        }
        if (!clash) {
            return b;
        }
    }
    return "zil-boundary-fallback-0123456789abcdef";
}

// A form field or file name inside a quoted header parameter.
std::string quotedParam(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        // A line break in a name would start a new header line inside the part, so it becomes a
        // blank. Quotes and backslashes got a backslash above: a"b is written as a\"b.
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

// Writes each part as a boundary line, its headers, an empty line and the content. The boundary
// must not occur in the body, which boundaryFor looks after.
std::string encodeMultipart(const MultipartBody& body, const std::string& boundary) {
    std::string out;
    for (const auto& [name, value] : body.fields) {
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quotedParam(name) + "\"\r\n\r\n";
        out += value + "\r\n";
    }
    for (const auto& [filename, content] : body.files) {
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
               quotedParam(filename) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        out += content + "\r\n";
    }
    // The two trailing dashes mark the end of the whole body; without them a receiver would wait
    // for another part.
    out += "--" + boundary + "--\r\n";
    return out;
}

// How long to wait before trying r's request again, or nullopt when it is not to be tried again.
std::optional<Duration> retryAfter(const Result<Response>& r, Duration wait) {
    if (r) {
        return std::nullopt;
    }
    if (const auto* api = As<APIError>(r.error())) {
        if (api->StatusCode == 502 || api->StatusCode == 503 || api->StatusCode == 504 || api->StatusCode == 429) {
            // A missing, zero or unreadable Retry-After leaves the duration at zero, and the
            // caller's own wait applies.
            return api->RetryAfter.count() > 0 ? api->RetryAfter : wait;
        }
        return std::nullopt;
    }
    // Only a connection that was never made: any later failure may have reached the server.
    const auto* net = As<http::NetError>(r.error());
    // A connection attempt that timed out is not repeated either, although nothing was sent.
    if (net != nullptr && net->kind() == http::NetError::Kind::Connect && !net->Timeout()) {
        return wait;
    }
    return std::nullopt;
}

// A fresh, empty file beside path, created as a plain create would make it (0666 less the
// umask) and never over an existing file.
Result<std::string> createBeside(const std::string& path) {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".zil-download-%08x", rd());
        std::string tmp = path + suffix;
        // O_EXCL makes the call fail when the name exists, even as a symbolic link, so the file is
        // certain to be new.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::close(fd);
            // Only the name is passed on; the empty file stays behind and keeps that name taken
            // until the download fills it.
            return tmp;
        }
        // Only a taken name is worth another random suffix. A missing directory or a denied
        // permission would fail the same way each time.
        if (errno != EEXIST) {
            return Errorf("open %s: %s", path, std::strerror(errno));
        }
    }
    return Errorf("open %s: no free temporary name beside it", path);
}

}  // namespace

std::string APIError::text() const {
    return Sprintf("%s %s: %d %s", Method, URL, StatusCode, Message);
}

StatusKind KindOf(int statusCode, const http::Headers& headers) {
    switch (statusCode) {
        case 401:
            return StatusKind::Auth;
        case 403:
            // Either header spelling counts, and only the exact text "0"; a 403 without it is a
            // plain refusal.
            return headers.Get("X-RateLimit-Remaining") == "0" || headers.Get("RateLimit-Remaining") == "0"
                       ? StatusKind::RateLimit
                       : StatusKind::Permission;
        case 404:
            return StatusKind::NotFound;
        case 409:
        case 422:
            return StatusKind::Rejected;
        case 429:
            return StatusKind::RateLimit;
        default:
            // Other also takes the remaining 4xx answers, such as 400 and 410.
            return statusCode >= 500 && statusCode < 600 ? StatusKind::Failed : StatusKind::Other;
    }
}

// origin_ is computed from the member base_, since the parameter has been moved from by then. This
// relies on base_ being declared before origin_ in the class.
Client::Client(Policy policy, std::string base, Secret token, Duration requestTimeout, RetryPolicy retry)
    : policy_(std::move(policy)),
      base_(std::move(base)),
      origin_(OriginOf(base_)),
      token_(std::move(token)),
      timeout_(requestTimeout),
      retry_(std::move(retry)) {
    http::ClientOptions opts;
    // Without a token no credential is set up, and requests go out anonymously.
    if (!token_.empty() && policy_.auth) {
        opts.auth = policy_.auth(token_);
    }
    opts.headers = policy_.headers;
    http_ = std::make_unique<http::Client>(std::move(opts));
}

Client::~Client() = default;

// Builds a separate client with its own http::Client from copies of the settings, so this one
// keeps its token.
std::unique_ptr<Client> Client::WithToken(Secret token) const {
    return std::make_unique<Client>(policy_, base_, std::move(token), timeout_, retry_);
}

std::string Client::URLFor(std::string_view path, const Query& query) const {
    std::string url;
    if (path.starts_with("https://") || path.starts_with("http://")) {
        // The branches join base and path with one slash: "base/" with "/repos" and "base" with
        // "repos" both give "base/repos". An empty path leaves the base as it is.
        url = std::string(path);
    } else if (base_.ends_with('/') && path.starts_with('/')) {
        url = base_ + std::string(path.substr(1));
    } else if (!base_.ends_with('/') && !path.empty() && !path.starts_with('/')) {
        url = base_ + "/" + std::string(path);
    } else {
        url = base_ + std::string(path);
    }
    return WithQuery(std::move(url), query, policy_.blankAsPlus);
}

Result<Response> Client::once(const Context& ctx, const Call& call, const std::string& url) {
    http::Request req;
    req.method = call.method;
    req.url = url;
    req.headers.Set("Accept", call.accept.empty() ? policy_.accept : call.accept);
    // At most one body is sent: jsonBody wins over rawBody, and rawBody over multipart.
    if (call.jsonBody) {
        req.body = *call.jsonBody;
        req.headers.Set("Content-Type", "application/json");
    } else if (call.rawBody) {
        req.body = *call.rawBody;
        req.headers.Set("Content-Type", call.contentType.empty() ? "application/octet-stream" : call.contentType);
    } else if (call.multipart) {
        const std::string boundary = boundaryFor(*call.multipart);
        req.body = encodeMultipart(*call.multipart, boundary);
        req.headers.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
    }
    if (call.followRedirects) {
        req.followRedirects = *call.followRedirects;
    }
    req.downloadPath = call.downloadPath;
    req.downloadProgress = call.downloadProgress;
    req.httpsOnly = call.download || !call.downloadPath.empty();
    // A limit set by the call holds for memory and file alike; only the defaults differ, 32 MiB in
    // memory and 4 GiB on disk.
    req.maxBodyBytes = call.maxBodyBytes > 0 ? call.maxBodyBytes : kMaxJSONBody;
    req.maxFileBytes = call.maxBodyBytes > 0 ? call.maxBodyBytes : kMaxDownload;
    req.timeout = call.timeout.count() > 0 ? call.timeout : timeout_;
    auto send = [&]() -> Result<http::Response> {
        if (call.withCredentials.value_or(true)) {
            return http_->Do(ctx, req);
        }
        // A throwaway client without the auth option, as http_ has the credential built in. The
        // policy's default headers are still sent.
        http::ClientOptions plainOpts;
        plainOpts.headers = policy_.headers;
        http::Client plain(std::move(plainOpts));
        return plain.Do(ctx, req);
    };
    auto resp = send();
    if (!resp) {
        logger::Debug("request failed", "forge", policy_.name, "method", call.method, "url", url, "error",
                      resp.error());
        // Passed on unchanged, because retryAfter looks for the http::NetError in it.
        return resp.error();
    }
    logger::Debug("request", "forge", policy_.name, "method", call.method, "url", url, "status", resp->statusCode);
    Response out;
    out.StatusCode = resp->statusCode;
    out.Status = std::move(resp->status);
    out.Headers = std::move(resp->headers);
    out.Body = std::move(resp->body);
    out.URL = resp->url.empty() ? url : resp->url;
    if (out.StatusCode >= 400 || out.StatusCode < 100) {
        std::string message = policy_.errorMessage ? policy_.errorMessage(out.StatusCode, out.Body) : std::string();
        if (message.empty()) {
            auto text = http::StatusText(out.StatusCode);
            message = text.empty() ? std::string("unexpected answer") : std::string(text);
        }
        const StatusKind kind = KindOf(out.StatusCode, out.Headers);
        // Stays empty for Permission, Rejected, Failed and Other; callers tell those apart by the
        // APIError's Kind.
        Error cause;
        switch (kind) {
            case StatusKind::Auth:
                cause = models::AuthError(hostOf(origin_), message);
                break;
            case StatusKind::NotFound:
                cause = models::NotFound("resource", url);
                break;
            case StatusKind::RateLimit:
                cause = models::RateLimited(hostOf(origin_), resetTime(out.Headers));
                break;
            default:
                break;
        }
        // message is given away only here, after the cause above has made use of it.
        auto err =
            std::make_shared<APIError>(call.method, url, out.StatusCode, std::move(message), kind, std::move(cause));
        // Read for every error status, though retryAfter uses it only for 429, 502, 503 and 504.
        if (const int64_t s = seconds(out.Headers.Get("Retry-After")); s >= 0) {
            err->RetryAfter = std::chrono::seconds(s);
        }
        return Error(std::move(err));
    }
    switch (policy_.next) {
        case NextRule::LinkHeader:
            out.NextPage = NextPageFromLinks(out.Headers.Values("Link"));
            break;
        case NextRule::NextPageHeader:
            // When the header is present it decides alone, and the Link header is not consulted.
            if (std::string next = out.Headers.Get("X-Next-Page"); !next.empty()) {
                const int64_t n = seconds(next);
                // The upper bound keeps the cast to int in range: "12" gives 12, while "0", text
                // or a value from 1000000 up gives 0, meaning no next page.
                out.NextPage = n > 0 && n < 1'000'000 ? static_cast<int>(n) : 0;
            } else {
                out.NextPage = NextPageFromLinks(out.Headers.Values("Link"));
            }
            break;
        case NextRule::BodyNext:
            out.NextURL = NextLink(out.Body);
            break;
    }
    return out;
}

Result<Response> Client::Do(const Context& ctx, const Call& call) {
    auto path = call.path.Text();
    if (!path) {
        return path.error();
    }
    const std::string url = URLFor(*path, call.query);
    // An address from an answer may point anywhere; the credentials go only to the API's own origin.
    if (policy_.sameOriginOnly && OriginOf(url) != origin_) {
        return Errorf("%s %s: refusing to follow a link away from %s", call.method, url, origin_);
    }
    // Other methods get exactly one try, since a repeat could carry out the same change twice.
    const bool idempotent = call.method == "GET" || call.method == "HEAD";
    Duration wait = retry_.firstWait;
    Duration spent{0};
    for (int attempt = 1;; ++attempt) {
        const auto start = Clock::now();
        auto r = once(ctx, call, url);
        // spent counts the exchanges as well as the waits, so slow answers use up the retry budget
        // too.
        spent += std::chrono::duration_cast<Duration>(Clock::now() - start);
        if (!idempotent || attempt >= retry_.maxTries || ctx.Err()) {
            return r;
        }
        const auto delay = retryAfter(r, wait);
        // A wait that would overrun the budget is not begun. With the default 10 seconds, a 429
        // asking for 60 is returned at once, while the usual waits of 250 and 500 ms fit if the
        // answers are quick.
        if (!delay || spent + *delay > retry_.budget) {
            return r;
        }
        logger::Debug("request retried", "forge", policy_.name, "method", call.method, "url", url, "attempt", attempt);
        if (retry_.sleep) {
            retry_.sleep(*delay);
        } else {
            const auto until = Clock::now() + *delay;
            // Sleeping in steps of 10 ms lets the end of the context be noticed quickly instead of
            // after the full delay.
            for (int i = 0; i < 100'000 && Clock::now() < until && !ctx.Err(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        spent += *delay;
        // Once the context has ended during the wait, its error replaces the earlier answer and no
        // further request is sent.
        if (auto err = ctx.Err()) {
            return err;
        }
        // Doubles even when the delay came from Retry-After, so the fallback wait grows with each
        // try.
        wait *= 2;
    }
}

Result<Response> Client::Download(const Context& ctx, Call call, const std::string& dest,
                                  const DownloadProgress& progress) {
    // The file lies in dest's own directory, which lets the final rename replace dest in one step
    // rather than copy across file systems.
    auto tmp = createBeside(dest);
    if (!tmp) {
        return tmp.error();
    }
    call.downloadPath = *tmp;
    std::unique_ptr<progress::ProgressBar> bar;
    const progress::Writer writer = progress.writer ? progress.writer : progress::StderrWriter();
    const bool quiet = progress.quiet ? progress.quiet() : flags::Global().quiet;
    const bool terminal =
        writer.fd >= 0 && (progress.isTerminal ? progress.isTerminal(writer.fd) : IsTerminal(writer.fd));
    if (!progress.label.empty() && terminal && !quiet) {
        // The bar is made at the first report, when the total may be known; -1 stands for an
        // unknown size. The lambda refers to locals of this function, which outlive the Do call
        // that uses it.
        call.downloadProgress = [&](int64_t done, int64_t total) {
            if (!bar) {
                bar = progress::NewDownloadProgressBar(progress.label, total > 0 ? total : -1, writer);
            }
            bar->SetCurrent(done);
        };
    }
    auto r = Do(ctx, call);
    if (bar) {
        bar->Finish();
    }
    // Any status other than 200 discards the file, even a successful one such as 204 or 206. The
    // caller then gets that answer without an error and must check StatusCode.
    if (!r || r->StatusCode != 200) {
        ::unlink(tmp->c_str());
        return r;
    }
    if (::rename(tmp->c_str(), dest.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno before the message is built.
        const int e = errno;
        ::unlink(tmp->c_str());
        return Errorf("rename %s: %s", dest, std::strerror(e));
    }
    return r;
}

}  // namespace zil::adapter::rest
