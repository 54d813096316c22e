#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "server/proxy/SocketIo.h"

namespace common {
class HttpMessageReader;
}

namespace vserver {

// Fetches one answer from the protected web site: one HTTP/1.0 request per
// connection, with a time-out on every wait so a slow or silent origin
// cannot hold a worker for long.
class OriginClient {
 public:
  OriginClient(const sockaddr_in& address, unsigned timeoutSeconds)
      : address_(address), timeoutSeconds_(timeoutSeconds) {}

  // Resolves host (name or dotted address) to an IPv4 address.
  static bool Resolve(const std::string& host, uint16_t port, sockaddr_in& address, std::string& error);

  // Sends a request's body on the connection to the origin; false with
  // error when it cannot send all of it. The connection is then reset, so
  // the web site never takes part of a body for a whole request.
  using BodySender = std::function<bool(int socket, std::string& error)>;
  // Sends body as it is.
  static BodySender SendBytes(std::string_view body, unsigned timeoutSeconds);

  // Sends head and body and reads the answer into response. False with
  // error when the origin cannot be reached or answers something unusable.
  bool Fetch(std::string_view head, const BodySender& body, common::HttpMessageReader& response,
             std::string& error) const;

  // Sends head and body and reads the answer's first line and header into
  // response (with the body bytes that came with them), leaving the rest of
  // the answer on the returned connection. An invalid handle and error on
  // failure.
  SocketHandle Open(std::string_view head, const BodySender& body, common::HttpMessageReader& response,
                    std::string& error) const;

  unsigned GetTimeout() const { return timeoutSeconds_; }

 private:
  SocketHandle Send(std::string_view head, const BodySender& body, std::string& error) const;

  sockaddr_in address_;
  unsigned timeoutSeconds_;
};

}  // namespace vserver
