/*
 * Relays bytes both ways between the browser socket and a non-blocking connection to the
 * destination, driven by select-style descriptor sets. Until the connect completes, AddToFdSets
 * asks for writability on the destination. After that, it asks for reads only while a direction
 * has room and for writes only while bytes are pending. Process takes the same sets after the
 * wait, first settling the connect, then moving one chunk each way through Move. It ends the
 * tunnel once a closed side's direction has drained.
 */
#include "secure/Tunnel.h"

#include <utility>

namespace winsock = platform::winsock;

using namespace winsock;

namespace secure {

namespace {

// At most this many bytes are read per readable event, so pending can exceed kBufferLimit by up to
// one chunk less one byte.
constexpr int kChunk = 32768;

}  // namespace

Tunnel::Tunnel(SOCKET browser, const sockaddr_in& destination, std::string toBrowser, std::string toDestination)
    : browser_(browser) {
  down_.pending = std::move(toBrowser);
  up_.pending = std::move(toDestination);
  destination_ = winsock::socket(AF_INET, SOCK_STREAM, 0);
  // A failed socket() leaves destination_ invalid, which Failed() reports; the browser socket is
  // then left in its blocking mode.
  if (destination_ == INVALID_SOCKET) return;
  SetNonBlocking(destination_, true);
  SetNonBlocking(browser_, true);
  int result =
      winsock::connect(destination_, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  // A non-blocking connect normally reports would-block or in-progress; only other errors abandon
  // the socket.
  if (result != 0 && WSAGetLastError() != WSAEWOULDBLOCK && WSAGetLastError() != WSAEINPROGRESS) {
    closesocket(destination_);
    destination_ = INVALID_SOCKET;
  }
}

Tunnel::~Tunnel() {
  if (destination_ != INVALID_SOCKET) closesocket(destination_);
}

void Tunnel::AddToFdSets(SOCKET& largest, FdSet& read, FdSet& write, FdSet& except) const {
  if (Failed()) return;
  FdAdd(destination_, &except);
  FdAdd(browser_, &except);
  if (!connected_) {
    FdAdd(destination_, &write);
  } else {
    if (!up_.closed && up_.pending.size() < kBufferLimit) FdAdd(browser_, &read);
    if (!down_.closed && down_.pending.size() < kBufferLimit) FdAdd(destination_, &read);
    if (!up_.pending.empty()) FdAdd(destination_, &write);
    if (!down_.pending.empty()) FdAdd(browser_, &write);
  }
  if (browser_ > largest) largest = browser_;
  if (destination_ > largest) largest = destination_;
}

bool Tunnel::Process(const FdSet& read, const FdSet& write, const FdSet& except) {
  if (Failed()) return false;
  if (!connected_) {
    // An exceptional condition or a pending socket error means the connect failed; writability
    // without an error means it completed.
    if (FdIsSet(destination_, &except) || GetSocketError(destination_) != 0) return false;
    if (!FdIsSet(destination_, &write)) return true;
    connected_ = true;
  }
  if (!Move(browser_, destination_, up_, FdIsSet(browser_, &read), FdIsSet(destination_, &write))) return false;
  if (!Move(destination_, browser_, down_, FdIsSet(destination_, &read), FdIsSet(browser_, &write))) return false;
  // A side that closed ends the tunnel once the other got everything it sent.
  if (up_.closed && up_.pending.empty()) return false;
  if (down_.closed && down_.pending.empty()) return false;
  return true;
}

// A recv of 0 is an orderly close, and any error other than would-block is treated as a close too,
// so the direction still drains what it holds. A send error other than would-block ends the tunnel
// at once. A partial send erases only the bytes taken: 40000 pending with 16384 sent leaves 23616.
bool Tunnel::Move(SOCKET from, SOCKET to, Direction& direction, bool readable, bool writable) {
  if (readable && !direction.closed && direction.pending.size() < kBufferLimit) {
    char buffer[kChunk];
    int n = winsock::recv(from, buffer, sizeof buffer, 0);
    if (n > 0) {
      direction.pending.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
      direction.closed = true;
    }
  }
  if (writable && !direction.pending.empty()) {
    int n = winsock::send(to, direction.pending.data(), static_cast<int>(direction.pending.size()), 0);
    if (n > 0) {
      direction.pending.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
      return false;
    }
  }
  return true;
}

}  // namespace secure
