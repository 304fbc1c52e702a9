/*
 * Keeps entries in a list ordered by last use and an index from key to list position, both changed
 * together under one mutex so that they hold the same keys. Set and a Get hit splice the entry to
 * the front, which leaves its iterator valid, so the index needs no update. Eviction takes the
 * back. An expired entry keeps its place, and counts in Size, until Get meets it or another
 * removal takes it.
 */
#include "cache/cache.hpp"

#include <array>
#include <iterator>
#include <mutex>
#include <utility>

namespace zil::cache {

Cache::Cache(int64_t maxSize, Duration defaultTTL, std::function<Clock::time_point()> now)
    : maxSize_(static_cast<size_t>(maxSize > 0 ? maxSize : kDefaultMaxSize)),
      defaultTTL_(defaultTTL > Duration::zero() ? defaultTTL : kDefaultTTL),
      now_(now ? std::move(now) : [] { return Clock::now(); }) {}

void Cache::Set(const std::string& key, std::any value, std::optional<Duration> ttl) {
    std::unique_lock lock(mu_);
    const Duration lifetime = ttl && *ttl > Duration::zero() ? *ttl : defaultTTL_;
    const auto expiration = now_() + lifetime;
    if (auto found = items_.find(key); found != items_.end()) {
        lruList_.splice(lruList_.begin(), lruList_, found->second);
        found->second->Value = std::move(value);
        found->second->Expiration = expiration;
        return;
    }
    // Checked after the overwrite path, so replacing a key in a full cache evicts nothing. With a
    // capacity of 2 and a used after b, setting c drops b.
    if (lruList_.size() >= maxSize_) {
        evictLocked();
    }
    lruList_.push_front(CacheItem{key, std::move(value), expiration});
    items_.emplace(key, lruList_.begin());
}

std::optional<std::any> Cache::Get(std::string_view key) {
    // Exclusive even for a lookup, since a hit reorders the list and both outcomes change the
    // counters.
    std::unique_lock lock(mu_);
    auto found = items_.find(key);
    if (found == items_.end()) {
        ++stats_.Misses;
        return std::nullopt;
    }
    // Copied first, because erasing the index entry invalidates found.
    auto it = found->second;
    // Strictly later, so an entry still hits at the exact moment of its expiration.
    if (now_() > it->Expiration) {
        items_.erase(found);
        lruList_.erase(it);
        ++stats_.Misses;
        return std::nullopt;
    }
    lruList_.splice(lruList_.begin(), lruList_, it);
    ++stats_.Hits;
    return it->Value;
}

Result<CacheableResponse> Cache::GetOrSet(const std::string& key, const Loader& loader, std::optional<Duration> ttl) {
    if (auto cached = Get(key)) {
        return CacheableResponse{.Data = std::move(*cached), .Cached = true, .CacheTime = Now()};
    }
    // Get has released the lock by now, so the loader may itself use this cache without deadlock.
    auto loaded = loader();
    if (!loaded) {
        return loaded.error();
    }
    Set(key, *loaded, ttl);
    return CacheableResponse{.Data = std::move(*loaded), .Cached = false, .CacheTime = Now()};
}

void Cache::Delete(std::string_view key) {
    std::unique_lock lock(mu_);
    if (auto found = items_.find(key); found != items_.end()) {
        eraseLocked(found->second);
    }
}

void Cache::Invalidate(std::string_view pattern) {
    std::unique_lock lock(mu_);
    const std::string p(pattern);
    const std::array<std::string, 4> doomed = {p, p + "*", "*" + p, "*" + p + "*"};
    for (const auto& key : doomed) {
        if (auto found = items_.find(key); found != items_.end()) {
            eraseLocked(found->second);
        }
    }
}

void Cache::Clear() {
    std::unique_lock lock(mu_);
    items_.clear();
    lruList_.clear();
}

CacheStats Cache::Stats() const {
    std::shared_lock lock(mu_);
    return stats_;
}

size_t Cache::Size() const {
    std::shared_lock lock(mu_);
    return items_.size();
}

void Cache::evictLocked() {
    if (lruList_.empty()) {
        return;
    }
    eraseLocked(std::prev(lruList_.end()));
    ++stats_.Evicts;
}

void Cache::eraseLocked(List::iterator it) {
    // The index goes first: its lookup reads the key stored inside the list node.
    items_.erase(it->Key);
    lruList_.erase(it);
}

std::unique_ptr<Cache> NewCache(int64_t maxSize, Duration defaultTTL) {
    return std::make_unique<Cache>(maxSize, defaultTTL);
}

}  // namespace zil::cache
