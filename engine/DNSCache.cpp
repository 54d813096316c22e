/*
 * Keeps a process-wide, most-recently-used list of host name to IPv4 address pairs, held in a
 * function-local static guarded by one lock. Resolve tries a dotted-quad conversion first, then
 * the cache, then the resolver, which runs without the lock. Only a successful lookup is added.
 * Find moves a hit to the front, and Add pushes new entries at the front and drops the oldest past
 * kCapacity.
 */
#include "engine/DNSCache.h"

#include <list>
#include <memory>
#include <strings.h>

#include "platform/CriticalSection.h"
#include "platform/WinSock.h"

namespace winsock = platform::winsock;
using platform::CriticalSection;
using platform::CriticalSectionLock;

namespace engine {

namespace {

// The value inet_addr returns for text that is not a dotted quad; it is also used here to mean "no
// address".
constexpr uint32_t kNone = 0xFFFFFFFF;

// The class-wide state: newest entry first. Destroyed at program end, which
// deletes every entry.
struct CacheState {
  CriticalSection lock;
  std::list<std::unique_ptr<DNSCacheEntry>> entries;
  DNSCache::Resolver resolver = nullptr;
};

CacheState& State() {
  // Built on first use, so the cache needs no setup call; C++ makes this first construction
  // thread-safe.
  static CacheState state;
  return state;
}

bool SystemResolve(const char* name, uint32_t& address) { return winsock::ResolveHostIPv4(name, address); }

}  // namespace

bool DNSCache::Resolve(const char* name, uint32_t& address) {
  address = kNone;
  if (name == nullptr || *name == '\0') return false;
  address = winsock::inet_addr_v4(name);
  if (address != kNone) return true;
  uint32_t cached = Find(name);
  if (cached != kNone) {
    address = cached;
    return true;
  }
  Resolver resolver = State().resolver != nullptr ? State().resolver : SystemResolve;
  uint32_t found = kNone;
  // A resolver that reports success but yields the sentinel counts as a failure, so the sentinel
  // is never cached.
  if (!resolver(name, found) || found == kNone) return false;
  address = found;
  Add(name, found);
  return true;
}

uint32_t DNSCache::Find(const char* name) {
  CacheState& state = State();
  CriticalSectionLock guard(state.lock);
  for (auto it = state.entries.begin(); it != state.entries.end(); ++it) {
    if (strcasecmp((*it)->GetName().Text(), name) != 0) continue;
    // Splicing relinks the existing node at the front without copying the entry, which keeps the
    // newest-first order.
    if (it != state.entries.begin()) state.entries.splice(state.entries.begin(), state.entries, it);
    return state.entries.front()->GetAddress();
  }
  return kNone;
}

void DNSCache::Add(const char* name, uint32_t address) {
  // The entry is allocated before the lock is taken, keeping the locked section short.
  auto entry = std::make_unique<DNSCacheEntry>(name, address);
  CacheState& state = State();
  CriticalSectionLock guard(state.lock);
  state.entries.push_front(std::move(entry));
  // Example: adding a 65th name evicts the entry that has gone unused the longest.
  if (state.entries.size() > kCapacity) state.entries.pop_back();
}

void DNSCache::SetResolver(Resolver resolver) {
  CriticalSectionLock guard(State().lock);
  State().resolver = resolver;
}

size_t DNSCache::GetEntryCount() {
  CriticalSectionLock guard(State().lock);
  return State().entries.size();
}

void DNSCache::Clear() {
  CriticalSectionLock guard(State().lock);
  State().entries.clear();
}

}  // namespace engine
