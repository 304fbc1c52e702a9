// zil-net.so: one HTTP exchange per call on a reused libcurl easy handle.

#include <curl/curl.h>
#include <libdeflate.h>
#include <string.h>   // explicit_bzero
#include <strings.h>  // strncasecmp

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "backends/net/net_backend.hpp"

namespace {

// Buffers above this size are given back after the exchange that needed them.
constexpr size_t kKeptBuffer = size_t{8} << 20;

struct Handle {
    CURL* easy = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    // Whole-body gzip decoding (ZilNetRequest::wholeBodyLimit): the compressed body as it
    // arrives, kept for the next exchange.
    libdeflate_decompressor* inflater = nullptr;
    std::string compressed;
};

struct Call {
    const ZilNetRequest* req;
    Handle* h;
    bool whole = false;  // gzip bodies are kept and decoded whole (ZilNetRequest::wholeBodyLimit)
    bool aborted = false;
    bool inHeaders = false;  // a status line came, the empty line that ends its header not yet
    bool gzip = false;       // the current response's body is gzip, kept to be decoded whole
    bool tooLarge = false;   // ... and already larger than any body within the limit compresses to
};

// Whether the header line (no line end) says that the body is gzip.
bool namesGzip(const char* line, size_t n) {
    constexpr size_t kName = sizeof("content-encoding:") - 1;
    if (n < kName || strncasecmp(line, "content-encoding:", kName) != 0) {
        return false;
    }
    size_t b = kName;
    while (b < n && (line[b] == ' ' || line[b] == '\t')) {
        ++b;
    }
    while (n > b && (line[n - 1] == ' ' || line[n - 1] == '\t')) {
        --n;
    }
    return (n - b == 4 && strncasecmp(line + b, "gzip", 4) == 0) ||
           (n - b == 6 && strncasecmp(line + b, "x-gzip", 6) == 0);
}

// The most a body of limit bytes takes compressed: deflate's stored blocks add 5 bytes to every
// 65,535, gzip a header and a trailer.
size_t compressedBound(size_t limit) {
    return limit + limit / 8192 + 4096;
}

size_t onHeader(char* data, size_t size, size_t count, void* userp) {
    auto* call = static_cast<Call*>(userp);
    size_t len = size * count;
    size_t n = len;
    while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r')) {
        --n;
    }
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        call->inHeaders = true;
        call->gzip = false;  // a new response (after 100 Continue, say): its own encoding counts
        call->h->compressed.clear();
    } else if (n == 0) {
        call->inHeaders = false;
    } else if (call->whole && namesGzip(data, n)) {
        call->gzip = true;
    }
    if (call->req->onHeader != nullptr && call->req->onHeader(call->req->user, data, n) != 0) {
        call->aborted = true;
        return 0;
    }
    return len;
}

