/*
 * Talks to the origin web site, one request per connection. Resolve turns the configured host into
 * an IPv4 address once. Send connects, writes the head and then runs the BodySender, resetting the
 * connection if the body fails. Fetch reads the whole answer, while Open reads only the head and
 * returns the connection so the caller can stream the rest. Each step is bounded by
 * timeoutSeconds_.
 */
#include "server/proxy/OriginClient.h"

#include <cstring>

#include <netdb.h>
#include <sys/socket.h>

#include "common/HttpMessageReader.h"
#include "server/proxy/SocketIo.h"

using common::HttpMessageReader;

namespace vserver {

bool OriginClient::Resolve(const std::string& host, uint16_t port, sockaddr_in& address, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only IPv4 stream results are asked for, and the first one is used.
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    error = "cannot resolve the origin host " + host + ": " + gai_strerror(rc);
    return false;
  }
  std::memcpy(&address, found->ai_addr, sizeof address);
  // No service was given to getaddrinfo, so the port is filled in here.
  address.sin_port = htons(port);
  freeaddrinfo(found);
  return true;
}

OriginClient::BodySender OriginClient::SendBytes(std::string_view body, unsigned timeoutSeconds) {
  // The lambda captures the view, not the bytes, so they must stay alive until the sender runs.
  return [body, timeoutSeconds](int socket, std::string& error) {
    return SocketIo::SendAll(socket, &body, 1, timeoutSeconds, error);
  };
}

SocketHandle OriginClient::Send(std::string_view head, const BodySender& body, std::string& error) const {
  SocketHandle socket = SocketIo::Connect(address_, timeoutSeconds_, error);
  if (!socket.IsValid()) return socket;
  // When the head cannot be sent, the connection is dropped and an invalid handle is returned with
  // error set.
  if (!SocketIo::SendAll(socket.Get(), &head, 1, timeoutSeconds_, error)) return SocketHandle();
  if (!body(socket.Get(), error)) {
    // Linger on with a zero timeout makes closing the socket send a reset instead of an orderly
    // end.
    linger reset{1, 0};
    // The reset only tells the origin sooner: error already says why the
    // request failed, and a body shorter than announced is refused anyway.
    (void)setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return SocketHandle();
  }
  return socket;
}

bool OriginClient::Fetch(std::string_view head, const BodySender& body, HttpMessageReader& response,
                         std::string& error) const {
  SocketHandle socket = Send(head, body, error);
  return socket.IsValid() && SocketIo::ReadMessage(socket.Get(), response, timeoutSeconds_, 0, error);
}

SocketHandle OriginClient::Open(std::string_view head, const BodySender& body, HttpMessageReader& response,
                                std::string& error) const {
  SocketHandle socket = Send(head, body, error);
  // error is set by whichever call failed, and the caller gets a fresh invalid handle.
  if (!socket.IsValid() || !SocketIo::ReadHead(socket.Get(), response, timeoutSeconds_, error))
    return SocketHandle();
  return socket;
}

}  // namespace vserver
