/*
 * Keeps the table of accepted GSS contexts under one mutex. AddHandshake enters an unfinished
 * handshake, pushing out older ones to stay within the quotas. Establish moves an entry out of the
 * handshake bookkeeping and into the established count. Remove and PurgeIdle take entries out,
 * keeping handshakes_, handshakesByAddress_ and established_ in step with entries_. Removed
 * entries are held in local shared_ptrs declared before the lock guard, so the last reference, and
 * with it gss_delete_sec_context, goes away after the lock is released.
 */
#include "server/proxy/AcceptedContexts.h"

#include <algorithm>

namespace vserver {

AcceptedContexts::Entry::~Entry() {
  OM_uint32 minor = 0;
  gss_ctx_id_t doomed = handle;
  // A copy is passed because handle is const and the call resets the handle it is given.
  gss_delete_sec_context(&minor, &doomed, GSS_C_NO_BUFFER);
}

bool AcceptedContexts::AddHandshake(const std::shared_ptr<Entry>& entry, const HandshakeQuota& quota,
                                    size_t& pushedOut) {
  std::vector<std::shared_ptr<Entry>> removed;
  pushedOut = 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (entries_.count(entry->handle) != 0) return false;
  // Quotas of zero are raised to one, so the new handshake always gets in.
  size_t perAddress = std::max<size_t>(quota.perAddress, 1);
  size_t total = std::max<size_t>(quota.total, 1);
  // operator[] inserts a zero count for a new address. If a count lists handshakes that cannot be
  // found, PushOutOldest erases that count and returns null, which ends this loop.
  while (handshakesByAddress_[entry->peerAddress] >= perAddress) {
    removed.push_back(PushOutOldest(entry->peerAddress));
    ++pushedOut;
  }
  while (handshakes_.size() >= total) {
    // The oldest handshake of the address holding the most goes: with counts A=3 and B=5 at the
    // total, B's oldest is pushed out.
    auto busiest = std::max_element(handshakesByAddress_.begin(), handshakesByAddress_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
    if (busiest == handshakesByAddress_.end()) break;
    removed.push_back(PushOutOldest(busiest->first));
    ++pushedOut;
  }
  entries_.emplace(entry->handle, entry);
  handshakes_.push_back(entry->handle);
  ++handshakesByAddress_[entry->peerAddress];
  return true;
}

std::shared_ptr<AcceptedContexts::Entry> AcceptedContexts::PushOutOldest(const std::string& address) {
  // handshakes_ is oldest first, so the first match for the address is its oldest handshake.
  for (gss_ctx_id_t handle : handshakes_) {
    auto found = entries_.find(handle);
    if (found == entries_.end() || found->second->peerAddress != address) continue;
    std::shared_ptr<Entry> doomed = std::move(found->second);
    entries_.erase(found);
    ForgetHandshake(*doomed);
    return doomed;
  }
  handshakesByAddress_.erase(address);
  return nullptr;
}

void AcceptedContexts::ForgetHandshake(const Entry& entry) {
  handshakes_.remove(entry.handle);
  auto count = handshakesByAddress_.find(entry.peerAddress);
  // A count that reaches zero is erased, so max_element in AddHandshake sees only addresses that
  // hold handshakes.
  if (count != handshakesByAddress_.end() && --count->second == 0) handshakesByAddress_.erase(count);
}

bool AcceptedContexts::Establish(const std::shared_ptr<Entry>& entry, size_t maxEstablished) {
  std::shared_ptr<Entry> removed;
  std::lock_guard<std::mutex> guard(lock_);
  auto found = entries_.find(entry->handle);
  // Refuses an unknown handle, a different entry under the same handle, or an entry that is
  // already established.
  if (found == entries_.end() || found->second != entry || entry->established) return false;
  ForgetHandshake(*entry);
  // At the limit the entry, already out of the handshake lists, leaves the table too; removed
  // holds it until the lock is released.
  if (established_ >= maxEstablished) {
    removed = std::move(found->second);
    entries_.erase(found);
    return false;
  }
  entry->established = true;
  ++established_;
  return true;
}

std::shared_ptr<AcceptedContexts::Entry> AcceptedContexts::Find(gss_ctx_id_t handle) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = entries_.find(handle);
  if (found == entries_.end()) return nullptr;
  // Each lookup counts as use and resets the time that PurgeIdle checks.
  found->second->lastUsed = std::time(nullptr);
  return found->second;
}

void AcceptedContexts::Remove(gss_ctx_id_t handle) {
  std::shared_ptr<Entry> removed;
  std::lock_guard<std::mutex> guard(lock_);
  auto found = entries_.find(handle);
  if (found == entries_.end()) return;
  removed = std::move(found->second);
  entries_.erase(found);
  // Removing an established entry only lowers the count; a handshake must also leave handshakes_
  // and its address count.
  if (removed->established) --established_;
  else ForgetHandshake(*removed);
}

size_t AcceptedContexts::PurgeIdle(time_t now, unsigned idleSeconds, unsigned handshakeSeconds) {
  // Deleted outside the lock: gss_delete_sec_context takes the library's own.
  std::vector<std::shared_ptr<Entry>> removed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      const Entry& entry = *it->second;
      time_t limit = entry.established ? idleSeconds : handshakeSeconds;
      // Only strictly older entries go: with idleSeconds 300, an entry last used 300 s ago stays,
      // and at 301 s it is removed.
      if (now - entry.lastUsed > limit) {
        if (entry.established) --established_;
        else ForgetHandshake(entry);
        removed.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return removed.size();
}

size_t AcceptedContexts::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

size_t AcceptedContexts::EstablishedCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return established_;
}

size_t AcceptedContexts::HandshakeCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return handshakes_.size();
}

}  // namespace vserver
