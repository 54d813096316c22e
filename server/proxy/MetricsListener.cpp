/*
 * Runs the metrics HTTP listener on its own thread. Start binds the socket, creates the stop
 * eventfd and launches Loop. Loop polls both descriptors, accepts one connection at a time and has
 * Serve read the request head and send Answer's page, with every wait bounded to kClientSeconds.
 * Stop makes the eventfd readable, which ends Loop, then joins the thread and closes the listener;
 * the destructor calls Stop.
 */
#include "server/proxy/MetricsListener.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/HttpMessageReader.h"
#include "server/proxy/ServerLog.h"

using common::HttpMessageReader;

namespace vserver {

namespace {

constexpr unsigned kClientSeconds = 2;
// The request head is capped at this size and no body is read.
constexpr size_t kMaxRequestHead = 8192;

std::string Page(const char* status, const char* type, const std::string& body) {
  return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// The path of "METHOD PATH VERSION" when the method is GET or HEAD; empty
// otherwise.
std::string GetPath(const std::string& requestLine, bool& headOnly) {
  // Example: "HEAD /metrics?x HTTP/1.1" gives "/metrics" with headOnly set, while "POST /metrics
  // HTTP/1.0" or a line without a space gives an empty path.
  size_t first = requestLine.find(' ');
  if (first == std::string::npos) return std::string();
  std::string method = requestLine.substr(0, first);
  headOnly = method == "HEAD";
  if (method != "GET" && !headOnly) return std::string();
  size_t second = requestLine.find_first_of(" \r\n", first + 1);
  std::string path =
      requestLine.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  size_t query = path.find('?');
  return query == std::string::npos ? path : path.substr(0, query);
}

}  // namespace

MetricsListener::MetricsListener(Render render) : render_(std::move(render)) {}

MetricsListener::~MetricsListener() { Stop(); }

bool MetricsListener::Start(const std::string& address, uint16_t port, std::string& error) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  // Only dotted IPv4 literals are accepted; no name lookup is done.
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    error = "the metrics address " + address + " is not an IPv4 address";
    return false;
  }
  // Non-blocking, so an accept after poll does not hang if the client has already gone.
  listener_ = SocketHandle(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  stop_ = SocketHandle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  int on = 1;
  if (!listener_.IsValid() || !stop_.IsValid() ||
      setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(listener_.Get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener_.Get(), 16) != 0) {
    error = "cannot listen for metrics on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    // Only the listener is closed. No thread was started, so a later Stop returns at once.
    listener_.Close();
    return false;
  }
  // getsockname reads the port actually bound, which differs from the argument when port is 0.
  socklen_t size = sizeof where;
  if (getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&where), &size) != 0) {
    error = "cannot read the metrics port on " + address + ": " + std::strerror(errno);
    listener_.Close();
    return false;
  }
  port_ = ntohs(where.sin_port);
  // The thread starts last, after port_ is set, so GetPort is correct once Start returns true.
  thread_ = std::thread(&MetricsListener::Loop, this);
  return true;
}

void MetricsListener::Stop() {
  // Stop without a started thread, or a second Stop, does nothing.
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  if (write(stop_.Get(), &one, sizeof one) != sizeof one)
    ServerLog::Write("Cannot stop the metrics listener: %s", std::strerror(errno));
  thread_.join();
  // The listener is closed only after the join, so Loop never polls a closed descriptor.
  listener_.Close();
}

void MetricsListener::Loop() {
  SocketIo::SetThreadCancel(stop_.Get());
  for (;;) {
    pollfd watched[2] = {{listener_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    int n = poll(watched, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // Any poll error other than EINTR, or a readable stop descriptor, ends the loop. Connections
    // still pending are never accepted.
    if (n < 0 || watched[1].revents != 0) return;
    int fd = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // A failed accept, such as a client that left, just goes back to waiting.
    if (fd < 0) continue;
    Serve(SocketHandle(fd));
  }
}

void MetricsListener::Serve(SocketHandle client) const {
  HttpMessageReader request(HttpMessageReader::Kind::kRequest, kMaxRequestHead, 0);
  std::string error;
  // A request that fails to arrive in time or is too long gets no answer at all.
  if (!SocketIo::Prepare(client.Get()) || !SocketIo::ReadHead(client.Get(), request, kClientSeconds, error))
    return;
  // Only the request line decides the answer; header fields are ignored.
  std::string answer = Answer(request.FirstLine());
  std::string_view piece = answer;
  if (!SocketIo::SendAll(client.Get(), &piece, 1, kClientSeconds, error))
    ServerLog::Detail("Metrics answer not delivered: %s", error.c_str());
}

std::string MetricsListener::Answer(const std::string& requestLine) const {
  bool headOnly = false;
  std::string path = GetPath(requestLine, headOnly);
  std::string answer;
  if (path == "/metrics") {
    // render_ runs on this thread once per /metrics request.
    answer = Page("200 OK", "text/plain; version=0.0.4; charset=utf-8", render_());
  } else if (path == "/health") {
    answer = Page("200 OK", "text/plain; charset=utf-8", "ok\n");
  } else if (path.empty()) {
    // An empty path means the method was not GET or HEAD, or the line could not be split.
    answer = Page("405 Method Not Allowed", "text/plain; charset=utf-8", "GET /metrics or /health\n");
  } else {
    answer = Page("404 Not Found", "text/plain; charset=utf-8", "GET /metrics or /health\n");
  }
  // Page always contains the blank line, so find cannot fail. HEAD keeps the Content-Length of the
  // body it drops.
  if (headOnly) answer.resize(answer.find("\r\n\r\n") + 4);
  return answer;
}

}  // namespace vserver
