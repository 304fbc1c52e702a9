/*
 * Reads the request Git sends to a credential helper and decides whether its protocol and host may
 * be given a credential. ReadCredentialRequest pulls lines from the stream buffer under one byte
 * budget, fills the request field by field, and then checks for a host and sets the default
 * protocol. ProtocolAllowed is a separate step that the reader does not call, so a request that
 * was read successfully may still be one to refuse.
 */
#include "gitcred/request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <string>

#include "errors/zil_error.hpp"
#include "util/format.hpp"

namespace zil::gitcred {

namespace {

// Git's requests are a few short lines; anything far larger is not a request.
constexpr size_t kMaxRequestBytes = 16u << 20;

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool isLoopback(std::string_view host) {
    // The host may carry a port: "127.0.0.1:8443", "[::1]:8443", "localhost:3000".
    if (host.starts_with('[')) {
        auto close = host.find(']');
        // "[::1]:8443" becomes "::1". Without a closing bracket the text stays whole and fails the
        // address parsing below.
        host = close == std::string_view::npos ? host : host.substr(1, close - 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
        // A port is cut only when there is exactly one colon; a bare "::1" has more and must stay
        // whole.
        host = host.substr(0, colon);
    }
    // The comparison is exact, so "LOCALHOST" does not count.
    if (host == "localhost") {
        return true;
    }
    // Only a real address counts: "127.attacker.example" is a name like any other.
    std::string text(host);
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

Result<GitCredentialRequest> ReadCredentialRequest(std::istream& in) {
    return ReadCredentialRequest(in, kMaxRequestBytes);
}

Result<GitCredentialRequest> ReadCredentialRequest(std::istream& in, size_t maxBytes) {
    GitCredentialRequest req;
    std::string line;
    // The budget is shared by all lines and not renewed for each, which bounds the whole input.
    size_t left = maxBytes;
    // Reads one line into `line` taking at most `left` bytes (its line feed included), so that an
    // endless line costs no more memory than the bound. False at the end of input.
    auto readLine = [&]() -> std::optional<bool> {
        line.clear();
        // Reading the buffer directly bypasses the stream's own state handling, so the end-of-file
        // bit is set by hand below.
        std::streambuf* buf = in.rdbuf();
        if (buf == nullptr) {
            return false;
        }
        bool any = false;
        while (left > 0) {
            int c = buf->sbumpc();
            if (c == std::char_traits<char>::eof()) {
                in.setstate(std::ios::eofbit);
                // A last line without a line feed still counts as a line; the next call then finds
                // nothing and returns false.
                return any;
            }
            --left;
            any = true;
            if (c == '\n') {
                return true;
            }
            line.push_back(static_cast<char>(c));
        }
        // The budget is used up, so one byte is peeked at: with a bound of 10, an input of exactly
        // 10 bytes is accepted and one of 11 gives nullopt, which the loop reports as too large.
        if (buf->sgetc() == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            return any;
        }
        return std::nullopt;
    };
    for (;;) {
        auto more = readLine();
        if (!more) {
            return Wrapf("failed to read git credential request: %w", NewError("request too large"));
        }
        if (!*more) {
            break;
        }
        auto t = trim(line);
        if (t.empty()) {
            // A blank line does not end the request; reading goes on to the end of input.
            continue;
        }
        auto eq = t.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        auto key = trim(t.substr(0, eq));
        std::string value(trim(t.substr(eq + 1)));
        // A repeated key overwrites the earlier value.
        if (key == "protocol") {
            req.Protocol = std::move(value);
        } else if (key == "host") {
            req.Host = std::move(value);
        } else if (key == "path") {
            req.Path = std::move(value);
        } else if (key == "url") {
            req.URL = std::move(value);
        } else if (key == "username") {
            req.Username = std::move(value);
        } else if (key == "password") {
            req.Password = Secret(std::move(value));
        }
    }
    // A stream without a buffer ends up here: readLine reports the end of input at once, while the
    // stream's bad bit is set.
    if (in.bad()) {
        return Wrapf("failed to read git credential request: %w", NewError("read error"));
    }
    if (req.Host.empty()) {
        return errors::ErrRequired("host");
    }
    if (req.Protocol.empty()) {
        req.Protocol = "https";
    }
    return req;
}

bool ProtocolAllowed(std::string_view protocol, std::string_view host) {
    // Protocol names are compared exactly, so "HTTPS" is refused, and so is an empty one;
    // ReadCredentialRequest has already turned that into "https".
    if (protocol == "https") {
        return true;
    }
    return protocol == "http" && isLoopback(host);
}

}  // namespace zil::gitcred