size_t onBody(char* data, size_t size, size_t count, void* userp) {
    auto* call = static_cast<Call*>(userp);
    size_t len = size * count;
    if (call->gzip) {
        std::string& kept = call->h->compressed;
        const size_t bound = compressedBound(call->req->wholeBodyLimit);
        if (len > bound - std::min(kept.size(), bound)) {
            call->tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        kept.append(data, len);
        return len;
    }
    if (call->req->onBody != nullptr && call->req->onBody(call->req->user, data, len) != 0) {
        call->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return len;
}

int onProgress(void* userp, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* call = static_cast<Call*>(userp);
    if (call->req->onProgress != nullptr &&
        call->req->onProgress(call->req->user, dlNow, dlTotal, ulNow, ulTotal) != 0) {
        call->aborted = true;
        return 1;
    }
    return 0;
}

ZilNetFailure classify(CURLcode code, const Call& call, const char* errbuf) {
    if (call.tooLarge) {
        return kZilNetBodyTooLarge;
    }
    if (call.aborted) {
        return kZilNetAborted;
    }
    // libcurl 7.88 reports a header line beyond its limit as running out of memory, and all
    // header lines beyond theirs as a receive error with this text.
    if ((code == CURLE_OUT_OF_MEMORY && call.inHeaders) ||
        (code == CURLE_RECV_ERROR && std::strncmp(errbuf, "Too large response headers", 26) == 0)) {
        return kZilNetHeaderTooLarge;
    }
    switch (code) {
        case CURLE_OK:
            return kZilNetOk;
        case CURLE_URL_MALFORMAT:
            return kZilNetBadUrl;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return kZilNetUnsupportedScheme;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kZilNetResolve;
        case CURLE_COULDNT_CONNECT:
            return kZilNetConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return kZilNetTimeout;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR:
            return kZilNetAborted;
        case CURLE_PEER_FAILED_VERIFICATION:
            return kZilNetTlsVerify;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_ENGINE_INITFAILED:
            return kZilNetTls;
        case CURLE_SEND_ERROR:
            return kZilNetSend;
        case CURLE_RECV_ERROR:
            return kZilNetRecv;
        case CURLE_GOT_NOTHING:
            return kZilNetEmptyReply;
        case CURLE_PARTIAL_FILE:
            return kZilNetPartial;
        case CURLE_READ_ERROR:
            return kZilNetReadFile;
        default:
            return kZilNetOther;
    }
}

// Connections, TLS sessions and name lookups shared by every client of the process, so that a
// second client talking to the same origin (a token check, then the command's own requests)
// reuses the first one's connection. libcurl only reuses a connection for a request with the
// same origin and TLS settings; credentials travel per request, not per connection.
struct Share {
    CURLSH* sh = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

Share* processShare() {
    // Never destroyed: handles may still refer to it while the process exits.
    static Share* share = [] {
        auto* s = new Share;
        s->sh = curl_share_init();
        if (s->sh == nullptr) {
            return s;
        }
        auto lock = [](CURL*, curl_lock_data data, curl_lock_access, void* user) {
            static_cast<Share*>(user)->locks[data].lock();
        };
        auto unlock = [](CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); };
        curl_share_setopt(s->sh, CURLSHOPT_LOCKFUNC, static_cast<curl_lock_function>(lock));
        curl_share_setopt(s->sh, CURLSHOPT_UNLOCKFUNC, static_cast<curl_unlock_function>(unlock));
        curl_share_setopt(s->sh, CURLSHOPT_USERDATA, s);
        for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
            curl_share_setopt(s->sh, CURLSHOPT_SHARE, data);
        }
        return s;
    }();
    return share;
}

void* openHandle() {
    static std::once_flag once;
    static CURLcode initCode = CURLE_OK;
    std::call_once(once, [] { initCode = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initCode != CURLE_OK) {
        return nullptr;
    }
    processShare();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return nullptr;
    }
    auto* h = new Handle;
    h->easy = easy;
    return h;
}

void closeHandle(void* p) {
    auto* h = static_cast<Handle*>(p);
    if (h == nullptr) {
        return;
    }
    curl_easy_cleanup(h->easy);
    if (h->inflater != nullptr) {
        libdeflate_free_decompressor(h->inflater);
    }
    delete h;
}

uint32_t littleEndian32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Decodes the gzip body kept in h->compressed (one member, or several in a row; anything after
// them that is not another member is ignored, as gzip does) straight into the caller's body.
ZilNetFailure deliverGzip(Handle* h, Call& call, const char** message) {
    const std::string& in = h->compressed;
    const ZilNetRequest* req = call.req;
    const size_t limit = req->wholeBodyLimit;
    if (in.empty()) {
        return kZilNetOk;
    }
    if (h->inflater == nullptr && (h->inflater = libdeflate_alloc_decompressor()) == nullptr) {
        *message = "out of memory";
        return kZilNetOther;
    }
    // A member ends with its decoded size (modulo 2^32): the first guess at the room needed.
    size_t room = std::min(
        limit, std::max<size_t>(in.size() >= 4 ? littleEndian32(in.data() + in.size() - 4) : 0, in.size() * 4));
    for (;;) {
        char* out = req->bodyRoom(req->user, room);
        if (out == nullptr) {
            *message = "out of memory";
            return kZilNetOther;
        }
        size_t inPos = 0;
        size_t outPos = 0;
        libdeflate_result r = LIBDEFLATE_SUCCESS;
        do {
            size_t inUsed = 0;
            size_t outUsed = 0;
            r = libdeflate_gzip_decompress_ex(h->inflater, in.data() + inPos, in.size() - inPos, out + outPos,
                                              room - outPos, &inUsed, &outUsed);
            inPos += inUsed;
            outPos += outUsed;
        } while (r == LIBDEFLATE_SUCCESS && in.size() - inPos >= 2 && static_cast<unsigned char>(in[inPos]) == 0x1f &&
                 static_cast<unsigned char>(in[inPos + 1]) == 0x8b);
        if (r == LIBDEFLATE_SUCCESS) {
            req->bodyWritten(req->user, outPos);
            return kZilNetOk;
        }
        req->bodyWritten(req->user, 0);
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE) {
            *message = "the response body is not valid gzip data";
            return kZilNetOther;
        }
        if (room >= limit) {
            return kZilNetBodyTooLarge;
        }
        room = room > limit / 2 ? limit : room * 2;
    }
}

// Gives back what an unusually large body left behind.
void trimBuffers(Handle* h) {
    if (h->compressed.capacity() > kKeptBuffer) {
        std::string().swap(h->compressed);
    } else {
        h->compressed.clear();
    }
}

// Sets the request line and body. GET, HEAD and POST use libcurl's own modes; other methods
// are named explicitly.
bool setMethodAndBody(CURL* easy, const ZilNetRequest* req, curl_mime** mime) {
    const char* m = req->method;
    if (req->partCount > 0) {
        *mime = curl_mime_init(easy);
        if (*mime == nullptr) {
            return false;
        }
        for (size_t i = 0; i < req->partCount; ++i) {
            const ZilNetPart& p = req->parts[i];
            curl_mimepart* part = curl_mime_addpart(*mime);
            if (part == nullptr || curl_mime_name(part, p.name) != CURLE_OK) {
                return false;
            }
            CURLcode rc = CURLE_OK;
            if (p.filePath != nullptr) {
                rc = curl_mime_filedata(part, p.filePath);
                if (rc == CURLE_OK && p.fileName != nullptr) {
                    rc = curl_mime_filename(part, p.fileName);
                }
                if (rc == CURLE_OK) {
                    rc = curl_mime_type(part, p.contentType != nullptr ? p.contentType : "application/octet-stream");
                }
            } else {
                rc = curl_mime_data(part, p.value, p.valueLen);
                if (rc == CURLE_OK && p.contentType != nullptr) {
                    rc = curl_mime_type(part, p.contentType);
                }
            }
            if (rc != CURLE_OK) {
                return false;
            }
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, *mime);
    } else if (req->hasBody != 0) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req->bodyLen));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req->bodyLen > 0 ? req->body : "");
    } else if (std::strcmp(m, "HEAD") == 0) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    bool bodyMode = req->partCount > 0 || req->hasBody != 0;
    if ((bodyMode && std::strcmp(m, "POST") != 0) ||
        (!bodyMode && std::strcmp(m, "GET") != 0 && std::strcmp(m, "HEAD") != 0)) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m);
    }
    return true;
}

