/*
 * Runs a single-threaded enrollment server on non-blocking IPv4 sockets with one poll loop. Each
 * client sends a request and then shuts down its writing side. The service then answers, the
 * answer is sent, and the connection is closed. Every client has a deadline counted from when it
 * was accepted. SIGINT or SIGTERM sets a flag that the loop checks at least every kPollMs.
 */
#include "server/EnrollmentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "session/EnrollmentMessage.h"

namespace {

using Clock = std::chrono::steady_clock;

// This bounds how long a stop signal or an expired deadline can go unnoticed while no socket is
// active.
constexpr int kPollMs = 200;

// The flag is atomic because it is set from a signal handler and read in the loop.
std::atomic<bool> stopRequested{false};

void OnStopSignal(int) { stopRequested = true; }

}  // namespace

// The deadline starts at accept, so a client that sends slowly is dropped kRequestMs later even
// while data still arrives.
EnrollmentListener::Client::Client(int socket)
    : fd(socket), deadline(Clock::now() + std::chrono::milliseconds(kRequestMs)) {}

EnrollmentListener::Client::~Client() { ::close(fd); }

EnrollmentListener::~EnrollmentListener() {
  if (listener_ >= 0) ::close(listener_);
}

bool EnrollmentListener::Listen(const std::string& address, std::ostream& out, std::string& error) {
  size_t colon = address.rfind(':');
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  char* end = nullptr;
  // The last colon splits address from port. With no colon, port is -1 and the address is refused.
  long port = colon == std::string::npos ? -1 : std::strtol(address.c_str() + colon + 1, &end, 10);
  if (port < 0 || port > 65535 || end == nullptr || *end != 0 ||
      inet_pton(AF_INET, address.substr(0, colon).c_str(), &bound.sin_addr) != 1) {
    error = "not an IPv4 address and port: " + address;
    return false;
  }
  bound.sin_port = htons(static_cast<uint16_t>(port));
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  socklen_t length = sizeof bound;
  // If a step after socket() fails, listener_ stays open and is closed by the destructor.
  if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    error = "cannot listen on " + address;
    return false;
  }
  // Port 0 lets the system choose one, and getsockname reports the port actually bound. std::endl
  // flushes the line so that a watching process sees it at once.
  out << "listening on " << address.substr(0, colon) << ":" << ntohs(bound.sin_port) << std::endl;
  return true;
}

void EnrollmentListener::Serve(std::ostream& log) {
  struct sigaction action {};
  // sa_flags is left 0, with no SA_RESTART, so a signal interrupts poll with EINTR and the flag is
  // seen at once.
  action.sa_handler = OnStopSignal;
  // sigaction fails only for a bad signal number or action.
  (void)sigaction(SIGINT, &action, nullptr);
  (void)sigaction(SIGTERM, &action, nullptr);
  std::vector<pollfd> watched;
  while (!stopRequested) {
    // The array is rebuilt on every pass. Slot 0 is the listener and slot i+1 is the i-th client,
    // in the order of clients_.
    watched.assign(1, pollfd{listener_, POLLIN, 0});
    for (const std::unique_ptr<Client>& client : clients_)
      watched.push_back(pollfd{client->fd, static_cast<short>(client->answering ? POLLOUT : POLLIN), 0});
    if (::poll(watched.data(), watched.size(), kPollMs) < 0 && errno != EINTR) break;
    Clock::time_point now = Clock::now();
    size_t index = 1;
    // index advances for erased clients too, which keeps each client lined up with its poll slot.
    for (auto it = clients_.begin(); it != clients_.end(); ++index) {
      Client& client = **it;
      bool ready = watched[index].revents != 0;
      // A late client is dropped even if it is ready. Erasing a Client closes its socket through
      // its destructor.
      bool late = now > client.deadline;
      if (late)
        log << "enrollment request dropped: not complete within " << kRequestMs / 1000 << " s" << std::endl;
      if (late || (ready && !Advance(client, log))) it = clients_.erase(it);
      else ++it;
    }
    // Accepting only after the client pass keeps new clients out of this pass, whose slots were
    // built without them.
    if (watched[0].revents != 0) AcceptAll(log);
  }
  // listener_ is set to -1 so that the destructor does not close the socket again.
  clients_.clear();
  ::close(listener_);
  listener_ = -1;
}

void EnrollmentListener::AcceptAll(std::ostream& log) {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors: the connection open longest makes room.
      if ((errno == EMFILE || errno == ENFILE) && !clients_.empty()) {
        clients_.pop_front();
        continue;
      }
      return;
    }
    // At kMaxClients the oldest connection, at the front, gives way to the new one.
    if (clients_.size() >= kMaxClients) {
      log << "enrollment request dropped: " << kMaxClients << " connections are open" << std::endl;
      clients_.pop_front();
    }
    clients_.push_back(std::make_unique<Client>(fd));
  }
}

bool EnrollmentListener::Advance(Client& client, std::ostream& log) const {
  if (!client.answering) {
    if (!ReadRequest(client, log)) return false;
    // Once the request is complete, the answer is sent in the same call without waiting for the
    // next poll.
    if (!client.answering) return true;  // more of the request to come
  }
  return WriteAnswer(client);
}

// Reads what has arrived; at the end of the request the answer is made.
bool EnrollmentListener::ReadRequest(Client& client, std::ostream& log) const {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(client.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      client.request.append(chunk, static_cast<size_t>(n));
      // The size is checked after each append, so a request of exactly kMaxSize bytes is still
      // accepted.
      if (client.request.size() > session::EnrollmentMessage::kMaxSize) {
        log << "enrollment request dropped: too large" << std::endl;
        return false;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0) {
      log << "enrollment request dropped: incomplete" << std::endl;
      return false;
    }
    // recv returning 0 means the peer shut down its writing side, which marks the end of the
    // request.
    std::string outcome;
    client.answer = service_.Answer(client.request, outcome);
    client.answering = true;
    log << "enrollment request: " << outcome << std::endl;
    return true;
  }
}

// Sends what the socket takes; false when the answer is out or cannot go.
bool EnrollmentListener::WriteAnswer(Client& client) const {
  while (client.sent < client.answer.size()) {
    ssize_t n =
        ::send(client.fd, client.answer.data() + client.sent, client.answer.size() - client.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A send that returns 0 is treated as failure, so the client is closed.
    if (n <= 0) return false;
    client.sent += static_cast<size_t>(n);
  }
  // Returning false once everything is sent tells Serve to close the connection. An empty answer
  // closes it without sending anything.
  return false;
}
