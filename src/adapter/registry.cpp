/*
 * Keeps one adapter per host in an ordered map, next to the name of a default host that is looked
 * up only when asked for, so registering and choosing the default may happen in either order.
 */
#include "adapter/registry.hpp"

#include <cassert>
#include <utility>

namespace zil::adapter {

void Registry::Register(std::string_view host, std::shared_ptr<service::Platform> adapter) {
    // With NDEBUG the assert is gone; the test after it still keeps null out of the map.
    assert(adapter);
    if (!adapter) {
        return;
    }
    adapters_.insert_or_assign(std::string(host), std::move(adapter));
}

void Registry::SetDefault(std::string_view host) {
    default_ = std::string(host);
}

std::shared_ptr<service::Platform> Registry::Get(std::string_view host) const {
    auto it = adapters_.find(host);
    return it == adapters_.end() ? nullptr : it->second;
}

std::shared_ptr<service::Platform> Registry::GetDefault() const {
    return Get(default_);
}

std::vector<std::string> Registry::Hosts() const {
    std::vector<std::string> hosts;
    hosts.reserve(adapters_.size());
    for (const auto& [host, adapter] : adapters_) {
        hosts.push_back(host);
    }
    return hosts;
}

Registry NewRegistry() {
    return Registry();
}

}  // namespace zil::adapter
