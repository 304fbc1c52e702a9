#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/platform.hpp"

namespace zil::adapter {

// The connected adapters of one run, by host, and the host of the default one. Not locked:
// a registry belongs to one application context on one thread.
class Registry {
public:
    // Stores adapter under host, replacing an earlier adapter of the same host. adapter must not
    // be null. The default host is left alone.
    void Register(std::string_view host, std::shared_ptr<service::Platform> adapter);
    // Makes host the default; it need not be registered (yet).
    void SetDefault(std::string_view host);

    // The adapter registered under host (exact match), or null.
    std::shared_ptr<service::Platform> Get(std::string_view host) const;
    // The adapter of the default host, or null when there is none or it is not registered.
    std::shared_ptr<service::Platform> GetDefault() const;
    // The default host; empty at first.
    const std::string& DefaultHost() const { return default_; }
    // The registered hosts in ascending order.
    std::vector<std::string> Hosts() const;

private:
    std::map<std::string, std::shared_ptr<service::Platform>, std::less<>> adapters_;
    std::string default_;
};

// An empty registry: no adapters, no default host.
Registry NewRegistry();

}  // namespace zil::adapter
