#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "server/proxy/SocketIo.h"

namespace vserver {

// The operators' own small HTTP listener, apart from the clients' port:
// "GET /metrics" answers the Prometheus text that render gives, "GET
// /health" answers 200 "ok" while the server serves. One connection at a
// time on its own thread, each bounded to a few seconds, so a stuck scraper
// costs nothing but its own answer.
class MetricsListener {
 public:
  using Render = std::function<std::string()>;

  // Keeps render; it is called on the listener's thread.
  explicit MetricsListener(Render render);
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // Binds address:port (port 0: any free one) and starts the thread. False
  // with error when it cannot listen.
  bool Start(const std::string& address, uint16_t port, std::string& error);
  // Ends the thread; a request being answered is cut short.
  void Stop();
  uint16_t GetPort() const { return port_; }

  // The answer (head and body) to a request line, e.g. "GET /health HTTP/1.0".
  std::string Answer(const std::string& requestLine) const;

 private:
  void Loop();
  void Serve(SocketHandle client) const;

  Render render_;
  SocketHandle listener_;
  // Readable once the listener must stop; also cuts its waits short.
  SocketHandle stop_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace vserver
