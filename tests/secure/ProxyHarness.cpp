/*
 * Test support for the proxy: FakeOrigin is a loopback web server on its own thread, and
 * ProxyHarness is a Velgrade engine using the ProxyInfo factory that the test thread drives
 * itself. The engine only advances inside PollFor, so every harness method that talks to it mixes
 * socket I/O with short 5 ms engine passes. FakeOrigin's server thread appends each request it
 * reads under a mutex, so the test thread can read the list while the server runs. Restart
 * rebuilds the engine on the same folder and port, so a test can check what survives a program
 * restart.
 */
#include "tests/secure/ProxyHarness.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "secure/ProxyInfo.h"
#include "secure/SecurityContextTable.h"

using engine::EngineCallbacks;
using engine::Velgrade;
using secure::ProxyInfo;
using secure::SecurityContextTable;

namespace securetest {

namespace {

// Returns a blocking socket connected to the loopback port, or -1 after closing it when connect
// fails.
int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends until everything is out or send fails, in which case it gives up silently. MSG_NOSIGNAL
// keeps a peer that has already closed from raising SIGPIPE in the test process.
void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Reads a request up to its empty line and then its Content-Length body.
std::string ReadRequest(int fd) {
  std::string request;
  char buffer[4096];
  // wanted stays npos until the blank line is seen. It then becomes the head length plus
  // Content-Length: a 40-byte head with Content-Length: 7 gives 47.
  size_t wanted = std::string::npos;
  // At most 1000 rounds, each with a 2-second poll, so a client that never finishes its request
  // ends the read instead of hanging the server thread.
  for (int round = 0; round < 1000; ++round) {
    size_t end = request.find("\r\n\r\n");
    if (end != std::string::npos && wanted == std::string::npos) {
      wanted = end + 4;
      size_t at = request.find("Content-Length: ");
      // Only a Content-Length inside the head counts, and only in this exact spelling.
      if (at != std::string::npos && at < end) wanted += std::stoul(request.substr(at + 16));
    }
    if (wanted != std::string::npos && request.size() >= wanted) break;
    pollfd ready{fd, POLLIN, 0};
    // A timeout or error returns what has arrived so far.
    if (::poll(&ready, 1, 2000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  return request;
}

}  // namespace

// The zeroed address has port 0, so the kernel picks a free port, and getsockname reads it back.
// The thread starts only after port_ is set.
FakeOrigin::FakeOrigin(std::string response) : response_(std::move(response)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

// Serve checks stop_ at least every 20 ms, and so does the wait for an empty response, so join
// returns soon. The listener is closed only after the thread is done with it.
FakeOrigin::~FakeOrigin() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

// Returns a copy, so the caller can use it while the server thread keeps appending.
std::vector<std::string> FakeOrigin::Requests() {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

// Handles one connection at a time: accept, read one request, record it, answer and close. The 20
// ms poll lets the loop see stop_.
void FakeOrigin::Serve() {
  while (!stop_) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    // Counted before the request is read, so a connection that sends nothing still shows as
    // accepted.
    ++accepted_;
    std::string request = ReadRequest(fd);
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(request);
    }
    // An empty response keeps the connection open without answering.
    while (response_.empty() && !stop_) ::poll(nullptr, 0, 10);
    // When stop_ ends the wait for an empty response, nothing is sent and the connection is simply
    // closed.
    SendAll(fd, response_);
    ::close(fd);
  }
}

// The port is chosen before corvask.ini is written with it, so the engine listens where Exchange
// connects.
ProxyHarness::ProxyHarness(const std::string& extraIni, const EngineCallbacks* callbacks) {
  port_ = enginetest::FreePort();
  folder_.Write("corvask.ini", enginetest::IniWithPort(port_, extraIni));
  callbacks_ = recorder_.Callbacks();
  // Only confirmSubmit and request come from the caller; every other callback stays the
  // recorder's, so messages still reach the Recorder.
  if (callbacks != nullptr) {
    callbacks_.confirmSubmit = callbacks->confirmSubmit;
    callbacks_.request = callbacks->request;
  }
  StartEngine();
}

// The resolver, the factory and the context table are installed before Start, so the first
// connection already uses them.
void ProxyHarness::StartEngine() {
  engine_ = std::make_unique<Velgrade>(folder_.Path().c_str(), callbacks_, &recorder_);
  engine_->SetOwnAddressResolver(enginetest::ResolveToLoopback);
  engine_->SetTransactionFactory(ProxyInfo::GetFactory());
  SecurityContextTable::Install(*engine_);
  engine_->Start();
}

// The old engine is destroyed first, which frees the port that the new engine binds again from the
// same corvask.ini.
void ProxyHarness::Restart() {
  engine_.reset();
  StartEngine();
}

// Returns an empty string when it cannot connect. The socket is non-blocking, so each pass can
// send what the proxy takes, give the engine 5 ms and read what is ready. The loop ends when the
// proxy closes, on a read error, or after 20000 passes.
std::string ProxyHarness::Exchange(const std::string& request) {
  int fd = ConnectTo(port_);
  if (fd < 0) return "";
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string response;
  char buffer[65536];
  size_t sent = 0;
  for (int pass = 0; pass < 20000; ++pass) {
    // A long request goes as the proxy takes it, between its passes.
    if (sent < request.size()) {
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
    }
    engine_->PollFor(5, nullptr);
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n > 0) response.append(buffer, static_cast<size_t>(n));
    // EAGAIN and EWOULDBLOCK only mean that nothing was ready in this pass.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
  }
  ::close(fd);
  return response;
}

// The engine gets its passes while the connection is still open. The close happens afterwards, so
// the engine only sees it in later passes, such as those of DrainTransactions.
void ProxyHarness::SendAndClose(const std::string& request, int passes) {
  int fd = ConnectTo(port_);
  if (fd < 0) return;
  SendAll(fd, request);
  for (int pass = 0; pass < passes; ++pass) engine_->PollFor(5, nullptr);
  ::close(fd);
}

// The count is checked before each pass, so an idle engine returns true without polling.
bool ProxyHarness::DrainTransactions(int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    if (engine_->GetTransactionCount() == 0) return true;
    engine_->PollFor(5, nullptr);
  }
  return engine_->GetTransactionCount() == 0;
}

}  // namespace securetest