void perform(void* p, const ZilNetRequest* req, ZilNetOutcome* out) {
    auto* h = static_cast<Handle*>(p);
    CURL* easy = h->easy;
    // Reset keeps live connections, the TLS session cache and the DNS cache.
    curl_easy_reset(easy);
    h->errbuf[0] = '\0';
    h->compressed.clear();
    // A caller that names the encodings it takes gets them decoded by libcurl as they stream.
    bool askedEncoding = false;
    for (size_t i = 0; i < req->headerCount; ++i) {
        askedEncoding = askedEncoding || strncasecmp(req->headers[i], "accept-encoding:", 16) == 0;
    }
    const bool whole =
        req->wholeBodyLimit > 0 && req->bodyRoom != nullptr && req->bodyWritten != nullptr && !askedEncoding;
    Call call{req, h, whole};

    *out = ZilNetOutcome{};
    out->message = "";
    out->primaryIp = "";
    out->localIp = "";

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, h->errbuf);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (CURLSH* sh = processShare()->sh) {
        curl_easy_setopt(easy, CURLOPT_SHARE, sh);
    }
    curl_easy_setopt(easy, CURLOPT_URL, req->url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!whole) {
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (req->caFile != nullptr) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, req->caFile);
    }
    if (req->caPath != nullptr) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, req->caPath);
    }
    if (req->userAgent != nullptr) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, req->userAgent);
    }
    if (req->timeoutMs > 0) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, req->timeoutMs);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &call);

    curl_slist* headers = nullptr;
    bool ok = true;
    auto add = [&](const char* line) {
        curl_slist* next = ok ? curl_slist_append(headers, line) : nullptr;
        if (next == nullptr) {
            ok = false;
        } else {
            headers = next;
        }
    };
    for (size_t i = 0; i < req->headerCount && ok; ++i) {
        add(req->headers[i]);
    }
    if (whole) {
        add("Accept-Encoding: gzip");
    }
    curl_mime* mime = nullptr;
    if (ok) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        ok = setMethodAndBody(easy, req, &mime);
    }

    CURLcode code = ok ? curl_easy_perform(easy) : CURLE_OUT_OF_MEMORY;
    out->failure = classify(code, call, h->errbuf);
    out->message = h->errbuf[0] != '\0' ? h->errbuf : curl_easy_strerror(code);
    if (code == CURLE_OK) {
        out->message = "";
        if (call.gzip) {
            out->failure = deliverGzip(h, call, &out->message);
        }
    }
    trimBuffers(h);
    long value = 0;
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &value) == CURLE_OK) {
        out->osErrno = value;
    }
    if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &value) == CURLE_OK) {
        out->verifyResult = value;
    }
    char* text = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &text) == CURLE_OK && text != nullptr) {
        out->primaryIp = text;
    }
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &value) == CURLE_OK) {
        out->primaryPort = value;
    }
    text = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &text) == CURLE_OK && text != nullptr) {
        out->localIp = text;
    }
    if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &value) == CURLE_OK) {
        out->localPort = value;
    }
    text = nullptr;
    if (code == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &text) == CURLE_OK) {
        out->redirectUrl = text;
    }
    // Unhook the header list and the form before they are freed.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, nullptr);
    // The list holds credentials: wipe them before the memory goes back to the allocator.
    for (curl_slist* l = headers; l != nullptr; l = l->next) {
        explicit_bzero(l->data, std::strlen(l->data));
    }
    curl_slist_free_all(headers);
    curl_mime_free(mime);
}

const ZilNetBackend kBackend = {kZilNetAbiVersion, openHandle, closeHandle, perform};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* zil_net_backend(void) {
    return &kBackend;
}
