/*
 * Copies the status, two headers and a shortened body of one HTTP GET into a ProbeResponse, and
 * passes the client's error on unchanged when the request fails.
 */
#include "config/probe_http.hpp"

#include "util/http.hpp"

namespace zil::config {

Result<ProbeResponse> probeHTTP(const Context& ctx, const std::string& url, size_t maxBody) {
    http::Client client;
    auto resp = client.Get(ctx, url);
    if (!resp) {
        return resp.error();
    }
    ProbeResponse out;
    out.Status = resp->statusCode;
    out.Server = resp->headers.Get("Server");
    out.ForgejoVersion = resp->headers.Get("X-Forgejo-Version");
    out.Body = resp->body.substr(0, maxBody);
    return out;
}

}  // namespace zil::config
