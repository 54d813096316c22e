/*
 * Tests the static DNSCache with a fake resolver that counts how often each name reaches it.
 * Because the cache and its resolver are static and outlive each test, SetUp and TearDown clear
 * the cache and swap the resolver. The counts show which names were answered from the cache:
 * dotted quads skip it, hits ignore letter case, failures are never stored, and the least recently
 * used entry is dropped when the cache is full.
 */
#include "engine/DNSCache.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <map>
#include <string>

using engine::DNSCache;

namespace {

// Count of resolver calls per exact name string, letter case kept.
std::map<std::string, int> g_lookups;

// Resolves "hostN" (any letter case) to 10.0.0.N; everything else fails.
bool FakeResolve(const char* name, uint32_t& address) {
  ++g_lookups[name];
  int number = 0;
  // Only an all-lowercase or all-uppercase prefix matches, so a mixed-case name such as Host3
  // fails.
  if (std::sscanf(name, "host%d", &number) != 1 && std::sscanf(name, "HOST%d", &number) != 1) return false;
  address = htonl(0x0A000000u + static_cast<uint32_t>(number));
  return true;
}

class DNSCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DNSCache::Clear();
    DNSCache::SetResolver(FakeResolve);
    g_lookups.clear();
  }
  void TearDown() override {
    DNSCache::SetResolver(nullptr);
    DNSCache::Clear();
  }
};

TEST_F(DNSCacheTest, DottedQuadBypassesTheCache) {
  uint32_t address = 0;
  EXPECT_TRUE(DNSCache::Resolve("127.0.0.1", address));
  EXPECT_EQ(htonl(0x7F000001), address);
  EXPECT_EQ(0u, DNSCache::GetEntryCount());
  EXPECT_TRUE(g_lookups.empty());
  // The all-ones address is the failure value, so it is treated as a name.
  EXPECT_FALSE(DNSCache::Resolve("255.255.255.255", address));
  EXPECT_EQ(1, g_lookups["255.255.255.255"]);
}

TEST_F(DNSCacheTest, EmptyAndNullNamesFail) {
  uint32_t address = 0;
  EXPECT_FALSE(DNSCache::Resolve(nullptr, address));
  EXPECT_FALSE(DNSCache::Resolve("", address));
  // A failed lookup leaves the all-ones address in the output.
  EXPECT_EQ(0xFFFFFFFFu, address);
}

TEST_F(DNSCacheTest, HitIgnoresLetterCase) {
  uint32_t first = 0;
  uint32_t second = 0;
  EXPECT_TRUE(DNSCache::Resolve("host7", first));
  EXPECT_TRUE(DNSCache::Resolve("HOST7", second));
  EXPECT_EQ(first, second);
  // HOST7 never reaches the resolver: it is served from host7's entry.
  EXPECT_EQ(1, g_lookups["host7"]);
  EXPECT_EQ(0, g_lookups["HOST7"]);
}

TEST_F(DNSCacheTest, FailedNameIsAskedEachTime) {
  uint32_t address = 0;
  EXPECT_FALSE(DNSCache::Resolve("nowhere", address));
  EXPECT_FALSE(DNSCache::Resolve("nowhere", address));
  EXPECT_EQ(2, g_lookups["nowhere"]);
  EXPECT_EQ(0u, DNSCache::GetEntryCount());
}

TEST_F(DNSCacheTest, LeastRecentlyUsedOfSixtyFiveIsDropped) {
  uint32_t address = 0;
  // 64 distinct names, host0 to host63, each asked once.
  for (int i = 0; i < 64; ++i) DNSCache::Resolve(("host" + std::to_string(i)).c_str(), address);
  // Using host0 again makes host1 the least recently used.
  DNSCache::Resolve("host0", address);
  DNSCache::Resolve("host64", address);
  // 65 distinct names have now been resolved; the count holding at kCapacity shows that one entry
  // was dropped.
  EXPECT_EQ(DNSCache::kCapacity, DNSCache::GetEntryCount());
  DNSCache::Resolve("host0", address);
  // host0 was used recently, so it is still cached and was asked only once.
  EXPECT_EQ(1, g_lookups["host0"]);
  DNSCache::Resolve("host1", address);
  // host1 was the one dropped, so asking for it reaches the resolver a second time.
  EXPECT_EQ(2, g_lookups["host1"]);
}

}  // namespace
