#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/proxy/FormSignatureCheck.h"
#include "session/GssApi.h"

namespace vserver {

// The security contexts this server accepted, by GSS context handle, with
// the time each was last used so idle ones can be dropped. Thread-safe.
//
// Unfinished handshakes are kept apart from established contexts: anyone
// can start one without a credential, so they have their own quota per
// client address and in total. A new handshake beyond a quota pushes out
// the oldest unfinished one of the same address, or, beyond the total, the
// oldest of the address holding the most; established contexts are never
// pushed out by handshakes.
//
// An entry is shared: a request that found it holds a shared_ptr, so a
// context removed from the table (idle, logged off) is deleted with
// gss_delete_sec_context only when the last request using it is done.
class AcceptedContexts {
 public:
  struct Entry {
    Entry(gss_ctx_id_t h, std::string address)
        : handle(h), peerAddress(std::move(address)), lastUsed(std::time(nullptr)) {}
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    const gss_ctx_id_t handle;
    // The address the handshake came from.
    const std::string peerAddress;
    std::atomic<bool> established{false};
    std::atomic<time_t> lastUsed;
    // When the handshake began.
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // The client's distinguished name and the serial number of its
    // certificate (upper-case hex), set before the handshake completes.
    std::string peerName;
    std::string peerSerial;
    // The marks of the pages marked for signing on this context.
    PageMarks pageMarks;
  };

  struct HandshakeQuota {
    size_t perAddress = 8;
    size_t total = 256;
  };

  // Enters a new, unfinished handshake within quota (see above). False when
  // its handle is already present. pushedOut counts the handshakes dropped
  // to make room.
  bool AddHandshake(const std::shared_ptr<Entry>& entry, const HandshakeQuota& quota, size_t& pushedOut);
  // Marks entry established (it must be in the table as a handshake) unless
  // maxEstablished contexts are established already; false then, and the
  // entry is taken out.
  bool Establish(const std::shared_ptr<Entry>& entry, size_t maxEstablished);
  // The entry for handle (its lastUsed set to now), or null.
  std::shared_ptr<Entry> Find(gss_ctx_id_t handle);
  // Takes the entry out of the table; it is deleted when no request holds it.
  void Remove(gss_ctx_id_t handle);
  // Removes established contexts idle longer than idleSeconds and
  // unfinished handshakes older than handshakeSeconds. Returns how many.
  size_t PurgeIdle(time_t now, unsigned idleSeconds, unsigned handshakeSeconds);
  // Removes the established contexts whose peer's certificate serial is
  // one for which revoked returns true; their peers' names in removedNames.
  template <typename Predicate>
  void RemoveRevoked(Predicate revoked, std::vector<std::string>& removedNames);
  size_t Size() const;
  size_t EstablishedCount() const;
  size_t HandshakeCount() const;

 private:
  // With lock_ held.
  void ForgetHandshake(const Entry& entry);
  // Takes the oldest unfinished handshake of address out of the table and
  // returns it, so that the caller deletes it after letting go of lock_.
  std::shared_ptr<Entry> PushOutOldest(const std::string& address);

  mutable std::mutex lock_;
  std::map<gss_ctx_id_t, std::shared_ptr<Entry>> entries_;
  // Unfinished handshakes, oldest first, and how many each address holds.
  std::list<gss_ctx_id_t> handshakes_;
  std::map<std::string, size_t> handshakesByAddress_;
  size_t established_ = 0;
};

template <typename Predicate>
void AcceptedContexts::RemoveRevoked(Predicate revoked, std::vector<std::string>& removedNames) {
  // Deleted outside the lock: gss_delete_sec_context takes the library's own.
  std::vector<std::shared_ptr<Entry>> removed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      Entry& entry = *it->second;
      if (entry.established && revoked(entry.peerSerial)) {
        removedNames.push_back(entry.peerName);
        --established_;
        removed.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace vserver
