#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/proxy/AcceptedContexts.h"
#include "server/proxy/GssBuffer.h"
#include "server/proxy/OriginClient.h"
#include "server/proxy/RevocationList.h"
#include "server/proxy/ServerConfig.h"
#include "server/proxy/ServerMetrics.h"

namespace common {
class HttpMessageReader;
}

namespace vserver {
class SealedAnswerWriter;
class SealedRequestReader;
class ServerCredential;

// What goes back to a client proxy: head first, then body, then the token.
struct Reply {
  std::string head;
  // The body starts at bodyOffset in body.
  std::string body;
  size_t bodyOffset = 0;
  GssBuffer token;
  // The answer has been sent already (streamed); nothing is left to send.
  bool sent = false;
};

// Where a request arrived: the client's address, and this server's own
// address and port as the client reached them (shown on error pages).
struct Endpoint {
  std::string peerAddress;
  std::string localAddress;
  int localPort = 0;
  // The connection the request came on, for answers streamed as they are
  // made; -1 when there is none.
  int clientSocket = -1;
};

// The protocol between client proxies and this server for one complete
// request: the announcement for plain requests, context establishment for
// INIT tokens, and for WRAP tokens the unwrapped request relayed to the
// origin and its answer wrapped (or sent in the clear where exempt).
// Shared by every worker thread; holds no per-request state. Its settings
// are its own copy and never change: a reload makes a new exchange, and
// requests already begun finish with the old one.
class SecureExchange {
 public:
  // Copies config; keeps references to credential, contexts, origin,
  // revocations and metrics, which must outlive it.
  SecureExchange(const ServerConfig& config, const ServerCredential& credential, AcceptedContexts& contexts,
                 const OriginClient& origin, RevocationList& revocations, ServerMetrics& metrics);

  void Answer(const common::HttpMessageReader& request, const Endpoint& endpoint, Reply& reply) const;
  // Reads the revocation list again when its file changed (always when
  // force) and drops the established contexts of revoked users.
  void CheckRevocations(bool force) const;
  const ServerConfig& Config() const { return config_; }

 private:
  using Failure = ServerMetrics::Failure;

  void AnswerToken(std::string_view token, const Endpoint& endpoint, Reply& reply) const;
  void AcceptStep(gss_ctx_id_t handle, std::string_view token, const Endpoint& endpoint, Reply& reply) const;
  // The last handshake step: names the peer, refuses a revoked certificate
  // and enters the context as established. False when refused (reply set).
  bool Complete(const std::shared_ptr<AcceptedContexts::Entry>& entry, gss_name_t source,
                const Endpoint& endpoint, Reply& reply) const;
  void RelayWrapped(const std::shared_ptr<AcceptedContexts::Entry>& entry, std::string_view token,
                    const Endpoint& endpoint, Reply& reply) const;
  // A request sent as sealed records: each record is authenticated before
  // its bytes go on to the origin, and a request whose records fail never
  // reaches the origin whole (its connection there is reset); the client
  // gets the security error page.
  void AnswerSealedRequest(const common::HttpMessageReader& request, const Endpoint& endpoint,
                           Reply& reply) const;
  // Gathers the request line and header lines from the first records;
  // rest receives the body bytes of the record that completed them.
  bool ReadSealedHead(SealedRequestReader& records, gss_ctx_id_t handle, std::string& head, std::string& rest,
                      bool& final, std::string& error) const;
  // Sends the body of a sealed request to the origin: first (the bytes that
  // came with the head), then every later record, once authenticated. The
  // body must be exactly bodyLength bytes and end with the final record.
  // refused tells a fault of the records from a failure of the origin.
  static bool RelaySealedBody(SealedRequestReader& records, gss_ctx_id_t handle, std::string_view first,
                              bool final, size_t bodyLength, int origin, unsigned timeout, bool& refused,
                              std::string& error);
  // Reads what the client still sends, then answers with the security error
  // page for reason, counted as a failure of kind.
  void RefuseSealedRequest(SealedRequestReader& records, Failure kind, const std::string& reason,
                           bool withIdentity, const Endpoint& endpoint, Reply& reply) const;
  // False (with the security error page in reply) for a revoked peer.
  bool Admit(const AcceptedContexts::Entry& entry, const Endpoint& endpoint, Reply& reply) const;
  // Relays an unwrapped request (body: its bytes when at hand, for the
  // form-signature check) and answers with the origin's answer; the relay's
  // latency is counted from started.
  void RelayRequest(const std::shared_ptr<AcceptedContexts::Entry>& entry, std::string_view requestLine,
                    std::string_view header, std::string_view body, size_t bodyLength,
                    const OriginClient::BodySender& sendBody, std::chrono::steady_clock::time_point started,
                    const Endpoint& endpoint, Reply& reply) const;
  // Form signing on a wrapped request: checkedHeader receives the header
  // to send on (with the verdict line when one is configured). False when
  // the form is refused; reply then holds the wrapped refusal.
  bool CheckFormSignature(const AcceptedContexts::Entry& entry, std::string_view requestLine,
                          std::string_view header, std::string_view body, const Endpoint& endpoint, Reply& reply,
                          std::string& checkedHeader) const;
  // Relays the request; null on success, otherwise the status of the
  // answer to give instead ("400 Bad Request" for a request no origin may
  // receive, "502 Bad Gateway" when the origin fails) with error filled.
  const char* FetchFromOrigin(std::string_view requestLine, std::string_view header, size_t bodyLength,
                              const OriginClient::BodySender& sendBody, common::HttpMessageReader& response,
                              std::string& error) const;
  // Relays the request and streams the origin's answer to the client as
  // sealed records under the client's streamId (in the clear where exempt).
  // Failures before anything was sent leave a wrapped error page in reply.
  // True when the whole answer went out.
  bool StreamAnswer(gss_ctx_id_t handle, const uint8_t* streamId, std::string_view requestLine,
                    std::string_view header, size_t bodyLength, const OriginClient::BodySender& sendBody,
                    const Endpoint& endpoint, Reply& reply) const;
  // Sends the rest of the origin's answer after its head: through writer
  // when it is given, else as it comes. False with error when it stops short.
  // streamed counts the body bytes relayed.
  bool StreamBody(int origin, common::HttpMessageReader& response, SealedAnswerWriter* writer, int client,
                  size_t& streamed, std::string& error) const;
  // Wraps the origin's answer with the secure message header, status line
  // and header written into the room in front of its body (no copy of the
  // body); falls back to WrapAnswer when the room is too small.
  void WrapInFront(gss_ctx_id_t handle, const std::string& statusLine, const std::string& header,
                   common::HttpMessageReader& response, const Endpoint& endpoint, Reply& reply) const;
  void WrapMessage(gss_ctx_id_t handle, std::string_view message, const Endpoint& endpoint, Reply& reply) const;
  void WrapAnswer(gss_ctx_id_t handle, std::string_view statusLine, std::string_view header,
                  std::string_view body, const Endpoint& endpoint, Reply& reply) const;
  // The security error page in reply, counted as a failure of kind.
  void SecurityError(Failure kind, const std::string& reason, bool withIdentity, const Endpoint& endpoint,
                     Reply& reply) const;

  const ServerConfig config_;
  const ServerCredential& credential_;
  AcceptedContexts& contexts_;
  const OriginClient& origin_;
  RevocationList& revocations_;
  ServerMetrics& metrics_;
  uint32_t qop_;
  std::string identityLine_;
};

}  // namespace vserver
