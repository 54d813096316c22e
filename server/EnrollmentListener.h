#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "server/EnrollmentService.h"

// The direct route's service: a TCP listener that takes one enrollment
// request per connection (read until the client shuts its sending side, at
// most the size of a request message) and writes the service's answer
// before closing. Connections are served side by side by one thread without
// blocking: each has kRequestMs for its whole request and answer, and
// beyond kMaxClients the connection open longest gives way. Runs until
// SIGINT or SIGTERM.
class EnrollmentListener {
 public:
  static constexpr int kRequestMs = 10000;
  static constexpr size_t kMaxClients = 512;

  explicit EnrollmentListener(const EnrollmentService& service) : service_(service) {}
  ~EnrollmentListener();
  EnrollmentListener(const EnrollmentListener&) = delete;
  EnrollmentListener& operator=(const EnrollmentListener&) = delete;

  // Binds address ("host:port"; port 0 picks a free one) and prints
  // "listening on <address>:<port>" to out. False with error.
  bool Listen(const std::string& address, std::ostream& out, std::string& error);
  // Serves until a stop signal; logs one line per request to log.
  void Serve(std::ostream& log);

 private:
  // One connection: the request read so far, then the answer being sent.
  struct Client {
    explicit Client(int socket);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const int fd;
    const std::chrono::steady_clock::time_point deadline;
    std::string request;
    std::string answer;
    size_t sent = 0;
    bool answering = false;
  };

  void AcceptAll(std::ostream& log);
  // Moves a client on with what its socket allows; false when it is done.
  bool Advance(Client& client, std::ostream& log) const;
  bool ReadRequest(Client& client, std::ostream& log) const;
  bool WriteAnswer(Client& client) const;

  const EnrollmentService& service_;  // not owned; outlives the listener
  int listener_ = -1;
  std::list<std::unique_ptr<Client>> clients_;  // oldest first
};
