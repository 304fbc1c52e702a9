#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/result.hpp"
#include "util/time.hpp"

namespace zil::cache {

inline constexpr int64_t kDefaultMaxSize = 1000;
inline constexpr Duration kDefaultTTL = std::chrono::minutes(5);

// Counters that only grow; Clear keeps them.
struct CacheStats {
    int64_t Hits = 0;
    int64_t Misses = 0;
    int64_t Evicts = 0;
};

using Clock = std::chrono::steady_clock;

// One stored entry. The value is kept as stored; store a std::shared_ptr<const T> to share
// a large value instead of copying it on every read.
struct CacheItem {
    std::string Key;
    std::any Value;
    Clock::time_point Expiration;
};

// What GetOrSet returns: the value, whether it came from the cache, and when it was returned.
struct CacheableResponse {
    std::any Data{};
    bool Cached = false;
    Time CacheTime{};
};

// Produces a value to store, or an error that GetOrSet passes on without storing anything.
using Loader = std::function<Result<std::any>()>;

// An in-memory cache of values by text key with a lifetime per entry and least-recently-used
// eviction. Every operation takes the cache's own lock, so one cache may be shared by threads.
class Cache {
public:
    // maxSize and defaultTTL of 0 or less fall back to kDefaultMaxSize and kDefaultTTL.
    // now (empty: the steady clock) decides expiry.
    explicit Cache(int64_t maxSize = kDefaultMaxSize, Duration defaultTTL = kDefaultTTL,
                   std::function<Clock::time_point()> now = {});
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // Stores value under key for ttl (the default lifetime when absent, zero or negative),
    // moving the key to the front. A new key evicts the least recently used entry when full.
    void Set(const std::string& key, std::any value, std::optional<Duration> ttl = std::nullopt);
    // The value when present and not expired (a hit, the entry becomes most recently used);
    // otherwise nullopt (a miss; an expired entry is removed).
    std::optional<std::any> Get(std::string_view key);
    // Get, then the value as a T; a hit holding another type gives nullopt.
    template <class T>
    std::optional<T> GetAs(std::string_view key) {
        auto value = Get(key);
        if (!value) {
            return std::nullopt;
        }
        if (auto* typed = std::any_cast<T>(&*value)) {
            return std::move(*typed);
        }
        return std::nullopt;
    }
    // The cached value, or loads it (without holding the lock) and stores it. A failing loader's
    // error is returned and nothing is stored. Two callers missing at once both load; the later wins.
    Result<CacheableResponse> GetOrSet(const std::string& key, const Loader& loader,
                                       std::optional<Duration> ttl = std::nullopt);
    // Removes key if present.
    void Delete(std::string_view key);
    // Removes the keys equal to pattern, pattern + "*", "*" + pattern and "*" + pattern + "*".
    // "*" is an ordinary character here, not a wildcard.
    void Invalidate(std::string_view pattern);
    // Removes every entry; the statistics stay.
    void Clear();
    CacheStats Stats() const;
    size_t Size() const;

private:
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using List = std::list<CacheItem>;

    void evictLocked();
    void eraseLocked(List::iterator it);

    std::unordered_map<std::string, List::iterator, KeyHash, std::equal_to<>> items_;
    List lruList_;  // most recently used first
    size_t maxSize_;
    Duration defaultTTL_;
    CacheStats stats_;
    std::function<Clock::time_point()> now_;
    mutable std::shared_mutex mu_;
};

// A cache with the given capacity and default lifetime (0 or less: the defaults).
std::unique_ptr<Cache> NewCache(int64_t maxSize, Duration defaultTTL);

}  // namespace zil::cache
