/*
 * Finds Bitbucket tokens in environment variables and maps between hosts and variable names. From
 * host to token, bitbucketTokenVariables lists the candidate names, most specific first, and the
 * first one with a non-empty value wins. In the other direction, hosts are decoded from the Base64
 * suffix of the names present. Both directions pass hosts through NormalizeHost, so that different
 * spellings of a host meet in one form.
 */
#include "config/bitbucket_env.hpp"

#include <algorithm>
#include <array>

#include "config/normalize_host.hpp"

namespace zil::config {
namespace {

// A character's position is its six-bit value; decodeChar must stay the exact inverse.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '-') {
        return 62;
    }
    if (c == '_') {
        return 63;
    }
    return -1;
}

}  // namespace

std::string encodeBase64URLRaw(std::string_view bytes) {
    std::string out;
    // Rounds 4n/3 up: 1, 2 and 3 bytes need 2, 3 and 4 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise spread its
        // sign over the higher bits.
        uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                     static_cast<uint8_t>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    size_t rest = bytes.size() - i;
    // One byte left fills two characters, the last four bits being zero: "a" (0x61) becomes "YQ".
    if (rest == 1) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
    } else if (rest == 2) {
        uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
    }
    return out;
}

std::optional<std::string> decodeBase64URLRaw(std::string_view text) {
    // A last group of 2 or 3 characters holds 1 or 2 bytes, but a single one has only six bits,
    // less than a byte.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = decodeChar(c);
        if (v < 0) {
            return std::nullopt;
        }
        // Bits shifted out at the top were already written to out; at most 12 are pending here.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::vector<std::string> bitbucketTokenVariables(std::string_view host) {
    auto h = NormalizeHost(host);
    if (h.empty()) {
        return {"BITBUCKET_TOKEN"};
    }
    std::string upper = h;
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c == '.' || c == '-' || c == ':' || c == '/') {
            c = '_';
        }
    }
    return {std::string(kBitbucketHostVarPrefix) + encodeBase64URLRaw(h), "BITBUCKET_TOKEN_" + upper,
            "BITBUCKET_TOKEN"};
}

std::optional<BitbucketTokenVariable> bitbucketTokenVariableForHost(std::string_view host, const DiscoveryDeps& deps) {
    // The loop keeps the returned vector alive, so a matching name can be moved out of it. An
    // empty value counts as unset and the next name is tried.
    for (auto& name : bitbucketTokenVariables(host)) {
        if (auto value = discoveryGetenv(deps, name); value && !value->empty()) {
            return BitbucketTokenVariable{std::move(name), std::move(*value)};
        }
    }
    return std::nullopt;
}

Result<std::string> GetBitbucketTokenForHost(std::string_view host, const DiscoveryDeps& deps) {
    if (auto found = bitbucketTokenVariableForHost(host, deps)) {
        return std::move(found->value);
    }
    return NewError("no Bitbucket CLI available, set BITBUCKET_TOKEN environment variable");
}

bool bitbucketVariableNamesHost(std::string_view variable, std::string_view host) {
    if (!variable.starts_with(kBitbucketHostVarPrefix)) {
        return false;
    }
    auto decoded = decodeBase64URLRaw(variable.substr(kBitbucketHostVarPrefix.size()));
    return decoded && !decoded->empty() && NormalizeHost(*decoded) == NormalizeHost(host);
}

std::vector<std::string> GetBitbucketHostsFromEnv(const DiscoveryDeps& deps) {
    std::vector<std::string> hosts;
    for (const auto& entry : discoveryEnviron(deps)) {
        std::string_view e(entry);
        if (!e.starts_with(kBitbucketHostVarPrefix)) {
            continue;
        }
        auto eq = e.find('=');
        // The first '=' ends the name, since the alphabet has none. Empty values are skipped, as
        // in bitbucketTokenVariableForHost.
        if (eq == std::string_view::npos || eq + 1 == e.size()) {
            continue;
        }
        auto decoded =
            decodeBase64URLRaw(e.substr(kBitbucketHostVarPrefix.size(), eq - kBitbucketHostVarPrefix.size()));
        if (!decoded) {
            continue;
        }
        auto host = NormalizeHost(*decoded);
        // Different suffixes can normalise to one host; the linear search drops repeats and keeps
        // environment order.
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
            hosts.push_back(std::move(host));
        }
    }
    return hosts;
}

}  // namespace zil::config
