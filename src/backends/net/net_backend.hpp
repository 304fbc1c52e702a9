#pragma once

// The interface table of zil-net.so, the libcurl backend of util/http. Plain C data only: the
// front end (util/http.cpp) fills a ZilNetRequest, the backend runs one exchange on a reused
// libcurl handle and reports back through the callbacks and a ZilNetOutcome. Redirects, auth,
// header parsing and error texts stay in the front end; the backend never sees a C++ type.

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum { kZilNetAbiVersion = 2 };

// One part of a multipart/form-data body: a field (filePath null) or a file read from filePath.
struct ZilNetPart {
    const char* name;
    const char* value;  // field value (valueLen bytes); unused for files
    size_t valueLen;
    const char* filePath;
    const char* fileName;     // may be null: the base name of filePath
    const char* contentType;  // may be null
};

// What went wrong, classified so that the front end needs no libcurl header.
enum ZilNetFailure {
    kZilNetOk = 0,
    kZilNetBadUrl,
    kZilNetUnsupportedScheme,
    kZilNetResolve,
    kZilNetConnect,
    kZilNetTimeout,
    kZilNetAborted,  // a callback asked to stop
    kZilNetTlsVerify,
    kZilNetTls,
    kZilNetSend,
    kZilNetRecv,
    kZilNetEmptyReply,
    kZilNetPartial,  // the body ended before its announced length
    kZilNetReadFile,
    kZilNetOther,
    kZilNetHeaderTooLarge,  // a response header line, or all of them, beyond libcurl's limits
    kZilNetBodyTooLarge,    // the decoded body would exceed wholeBodyLimit
};

struct ZilNetRequest {
    const char* method;  // upper case
    const char* url;
    const char* const* headers;  // "Name: value" lines; "Name:" removes a default header
    size_t headerCount;
    const char* body;  // sent when hasBody is set (even when empty)
    size_t bodyLen;
    int hasBody;
    const ZilNetPart* parts;  // multipart body when partCount > 0
    size_t partCount;
    long timeoutMs;  // whole exchange; 0 = none
    const char* userAgent;
    const char* caFile;  // null: libcurl's default bundle
    const char* caPath;  // null: libcurl's default directory
    // Nonzero when the caller keeps the body in memory, at most this many bytes: unless a header
    // names the encodings to accept, the backend then asks for gzip itself and decodes each gzip
    // body whole, once it is complete (several times faster than decoding it as it streams),
    // straight into the caller's body through bodyRoom and bodyWritten. Zero: libcurl decodes
    // whatever it offered as the body streams.
    size_t wholeBodyLimit;

    void* user;
    // Each header line as received, status lines included (CR LF stripped). Nonzero return aborts.
    int (*onHeader)(void* user, const char* line, size_t len);
    // Decoded body bytes. Nonzero return aborts.
    int (*onBody)(void* user, const char* data, size_t len);
    // Whole-body decoding: room for len bytes (at most wholeBodyLimit) at the start of the body,
    // which holds nothing else; asked again, larger, when the body does not fit. Null on failure.
    char* (*bodyRoom)(void* user, size_t len);
    // ... of which the first len bytes are the body.
    void (*bodyWritten)(void* user, size_t len);
    // Called now and then during the exchange (totals 0 when unknown). Nonzero return aborts.
    int (*onProgress)(void* user, int64_t downloaded, int64_t downloadTotal, int64_t uploaded, int64_t uploadTotal);
};

// The pointers stay valid until the next call on the same handle.
struct ZilNetOutcome {
    int failure;            // ZilNetFailure
    const char* message;    // libcurl's detailed text, "" when none
    long osErrno;           // the system error behind a connect/send/receive failure, or 0
    long verifyResult;      // OpenSSL's certificate verify result for kZilNetTlsVerify
    const char* primaryIp;  // the peer's address, "" when not connected
    long primaryPort;
    const char* localIp;
    long localPort;
    const char* redirectUrl;  // absolute target of a Location header, or null
};

struct ZilNetBackend {
    int abiVersion;
    // A handle for one client (keeps connections between exchanges); null when libcurl fails.
    void* (*open)(void);
    void (*close)(void* handle);
    void (*perform)(void* handle, const ZilNetRequest* request, ZilNetOutcome* outcome);
};

// The exported entry point: the backend's table.
const void* zil_net_backend(void);
}
