/*
 * Checks the cache's eviction order, lifetimes, loading, removal and counters through its public
 * calls. Tests that depend on time pass in a FakeClock and move it by hand; the others use a
 * lifetime of one minute, far longer than they run. Get is not a neutral probe: it counts a hit or
 * a miss and makes the key the most recently used, so the order of the checks matters. Values are
 * held as std::any and must be read back with the type they were stored with. The last test runs
 * several threads against one cache and compares its counters with their own.
 */
#include "cache/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zil::cache {
namespace {

using namespace std::chrono_literals;

// A hand-moved clock, so lifetimes are tested without sleeping.
struct FakeClock {
    Clock::time_point t{std::chrono::hours(1)};
    // The function reads t through this, so moving t is seen by the cache at once. The clock must
    // outlive the cache and stay in place, which is why tests declare it first.
    std::function<Clock::time_point()> fn() {
        return [this] { return t; };
    }
};

std::string str(const std::optional<std::any>& v) {
    return v ? std::any_cast<std::string>(*v) : "<none>";
}

TEST(Cache, EvictsLeastRecentlyUsedAtCapacity) {
    Cache c(2, 1min);
    c.Set("a", std::string("A"));
    c.Set("b", std::string("B"));
    // This read makes a the most recently used, so adding c pushes out b although a was stored
    // first.
    EXPECT_EQ(str(c.Get("a")), "A");
    c.Set("c", std::string("C"));

    EXPECT_EQ(c.Size(), 2u);
    EXPECT_EQ(c.Stats().Evicts, 1);
    EXPECT_EQ(str(c.Get("b")), "<none>");
    EXPECT_EQ(str(c.Get("a")), "A");
    EXPECT_EQ(str(c.Get("c")), "C");
}

TEST(Cache, ResettingAKeyAtCapacityRefreshesPositionValueAndLifetime) {
    FakeClock clock;
    Cache c(2, 10s, clock.fn());
    c.Set("a", std::string("A1"));
    c.Set("b", std::string("B"));
    clock.t += 8s;
    // Replacing a key needs no room, so nothing is evicted from the full cache. The new lifetime
    // runs from 8s to 18s, so the read at 13s still finds A2, while the first lifetime would have
    // ended at 10s.
    c.Set("a", std::string("A2"));
    EXPECT_EQ(c.Stats().Evicts, 0);
    EXPECT_EQ(c.Size(), 2u);

    c.Set("c", std::string("C"));  // b is now the least recently used
    EXPECT_EQ(c.Stats().Evicts, 1);
    clock.t += 5s;  // 13s after the first set, 5s after the refresh
    EXPECT_EQ(str(c.Get("a")), "A2");
    // At 13s b would have expired anyway; it is the eviction count above that shows it was pushed
    // out.
    EXPECT_EQ(str(c.Get("b")), "<none>");
}

TEST(Cache, EntryLivesUntilItsExpirationInstantInclusive) {
    FakeClock clock;
    Cache c(10, 1min, clock.fn());
    // The lifetime given here wins over the default of one minute, which "other" gets.
    c.Set("k", std::string("v"), 10s);
    c.Set("other", std::string("o"));
    clock.t += 10s;
    EXPECT_EQ(str(c.Get("k")), "v");
    EXPECT_EQ(c.Size(), 2u);
    clock.t += 1ns;
    EXPECT_EQ(str(c.Get("k")), "<none>");
    // Reading an expired entry also removes it, so the size drops from 2 to 1, and the read counts
    // as a miss.
    EXPECT_EQ(c.Size(), 1u);
    EXPECT_EQ(c.Stats().Hits, 1);
    EXPECT_EQ(c.Stats().Misses, 1);
}

TEST(Cache, LifetimeOfZeroOrLessOrAbsentMeansTheDefault) {
    struct Case {
        const char* name;
        std::optional<Duration> ttl;
    };
    const Case cases[] = {{"absent", std::nullopt}, {"zero", 0s}, {"negative", -5s}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        FakeClock clock;
        Cache c(10, 5min, clock.fn());
        c.Set("k", 1, tc.ttl);
        // Exactly at the default lifetime the entry is still there; one nanosecond later it is
        // gone. A zero or negative lifetime taken literally would fail the first of the two
        // checks.
        clock.t += 5min;
        EXPECT_TRUE(c.Get("k").has_value());
        clock.t += 1ns;
        EXPECT_FALSE(c.Get("k").has_value());
    }
}

TEST(Cache, ConfiguredValuesOfZeroOrLessFallBackToDefaults) {
    for (int64_t size : {0, -3}) {
        SCOPED_TRACE(size);
        FakeClock clock;
        Cache c(size, -1s, clock.fn());
        // With 1001 entries and room for 1000, exactly one is evicted, the oldest key "0". Key
        // "1000" is the newest and remains to test the default lifetime of five minutes.
        for (int i = 0; i < 1001; ++i) {
            c.Set(std::to_string(i), i);
        }
        EXPECT_EQ(c.Size(), 1000u);
        EXPECT_EQ(c.Stats().Evicts, 1);
        clock.t += 5min;
        EXPECT_TRUE(c.Get("1000").has_value());
        clock.t += 1ns;
        EXPECT_FALSE(c.Get("1000").has_value());
    }
}

TEST(Cache, GetOrSetLoadsOnceAndServesFromCacheAfterwards) {
    Cache c(10, 1min);
    int loads = 0;
    Loader loader = [&]() -> Result<std::any> {
        ++loads;
        return std::any(std::string("payload"));
    };
    auto first = c.GetOrSet("k", loader);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->Cached);
    EXPECT_EQ(std::any_cast<std::string>(first->Data), "payload");
    EXPECT_FALSE(first->CacheTime.IsZero());

