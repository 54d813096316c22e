#pragma once

#include <cstdint>
#include <vector>

#include "platform/WinSock.h"

namespace engine {

// Chooses which transactions have their sockets watched by one select pass
// when the 64-socket sets cannot hold them all. Transactions that are new or
// whose sockets were ready the last time come first, least recently watched
// first, but they take at most half of the room; the rest of the room goes to
// every other transaction, least recently watched first. So a new request is
// watched at once however many quiet answers are held open, and every
// transaction is watched again after a bounded number of passes.
class SocketRotation {
 public:
  // One transaction's wishes for the coming pass.
  struct Candidate {
    // The caller's name for the transaction.
    uint64_t id = 0;
    // The sockets it waits on, as its AddToFdSets put them.
    platform::winsock::FdSet read;
    platform::winsock::FdSet write;
    platform::winsock::FdSet except;
    // The pass in which it was last watched; 0 when never.
    uint64_t lastWatched = 0;
    // New, or one of its sockets was ready the last time it was watched.
    bool eager = true;
    // Output of Fill: its sockets joined the sets.
    bool watched = false;
  };

  // Merges the sockets of as many candidates as fit into the sets, which may
  // already hold sockets (the listening socket), and marks them watched.
  static void Fill(std::vector<Candidate>& candidates, platform::winsock::FdSet& read,
                   platform::winsock::FdSet& write, platform::winsock::FdSet& except);

  // True when a socket of the candidate is among those select left ready.
  static bool AnyReady(const Candidate& candidate, const platform::winsock::FdSet& read,
                       const platform::winsock::FdSet& write, const platform::winsock::FdSet& except);

 private:
  static bool Fits(const Candidate& candidate, const platform::winsock::FdSet& read,
                   const platform::winsock::FdSet& write, const platform::winsock::FdSet& except);
  static void Merge(Candidate& candidate, platform::winsock::FdSet& read, platform::winsock::FdSet& write,
                    platform::winsock::FdSet& except);
};

}  // namespace engine
