/*
 * Performs blocking-style socket I/O over non-blocking sockets: each call retries recv or sendmsg
 * and, on EAGAIN, waits in poll with a time-out. Every wait also watches the calling thread's
 * cancel descriptor, so a stopping server can end a worker's wait on a slow peer. Reads fill an
 * HttpMessageReader, taking body bytes straight into the space it offers. Writes gather pieces
 * into sendmsg and resume from a byte count, so a blocked answer can continue later.
 */
#include "server/proxy/SocketIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "common/HttpMessageReader.h"

using common::HttpMessageReader;

namespace vserver {

namespace {

constexpr size_t kReceiveSize = 256 * 1024;

using Clock = std::chrono::steady_clock;

thread_local int cancelDescriptor = -1;

// Waits for events on fd; false with error on time-out, failure or when the
// thread's cancel descriptor fires.
bool Wait(int fd, short events, int milliseconds, std::string& error) {
  pollfd entries[2] = {{fd, events, 0}, {cancelDescriptor, POLLIN, 0}};
  // Without a cancel descriptor only the first entry is polled. The cancel is checked before fd,
  // so it wins when both are ready.
  nfds_t count = cancelDescriptor >= 0 ? 2 : 1;
  for (;;) {
    int n = poll(entries, count, milliseconds);
    if (n > 0 && count == 2 && entries[1].revents != 0) {
      error = "the server is stopping";
      return false;
    }
    // Any event counts, POLLERR or POLLHUP too; the next recv or sendmsg then reports the actual
    // failure or close.
    if (n > 0) return true;
    if (n == 0) {
      error = "timed out";
      return false;
    }
    if (errno != EINTR) {
      error = std::string("poll failed: ") + std::strerror(errno);
      return false;
    }
  }
}

// Clamped at zero because poll waits forever on a negative time-out; a deadline already past makes
// poll check once and time out.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

}  // namespace

// Closes what this handle owns before taking other's descriptor; the self check stops a self-move
// from closing it.
SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void SocketHandle::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool SocketIo::Prepare(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  int on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool SocketIo::ReadMessage(int fd, HttpMessageReader& reader, unsigned idleSeconds, unsigned totalHeaderSeconds,
                           std::string& error) {
  // One receive buffer per thread, made once: bodies of known length are
  // received in place, so it mostly carries heads.
  thread_local std::vector<char> buffer(kReceiveSize);
  Clock::time_point headerDeadline = Clock::now() + std::chrono::seconds(totalHeaderSeconds);
  const int idle = static_cast<int>(idleSeconds * 1000);
  // Each round receives into the reader's body space when it offers some, with no copy, and
  // otherwise into the thread's buffer, which is then fed to the reader.
  while (reader.GetStatus() == HttpMessageReader::Status::kNeedMore) {
    size_t room = 0;
    char* space = reader.BodySpace(room);
    ssize_t n = space != nullptr ? recv(fd, space, room, 0) : recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      if (space != nullptr) reader.CommitBody(static_cast<size_t>(n));
      else reader.Feed(buffer.data(), static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      // After the peer's close the reader settles its status; only kError below makes that a
      // failure.
      reader.FinishInput();
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = std::string("receive failed: ") + std::strerror(errno);
      return false;
    }
    // The header deadline shortens the idle wait only while nothing of the head is parsed.
    // Example: idle 30 s, header limit 10 s, 4 s gone: the wait is min(30000, 6000) = 6000 ms.
    int wait = idle;
    if (totalHeaderSeconds != 0 && reader.Header().empty() && reader.FirstLine().empty())
      wait = std::min(wait, MillisecondsLeft(headerDeadline));
    if (!Wait(fd, POLLIN, wait, error)) return false;
  }
  if (reader.GetStatus() == HttpMessageReader::Status::kError) {
    error = reader.GetError();
    return false;
  }
  return true;
}

bool SocketIo::ReadHead(int fd, HttpMessageReader& reader, unsigned idleSeconds, std::string& error) {
  char buffer[16 * 1024];
  // Stops once the reader reports a first line or leaves kNeedMore.
  while (reader.GetStatus() == HttpMessageReader::Status::kNeedMore && reader.FirstLine().empty()) {
    ssize_t n = Receive(fd, buffer, sizeof buffer, idleSeconds, error);
    if (n < 0) return false;
    if (n == 0) reader.FinishInput();
    else reader.Feed(buffer, static_cast<size_t>(n));
  }
  if (reader.GetStatus() == HttpMessageReader::Status::kError) {
    error = reader.GetError();
    return false;
  }
  return true;
}

ssize_t SocketIo::Receive(int fd, char* bytes, size_t length, unsigned idleSeconds, std::string& error) {
  for (;;) {
    ssize_t n = recv(fd, bytes, length, 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = std::string("receive failed: ") + std::strerror(errno);
      return -1;
    }
    if (!Wait(fd, POLLIN, static_cast<int>(idleSeconds * 1000), error)) return -1;
  }
}

// Only the calling thread is affected, since the descriptor is thread_local.
void SocketIo::SetThreadCancel(int fd) { cancelDescriptor = fd; }

SocketIo::Progress SocketIo::SendAvailable(int fd, const std::string_view* pieces, size_t count, size_t& sent,
                                           std::string& error) {
  for (;;) {
    iovec vectors[8];
    size_t used = 0;
    // Rebuilt each round from sent: pieces already sent whole are skipped, and the first
    // unfinished one starts part-way. Example: sizes 100 and 50 with sent 120 give one vector of
    // 30 bytes from offset 20 of the second piece.
    size_t skip = sent;
    // At most eight vectors go into each call; later pieces come in later rounds.
    for (size_t i = 0; i < count && used < 8; ++i) {
      if (skip >= pieces[i].size()) {
        skip -= pieces[i].size();
        continue;
      }
      vectors[used++] = iovec{const_cast<char*>(pieces[i].data() + skip), pieces[i].size() - skip};
      skip = 0;
    }
    if (used == 0) return Progress::kDone;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = used;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE rather than SIGPIPE.
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Progress::kBlocked;
    error = std::string("send failed: ") + std::strerror(errno);
    return Progress::kFailed;
  }
}

bool SocketIo::SendAll(int fd, const std::string_view* pieces, size_t count, unsigned idleSeconds,
                       std::string& error) {
  size_t sent = 0;
  for (;;) {
    switch (SendAvailable(fd, pieces, count, sent, error)) {
      case Progress::kDone:
        return true;
      case Progress::kFailed:
        return false;
      case Progress::kBlocked:
        break;
    }
    // Each kBlocked waits for room, then resumes from the bytes already counted in sent.
    if (!Wait(fd, POLLOUT, static_cast<int>(idleSeconds * 1000), error)) return false;
  }
}

SocketHandle SocketIo::Connect(const sockaddr_in& address, unsigned seconds, std::string& error) {
  SocketHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.IsValid() || !Prepare(socket.Get())) {
    error = std::string("cannot create a socket: ") + std::strerror(errno);
    return SocketHandle();
  }
  int rc = connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // A non-blocking connect normally answers EINPROGRESS; any other error fails at once.
  if (rc != 0 && errno != EINPROGRESS) {
    error = std::string("cannot connect: ") + std::strerror(errno);
    return SocketHandle();
  }
  if (rc != 0) {
    if (!Wait(socket.Get(), POLLOUT, static_cast<int>(seconds * 1000), error)) {
      error = "cannot connect: " + error;
      return SocketHandle();
    }
    int pending = 0;
    socklen_t size = sizeof pending;
    // Writability only means the attempt ended; SO_ERROR tells whether it succeeded.
    if (getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
      error = std::string("cannot connect: ") + std::strerror(pending != 0 ? pending : errno);
      return SocketHandle();
    }
  }
  return socket;
}

std::string SocketIo::AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return "0.0.0.0";
  return text;
}

}  // namespace vserver
