#pragma once

#include <string>

#include "platform/WinSock.h"

#include <netinet/in.h>

namespace secure {

// The bytes of a CONNECT request relayed both ways between the browser and
// its destination (or the upstream proxy, which gets the CONNECT line
// itself), without looking at them. Each direction holds at most
// kBufferLimit bytes not yet sent; while it is full, that side is not read.
// The tunnel ends when either side closes or fails, once what the other
// side sent has been delivered.
//
// The tunnel owns the socket to the destination; the browser's socket stays
// with the browser connection of the transaction, which outlives the tunnel.
class Tunnel {
 public:
  static constexpr size_t kBufferLimit = 256 * 1024;

  // browser is the accepted socket (not taken). The connection to destination
  // is started at once; toBrowser and toDestination are the first bytes to
  // send each way (our "200" answer, or the CONNECT line for an upstream
  // proxy, and what the browser sent after its request). False from Failed()
  // when the connection cannot be started.
  Tunnel(platform::winsock::SOCKET browser, const sockaddr_in& destination, std::string toBrowser,
         std::string toDestination);
  ~Tunnel();

  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  bool Failed() const { return destination_ == platform::winsock::INVALID_SOCKET; }

  // The sockets the tunnel waits on.
  void AddToFdSets(platform::winsock::SOCKET& largest, platform::winsock::FdSet& read,
                   platform::winsock::FdSet& write, platform::winsock::FdSet& except) const;

  // Moves what the sets allow. False when the tunnel has ended.
  bool Process(const platform::winsock::FdSet& read, const platform::winsock::FdSet& write,
               const platform::winsock::FdSet& except);

 private:
  // One direction: bytes read from `from` wait in pending for `to`.
  struct Direction {
    std::string pending;
    bool closed = false;
  };

  static bool Move(platform::winsock::SOCKET from, platform::winsock::SOCKET to, Direction& direction,
                   bool readable, bool writable);

  platform::winsock::SOCKET browser_;
  platform::winsock::SOCKET destination_ = platform::winsock::INVALID_SOCKET;
  bool connected_ = false;
  Direction up_;    // browser to destination
  Direction down_;  // destination to browser
};

}  // namespace secure