    auto second = c.GetOrSet("k", loader);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->Cached);
    EXPECT_EQ(std::any_cast<std::string>(second->Data), "payload");
    EXPECT_EQ(loads, 1);
    // The first call counts one miss and the second one hit; storing the loaded value adds to
    // neither.
    EXPECT_EQ(c.Stats().Hits, 1);
    EXPECT_EQ(c.Stats().Misses, 1);
}

TEST(Cache, GetOrSetWithFailingLoaderStoresNothingAndCountsOneMiss) {
    Cache c(10, 1min);
    // Another entry is present so that the size check shows both that the failed load added
    // nothing and that it left existing entries alone.
    c.Set("kept", 1);
    auto r = c.GetOrSet("k", []() -> Result<std::any> { return NewError("boom"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "boom");
    EXPECT_EQ(c.Size(), 1u);
    EXPECT_EQ(c.Stats().Misses, 1);
    EXPECT_EQ(c.Stats().Hits, 0);
}

TEST(Cache, GetOrSetPassesTheLifetimeOn) {
    FakeClock clock;
    Cache c(10, 1h, clock.fn());
    ASSERT_TRUE(c.GetOrSet(
        "k", [] { return Result<std::any>(std::any(1)); }, 2s));
    // Three seconds are past the 2s passed to GetOrSet but well within the default of one hour, so
    // a lost lifetime would show here.
    clock.t += 3s;
    EXPECT_FALSE(c.Get("k").has_value());
}

TEST(Cache, InvalidateRemovesThePatternAndItsStarredFormsOnly) {
    Cache c(20, 1min);
    const std::vector<std::string> keys = {"repos", "repos*", "*repos", "*repos*", "repos/a/b", "reposx", "**repos**"};
    for (const auto& k : keys) {
        c.Set(k, k);
    }
    // The star is an ordinary character, not a wildcard: just the four keys repos, repos*, *repos
    // and *repos* go. A longer key such as repos/a/b stays.
    c.Invalidate("repos");
    std::vector<std::string> left;
    for (const auto& k : keys) {
        if (c.Get(k)) {
            left.push_back(k);
        }
    }
    EXPECT_EQ(left, (std::vector<std::string>{"repos/a/b", "reposx", "**repos**"}));
}

TEST(Cache, ClearAndDeleteKeepTheStatistics) {
    Cache c(1, 1min);
    c.Set("a", 1);
    c.Set("b", 2);  // evicts a
    (void)c.Get("b");
    (void)c.Get("a");
    // Leaves the cache empty, so setting c below evicts nothing. Neither Delete nor Clear counts
    // as an eviction, and the total stays at the one caused by b.
    c.Delete("b");
    c.Delete("missing");
    EXPECT_EQ(c.Size(), 0u);
    c.Set("c", 3);
    c.Clear();
    EXPECT_EQ(c.Size(), 0u);
    EXPECT_FALSE(c.Get("c").has_value());
    const CacheStats s = c.Stats();
    EXPECT_EQ(s.Hits, 1);
    // One miss for a after its eviction and one for c after Clear.
    EXPECT_EQ(s.Misses, 2);
    EXPECT_EQ(s.Evicts, 1);
    c.Set("d", 4);  // usable after Clear
    EXPECT_EQ(c.Size(), 1u);
}

TEST(Cache, SharedValuesAreReturnedWithoutCopyAndTypedAccessChecksTheType) {
    Cache c(10, 1min);
    auto big = std::make_shared<const std::vector<int>>(1000, 7);
    c.Set("big", big);
    auto got = c.GetAs<std::shared_ptr<const std::vector<int>>>("big");
    ASSERT_TRUE(got.has_value());
    // Equal addresses show that the cache handed out the same vector and not a copy of it.
    EXPECT_EQ(got->get(), big.get());
    // A value of another type gives an empty result, just like a missing key, and doesn't throw.
    EXPECT_FALSE(c.GetAs<std::string>("big").has_value());
    EXPECT_FALSE(c.GetAs<std::string>("missing").has_value());
}

// Several threads on one small cache: no crash or race (ASan/UBSan), every read answers with the
// value stored for that key, the capacity holds and every lookup is counted exactly once.
TEST(Cache, ConcurrentUseKeepsEntriesConsistent) {
    constexpr int kThreads = 6;
    constexpr int kOps = 3000;
    constexpr int kKeys = 40;
    // With 40 keys and room for 16, evictions are certain to happen during the run.
    Cache c(16, 1min);
    std::atomic<int64_t> lookups{0};
    std::atomic<int> wrong{0};
    std::atomic<int> maxSeen{0};

    auto worker = [&](int id) {
        for (int i = 0; i < kOps; ++i) {
            // 7 shares no factor with 40, so each thread passes through all the keys every 40
            // steps, and id * 13 moves its starting point. Thread 1 begins with keys 13, 20 and
            // 27.
            const std::string key = "key/" + std::to_string((i * 7 + id * 13) % kKeys);
            switch ((i + id) % 6) {
                case 0:
                case 1:
                    c.Set(key, std::make_shared<const std::string>(key));
                    break;
                case 2:
                case 3: {
                    ++lookups;
                    auto v = c.GetAs<std::shared_ptr<const std::string>>(key);
                    // A miss is fine, because another thread may have removed the key. Only a
                    // value that belongs to a different key is wrong.
                    if (v && **v != key) {
                        ++wrong;
                    }
                    break;
                }
                case 4: {
                    ++lookups;
                    auto r = c.GetOrSet(
                        key, [&]() -> Result<std::any> { return std::any(std::make_shared<const std::string>(key)); });
                    if (!r || *std::any_cast<std::shared_ptr<const std::string>>(r->Data) != key) {
                        ++wrong;
                    }
                    break;
                }
                default:
                    // In this branch i + id is odd, so the parity of i depends on the thread: odd
                    // ids always call Delete and even ids always call Invalidate.
                    if (i % 2 == 0) {
                        c.Delete(key);
                    } else {
                        c.Invalidate(key);
                    }
                    break;
            }
            const int size = static_cast<int>(c.Size());
            int seen = maxSeen.load();
            // Raises the shared maximum without a lock. When another thread has changed it, the
            // failed exchange reloads seen, and the loop ends once the stored value is no smaller
            // than size.
            while (size > seen && !maxSeen.compare_exchange_weak(seen, size)) {
            }
            (void)c.Stats();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker, t);
    }
    for (auto& t : threads) {
        t.join();
    }
    const CacheStats s = c.Stats();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(maxSeen.load(), 16);
    EXPECT_LE(c.Size(), 16u);
    // Both Get forms and GetOrSet add exactly one hit or miss per call, so the sum must match the
    // threads' own count. The threads have been joined, so the numbers are final.
    EXPECT_EQ(s.Hits + s.Misses, lookups.load());
    EXPECT_GT(s.Evicts, 0);
}

}  // namespace
}  // namespace zil::cache
