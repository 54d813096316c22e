/*
 * Answers each request that reaches the secure site. A request that is not a token message gets
 * the announcement page. A token is parsed for its type and context: handshake tokens are accepted
 * step by step under capacity, quota and revocation checks, and wrapped tokens are unwrapped,
 * checked and relayed to the origin web server. The origin's answer is wrapped whole, sent in the
 * clear, or streamed as sealed records, and a request that itself arrives as sealed records is
 * checked record by record while its body is passed on. Shared state lives in the context
 * register, the revocation list and the metrics, and every refusal becomes a security error page.
 */
#include "server/proxy/SecureExchange.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/HeaderFields.h"
#include "common/HttpMessageReader.h"
#include "common/SealedRecord.h"
#include "common/SecureMessage.h"
#include "common/TokenTypes.h"
#include "server/CertificateRegister.h"
#include "server/proxy/FormSignatureCheck.h"
#include "server/proxy/RequestClassifier.h"
#include "server/proxy/SealedAnswerWriter.h"
#include "server/proxy/SealedRequestReader.h"
#include "server/proxy/ServerCredential.h"
#include "server/proxy/ServerLog.h"
#include "server/proxy/ServerPages.h"
#include "session/CvsApi.h"
#include "session/TokenFormat.h"

using common::HeaderFields;
using common::HttpMessageReader;
using common::SealedRecord;
using common::SecureMessage;
using common::TokenTypeName;

namespace vserver {

namespace {

// Reasons placed in the security error page. kUnexpectedType also answers handshake steps that
// arrive out of order or on the wrong context.
constexpr const char* kUnexpectedType = "Unexpected security token type received.";
constexpr const char* kUnrecognizedType = "Unrecognized or unexpected security data type received.";
constexpr const char* kEmptyToken = "Empty security data received.";
constexpr const char* kTooManyContexts = "The server has too many secure sessions open; please try again later.";
constexpr const char* kRevoked = "Your certificate has been revoked by its authority.";
constexpr const char* kImproperProtection = "Received security token did not use proper security facilities.";

// Room kept in front of an origin body for the secure message header, the
// status line and the header lines, beyond the configured header limit.
constexpr size_t kFrontRoomExtra = 512;

// A decimal Content-Length.
bool ParseSize(const std::string& text, size_t& value) {
  // Eighteen digits stay below 10^18, within a 64-bit size_t, so the sum cannot wrap there. Empty
  // text and any sign, blank or other non-digit, as in "+5" or "12 ", are refused.
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

// The descriptor points at text's bytes without copying, so it is valid only while text is. The
// cast only fits the descriptor's field type for input buffers.
gss_buffer_desc BufferOf(std::string_view text) {
  return gss_buffer_desc{text.size(), const_cast<char*>(text.data())};
}

std::string DisplayName(gss_name_t name) {
  if (name == GSS_C_NO_NAME) return std::string();
  OM_uint32 minor = 0;
  GssBuffer text;
  if (gss_display_name(&minor, name, text.Out(), nullptr) != 0) return std::string();
  return std::string(text.View());
}

// Releases a name the library returned when the scope ends.
class NameGuard {
 public:
  // Holds a reference, so it releases whatever the variable holds when the scope ends, including a
  // name written into it after the guard was made.
  explicit NameGuard(gss_name_t& name) : name_(name) {}
  ~NameGuard() {
    OM_uint32 minor = 0;
    if (name_ != GSS_C_NO_NAME) gss_release_name(&minor, &name_);
  }
  NameGuard(const NameGuard&) = delete;
  NameGuard& operator=(const NameGuard&) = delete;

 private:
  gss_name_t& name_;
};

// Whether an INIT token opens a handshake: its handshake bytes begin with a
// TLS record (type 22) holding a ClientHello (type 1).
bool OpensHandshake(std::string_view token) {
  // A TLS record header is five bytes, so kStart holds the record's content type and kStart + 5
  // holds the handshake message type. Tokens too short to hold both are refused.
  constexpr size_t kStart = session::TokenFormat::kHeaderLength;
  return token.size() > kStart + 5 && token[kStart] == 0x16 && token[kStart + 5] == 0x01;
}

}  // namespace

// The QOP and the identity line depend only on configuration and credential, so they are computed
// once. The referenced objects must outlive this one.
SecureExchange::SecureExchange(const ServerConfig& config, const ServerCredential& credential,
                               AcceptedContexts& contexts, const OriginClient& origin,
                               RevocationList& revocations, ServerMetrics& metrics)
    : config_(config),
      credential_(credential),
      contexts_(contexts),
      origin_(origin),
      revocations_(revocations),
      metrics_(metrics),
      qop_(RequestClassifier::QopFor(config.encryptWith, config.signingKey)),
      identityLine_(ServerPages::IdentityLine(credential.GetName(), config.secureURL)) {}

void SecureExchange::Answer(const HttpMessageReader& request, const Endpoint& endpoint, Reply& reply) const {
  // Streamed requests, whose body has not been read in full, are the ones sent as sealed records.
  // Everything else is answered from the body already in hand.
  if (request.IsStreamed()) return AnswerSealedRequest(request, endpoint, reply);
  if (!RequestClassifier::IsTokenMessage(request.FirstLine(), request.Header())) {
    ServerLog::Detail("Announcing the secure site to <%s> for %.*s", endpoint.peerAddress.c_str(),
                      static_cast<int>(request.FirstLine().find_first_of("\r\n")), request.FirstLine().c_str());
    reply.head = ServerPages::Announcement(identityLine_, config_.insecureRedirectURL);
    metrics_.CountAnnouncement();
    return;
  }
  AnswerToken(request.Body(), endpoint, reply);
}

// Reports a refused file even when nothing changed. Only a changed list walks the register to drop
// contexts whose certificate serial is now revoked, and each dropped peer is logged.
void SecureExchange::CheckRevocations(bool force) const {
  std::string error;
  bool changed = revocations_.Refresh(force, error);
  if (!error.empty()) ServerLog::Write("Revocation list not read again: %s", error.c_str());
  if (!changed) return;
  ServerLog::Write("Revocation list %s read: %zu certificate(s) revoked", revocations_.GetPath().c_str(),
                   revocations_.Size());
  std::vector<std::string> dropped;
  contexts_.RemoveRevoked([this](const std::string& serial) { return revocations_.IsRevoked(serial); }, dropped);
  for (const std::string& name : dropped)
    ServerLog::Write("Security context of <%s> dropped: the certificate is revoked", name.c_str());
}

// The token's type and context decide the path: handshake steps go to AcceptStep, wrapped requests
// on an established context go to RelayWrapped, and everything else gets an error page.
void SecureExchange::AnswerToken(std::string_view token, const Endpoint& endpoint, Reply& reply) const {
  if (token.empty()) return SecurityError(Failure::kBadToken, kEmptyToken, false, endpoint, reply);
  OM_uint32 minor = 0;
  int type = 0;
  gss_ctx_id_t handle = GSS_C_NO_CONTEXT;
  gss_buffer_desc input = BufferOf(token);
  OM_uint32 major = spkm_parse_token(&minor, &input, &type, &handle);
  ServerLog::Detail("Received %s token (type %d) of length %zu from <%s>", TokenTypeName(type), type,
                    token.size(), endpoint.peerAddress.c_str());
  if (major == GSS_S_NO_CONTEXT) {
    // Only an INIT token that carries a ClientHello starts a new handshake.
    if (type == CVS_TOKEN_INIT && OpensHandshake(token))
      return AcceptStep(GSS_C_NO_CONTEXT, token, endpoint, reply);
    // A later step of a handshake this server does not hold (another
    // instance began it, or this one restarted) is an unknown context too:
    // the client starts over. A first token the library refuses is not, so
    // that a client is never sent round in circles.
    if (type == CVS_TOKEN_INIT)
      return SecurityError(Failure::kUnknownContext, GssStatusText(GSS_S_NO_CONTEXT, CVS_MINOR_UNKNOWN_CONTEXT),
                           true, endpoint, reply);
    // An ACCEPT token is what this server sends, so one received from a client is refused without
    // the identity line.
    if (type == CVS_TOKEN_ACCEPT)
      return SecurityError(Failure::kBadToken, kUnexpectedType, false, endpoint, reply);
    // The client holds a context this server no longer knows (a restart,
    // an idle time-out): the identity line lets it build a new one.
    return SecurityError(Failure::kUnknownContext, GssStatusText(major, minor), true, endpoint, reply);
  }
  if (GSS_ERROR(major))
    return SecurityError(Failure::kBadToken, GssStatusText(major, minor), false, endpoint, reply);
  if (type == CVS_TOKEN_INIT) return AcceptStep(handle, token, endpoint, reply);
  if (type == CVS_TOKEN_ACCEPT) return SecurityError(Failure::kBadToken, kUnexpectedType, false, endpoint, reply);
  if (type != CVS_TOKEN_WRAP) return SecurityError(Failure::kBadToken, kUnrecognizedType, false, endpoint, reply);
  // The handle must also be in the register. A context the register no longer holds is answered as
  // unknown, with the identity line, so the client can start again.
  std::shared_ptr<AcceptedContexts::Entry> entry = contexts_.Find(handle);
  if (!entry) {
    return SecurityError(Failure::kUnknownContext, GssStatusText(GSS_S_NO_CONTEXT, CVS_MINOR_UNKNOWN_CONTEXT),
                         true, endpoint, reply);
  }
  // A wrapped token on a context still in its handshake is refused.
  if (!entry->established) return SecurityError(Failure::kBadToken, kUnexpectedType, false, endpoint, reply);
  RelayWrapped(entry, token, endpoint, reply);
}

// handle is GSS_C_NO_CONTEXT for a first token and otherwise names a registered, unfinished
// handshake. Only first tokens count against maxContexts.
void SecureExchange::AcceptStep(gss_ctx_id_t handle, std::string_view token, const Endpoint& endpoint,
                                Reply& reply) const {
  std::shared_ptr<AcceptedContexts::Entry> entry;
  // Counts established contexts only; unfinished handshakes are bounded by the quota applied at
  // registration below.
  if (handle == GSS_C_NO_CONTEXT && contexts_.EstablishedCount() >= config_.maxContexts) {
    ServerLog::Write("Security context from <%s> refused: %u contexts are open", endpoint.peerAddress.c_str(),
                     config_.maxContexts);
    return SecurityError(Failure::kCapacity, kTooManyContexts, false, endpoint, reply);
  }
  if (handle != GSS_C_NO_CONTEXT) {
    entry = contexts_.Find(handle);
    if (!entry || entry->established)
      return SecurityError(Failure::kBadToken, kUnexpectedType, false, endpoint, reply);
  }
  OM_uint32 minor = 0;
  gss_ctx_id_t context = handle;
  gss_buffer_desc input = BufferOf(token);
  gss_name_t source = GSS_C_NO_NAME;
  NameGuard sourceGuard(source);
  GssBuffer output;
  // context is updated in place: for a first token the library creates it here. source receives
  // the peer's name, which NameGuard releases.
  OM_uint32 major = gss_accept_sec_context(&minor, &context, credential_.Get(), &input, GSS_C_NO_CHANNEL_BINDINGS,
                                           &source, nullptr, output.Out(), nullptr, nullptr, nullptr);
  if (GSS_ERROR(major)) {
    std::string text = GssStatusText(major, minor);
    ServerLog::Write("Security context from <%s> refused: %s", endpoint.peerAddress.c_str(), text.c_str());
    // A registered handshake is removed from the register. A context created by this failed call
    // was never registered, so it is deleted directly.
    if (handle != GSS_C_NO_CONTEXT) {
      contexts_.Remove(handle);
    } else if (context != GSS_C_NO_CONTEXT) {
      OM_uint32 ignored = 0;
      gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
    }
    return SecurityError(Failure::kHandshake, text, false, endpoint, reply);
  }
  // A first token that succeeded is registered only now, under the per-address and total handshake
  // quotas; pushedOut counts the older unfinished handshakes dropped to make room.
  if (!entry) {
    entry = std::make_shared<AcceptedContexts::Entry>(context, endpoint.peerAddress);
    AcceptedContexts::HandshakeQuota quota{config_.maxHandshakesPerAddress, config_.maxHandshakes};
    size_t pushedOut = 0;
    if (!contexts_.AddHandshake(entry, quota, pushedOut))
      return SecurityError(Failure::kBadToken, kUnexpectedType, false, endpoint, reply);
    if (pushedOut != 0)
      ServerLog::Detail("%zu unfinished handshake(s) dropped for one from <%s>", pushedOut,
                        endpoint.peerAddress.c_str());
  }
  // A finished handshake must pass Complete before anything is sent. When it fails, the reply
  // already holds the error page.
  if (major == GSS_S_COMPLETE && !Complete(entry, source, endpoint, reply)) return;
  // A token to return takes precedence, whether the handshake is finished or not.
  if (output.Size() != 0) {
    reply.head = ServerPages::TokenHead(output.Size());
    reply.token = std::move(output);
    return;
  }
  // An unfinished step that produced nothing to send cannot progress, so its context is dropped.
  if (major != GSS_S_COMPLETE) {
    contexts_.Remove(context);
    return SecurityError(Failure::kHandshake, kUnexpectedType, false, endpoint, reply);
  }
  // A handshake that finished without a last token is answered with an empty message wrapped under
  // the new context.
  WrapAnswer(context, std::string_view(), std::string_view(), std::string_view(), endpoint, reply);
}

// Establishing needs a certificate serial that is not revoked and room under maxContexts. Either
// refusal removes the context, sets the error page and returns false.
bool SecureExchange::Complete(const std::shared_ptr<AcceptedContexts::Entry>& entry, gss_name_t source,
                              const Endpoint& endpoint, Reply& reply) const {
  entry->peerName = DisplayName(source);
  session::X509Ptr certificate = PeerCertificate(entry->handle);
  entry->peerSerial = certificate ? CertificateRegister::SerialOf(certificate.get()) : std::string();
  CheckRevocations(false);
  // A missing certificate or serial is treated like a revoked one, so the context is refused.
  if (entry->peerSerial.empty() || revocations_.IsRevoked(entry->peerSerial)) {
    ServerLog::Write("Security context from <%s> at <%s> refused: the certificate is revoked",
                     entry->peerName.c_str(), endpoint.peerAddress.c_str());
    contexts_.Remove(entry->handle);
    SecurityError(Failure::kRevoked, kRevoked, false, endpoint, reply);
    return false;
  }
  if (!contexts_.Establish(entry, config_.maxContexts)) {
    ServerLog::Write("Security context from <%s> refused: %u contexts are open", endpoint.peerAddress.c_str(),
                     config_.maxContexts);
    SecurityError(Failure::kCapacity, kTooManyContexts, false, endpoint, reply);
    return false;
  }
  ServerLog::Write("Security context established with <%s> at <%s>", entry->peerName.c_str(),
                   endpoint.peerAddress.c_str());
  metrics_.CountHandshake();
  // Handshake time in seconds, from the entry's start to now.
  metrics_.ObserveHandshake(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - entry->started).count());
  return true;
}

// Runs on every wrapped request, so a revocation that appears later cuts off a context that is
// already established.
bool SecureExchange::Admit(const AcceptedContexts::Entry& entry, const Endpoint& endpoint, Reply& reply) const {
  CheckRevocations(false);
  if (!revocations_.IsRevoked(entry.peerSerial)) return true;
  ServerLog::Write("Wrapped request from <%s> at <%s> refused: the certificate is revoked",
                   entry.peerName.c_str(), endpoint.peerAddress.c_str());
  contexts_.Remove(entry.handle);
  SecurityError(Failure::kRevoked, kRevoked, false, endpoint, reply);
  return false;
}

// The whole request arrives in one token. The context is admitted, the token unwrapped and checked
// for confidentiality, and the plaintext split before relaying.
void SecureExchange::RelayWrapped(const std::shared_ptr<AcceptedContexts::Entry>& entry, std::string_view token,
                                  const Endpoint& endpoint, Reply& reply) const {
  auto started = std::chrono::steady_clock::now();
  if (!Admit(*entry, endpoint, reply)) return;
  OM_uint32 minor = 0;
  gss_buffer_desc input = BufferOf(token);
  GssBuffer plain;
  int conf = 0;
  gss_qop_t qop = 0;
  OM_uint32 major = gss_unwrap(&minor, entry->handle, &input, plain.Out(), &conf, &qop);
  if (GSS_ERROR(major)) {
    std::string text = GssStatusText(major, minor);
    ServerLog::Write("Wrapped request from <%s> refused: %s", endpoint.peerAddress.c_str(), text.c_str());
    return SecurityError(Failure::kProtection, text, false, endpoint, reply);
  }
  if (!RequestClassifier::HasProperProtection(conf, qop))
    return SecurityError(Failure::kProtection, kImproperProtection, false, endpoint, reply);
  std::string_view requestLine;
  std::string_view header;
  std::string_view body;
  // The request line, header and body are views into plain, which lives until RelayRequest
  // returns.
  SecureMessage::Result parsed = SecureMessage::Parse(plain.Data(), plain.Size(), requestLine, header, body);
  if (parsed != SecureMessage::Result::kOk)
    return SecurityError(Failure::kProtection, SecureMessage::ErrorText(parsed), false, endpoint, reply);
  // The body is already in hand, so the origin gets it from memory, bounded by the origin's
  // timeout.
  RelayRequest(entry, requestLine, header, body, body.size(), OriginClient::SendBytes(body, origin_.GetTimeout()),
               started, endpoint, reply);
}

// Serves both request forms, because sendBody supplies the body whether it is in memory or still
// arriving in sealed records. It checks form signatures, chooses between a streamed sealed answer
// and a whole one, fetches from the origin and builds the reply.
void SecureExchange::RelayRequest(const std::shared_ptr<AcceptedContexts::Entry>& entry,
                                  std::string_view requestLine, std::string_view header, std::string_view body,
                                  size_t bodyLength, const OriginClient::BodySender& sendBody,
                                  std::chrono::steady_clock::time_point started, const Endpoint& endpoint,
                                  Reply& reply) const {
  std::string checkedHeader;
  // A refused signed form has already been answered with a wrapped 403 page.
  if (!CheckFormSignature(*entry, requestLine, header, body, endpoint, reply, checkedHeader)) return;
  // The request for sealed records is for this server alone.
  std::string recordsField;
  bool asksForRecords = HeaderFields::GetField(checkedHeader, "Corvask-Records", recordsField);
  if (asksForRecords) checkedHeader = HeaderFields::Without(checkedHeader, {"Corvask-Records"});
  // From here header views checkedHeader, which outlives every use below.
  header = checkedHeader;

  // HEAD is recognized in any case; each of the three path lists is matched against the target.
  bool headOnly = HeaderFields::StartsWithNoCase(requestLine, "HEAD ");
  bool logoff = RequestClassifier::MatchesPath(requestLine, config_.logoffPaths);
  bool disconnect = RequestClassifier::MatchesPath(requestLine, config_.disconnectPaths);
  bool signData = RequestClassifier::MatchesPath(requestLine, config_.signDataPaths);
  uint8_t streamId[SealedRecord::kStreamIdLength];
  // Pages with instructions stay whole: the client acts on them, or marks
  // the page for signing, once it holds all of it.
  if (asksForRecords && config_.sealedRecords && !headOnly && !logoff && !disconnect && !signData &&
      endpoint.clientSocket >= 0 &&
      SealedRecord::ParseStreamId(recordsField.data(), recordsField.size(), streamId)) {
    // Streaming needs the client's request for records, the feature enabled, a socket, a valid
    // stream id, and none of the pages the client must hold whole. Its metrics are counted only
    // when the answer went out complete.
    if (StreamAnswer(entry->handle, streamId, requestLine, header, bodyLength, sendBody, endpoint, reply)) {
      metrics_.CountRelayed();
      metrics_.ObserveRelay(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    return;
  }
  // Whole answers are limited by maxResponseBody. The front room lets WrapInFront place the
  // message header and head lines before the body in the same buffer.
  HttpMessageReader response(HttpMessageReader::Kind::kResponse, config_.maxHeaderSize, config_.maxResponseBody);
  response.SetAnswersHead(headOnly);
  response.SetBodyFrontRoom(SecureMessage::kHeaderLength + config_.maxHeaderSize + kFrontRoomExtra);
  std::string error;
  // A failure yields the status text to show, and the gateway page is still wrapped under the
  // context.
  const char* failure = FetchFromOrigin(requestLine, header, bodyLength, sendBody, response, error);
  if (failure != nullptr) {
    metrics_.CountFailure(Failure::kOrigin);
    std::string statusLine;
    std::string errorHeader;
    std::string errorBody;
    ServerPages::GatewayError(failure, error, statusLine, errorHeader, errorBody);
    // A HEAD answer carries no body, even for an error.
    if (headOnly) errorBody.clear();
    return WrapAnswer(entry->handle, statusLine, errorHeader, errorBody, endpoint, reply);
  }

  std::string extra;
  // The instruction lines tell the client what the page means. A page for signing also has its
  // mark kept on the context for later signature checks.
  if (logoff) extra += "Corvask-Logoff: yes\r\n";
  if (disconnect) extra += "Corvask-Disconnect: yes\r\n";
  if (signData) {
    extra += "Corvask-SignData: yes\r\n";
    entry->pageMarks.Add(FormSignatureCheck::MarkOf(response.Body()));
  }
  std::string statusLine;
  std::string outHeader;
  RequestClassifier::ClientResponseHead(response.FirstLine(), response.Header(), response.Body().size(), headOnly,
                                        extra, statusLine, outHeader);
  std::string contentType;
  bool hasType = HeaderFields::GetField(response.Header(), "Content-Type", contentType);
  // Exempt answers go in the clear, with the body taken from the reader; the rest are wrapped.
  if (!RequestClassifier::MustWrap(hasType ? &contentType : nullptr, requestLine, config_)) {
    ServerLog::Detail("Answer of type %s to <%s> travels in the clear", contentType.c_str(),
                      endpoint.peerAddress.c_str());
    reply.head = statusLine + outHeader;
    reply.body = response.TakeBody(reply.bodyOffset);
  } else {
    WrapInFront(entry->handle, statusLine, outHeader, response, endpoint, reply);
  }
  // The context is removed only after the answer has been wrapped with it.
  if (logoff || disconnect) {
    ServerLog::Write("%s <%s> at <%s>", logoff ? "Logging off" : "Disconnecting", entry->peerName.c_str(),
                     endpoint.peerAddress.c_str());
    contexts_.Remove(entry->handle);
  }
  metrics_.CountRelayed();
  metrics_.ObserveRelay(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// The request's body carries sealed records. The first records hold the secure message head, and
// the origin's body is fed from the rest as each record is opened. Every refusal drains what the
// client still sends, so that it reads the answer.
void SecureExchange::AnswerSealedRequest(const HttpMessageReader& request, const Endpoint& endpoint,
                                         Reply& reply) const {
  auto started = std::chrono::steady_clock::now();
  SealedRequestReader records(request.Body(), request.GetBodyLength(), endpoint.clientSocket,
                              config_.clientTimeout);
  // The records past the first arrive here, not through the I/O thread:
  // they are counted in once the request is done with, however it ends.
  struct CountReadBytes {
    // Runs on every return path, so the bytes read here are counted however the request ends.
    const SealedRequestReader& records;
    ServerMetrics& metrics;
    ~CountReadBytes() { metrics.AddBytesIn(records.ReadFromClient()); }
  } countRead{records, metrics_};
  std::string error;
  std::string_view token;
  if (!records.NextToken(token, error))
    return RefuseSealedRequest(records, Failure::kBadToken, error, false, endpoint, reply);
  OM_uint32 minor = 0;
  int type = 0;
  gss_ctx_id_t handle = GSS_C_NO_CONTEXT;
  gss_buffer_desc input = BufferOf(token);
  // Only a wrapped token for a known, established and unrevoked context is accepted as the first
  // record.
  OM_uint32 major = spkm_parse_token(&minor, &input, &type, &handle);
  if (major == GSS_S_NO_CONTEXT)
    return RefuseSealedRequest(records, Failure::kUnknownContext, GssStatusText(major, minor), true, endpoint,
                               reply);
  if (GSS_ERROR(major) || type != CVS_TOKEN_WRAP)
    return RefuseSealedRequest(records, Failure::kBadToken, kUnrecognizedType, false, endpoint, reply);
  std::shared_ptr<AcceptedContexts::Entry> entry = contexts_.Find(handle);
  if (!entry) {
    return RefuseSealedRequest(records, Failure::kUnknownContext,
                               GssStatusText(GSS_S_NO_CONTEXT, CVS_MINOR_UNKNOWN_CONTEXT), true, endpoint, reply);
  }
  if (!entry->established)
    return RefuseSealedRequest(records, Failure::kBadToken, kUnexpectedType, false, endpoint, reply);
  // Admit has already set the error page; the rest of the request is discarded.
  if (!Admit(*entry, endpoint, reply)) return records.Drain();
  std::string head;
  std::string rest;
  bool final = false;
  if (!ReadSealedHead(records, handle, head, rest, final, error))
    return RefuseSealedRequest(records, Failure::kProtection, error, false, endpoint, reply);
  std::string_view requestLine;
  std::string_view header;
  std::string_view none;
  // The head holds no body, so none stays empty, and the body's size must come from the head's own
  // Content-Length.
  SecureMessage::Result parsed =
      SecureMessage::Parse(reinterpret_cast<const uint8_t*>(head.data()), head.size(), requestLine, header, none);
  std::string lengthText;
  size_t bodyLength = 0;
  if (parsed != SecureMessage::Result::kOk)
    return RefuseSealedRequest(records, Failure::kProtection, SecureMessage::ErrorText(parsed), false, endpoint,
                               reply);
  // ParseSize accepts digits only, at most 18 of them.
  if (!HeaderFields::GetField(header, "Content-Length", lengthText) || !ParseSize(lengthText, bodyLength))
    return RefuseSealedRequest(records, Failure::kProtection,
                               "A request in sealed records must state its length.", false, endpoint, reply);
  ServerLog::Detail("Receiving a request body of %zu bytes in sealed records from <%s>", bodyLength,
                    endpoint.peerAddress.c_str());
  bool refused = false;
  std::string refusal;
  unsigned timeout = origin_.GetTimeout();
  // Called by the origin client once it is connected. refused marks a fault in the records rather
  // than in sending to the origin, and refusal keeps that text.
  OriginClient::BodySender sendBody = [&](int origin, std::string& sendError) {
    bool sent = RelaySealedBody(records, handle, rest, final, bodyLength, origin, timeout, refused, sendError);
    if (refused) refusal = sendError;
    return sent;
  };
  // The body view is empty: only the length goes into the origin's head, and the bytes come from
  // sendBody.
  RelayRequest(entry, requestLine, header, std::string_view(), bodyLength, sendBody, started, endpoint, reply);
  // A refused record replaces whatever answer RelayRequest built with a security error page.
  if (refused) return RefuseSealedRequest(records, Failure::kProtection, refusal, false, endpoint, reply);
  // A request refused before its body was needed still has the client
  // sending: it must see the answer.
  records.Drain();
}

// Drains before answering, so the client has finished sending when it reads the page.
void SecureExchange::RefuseSealedRequest(SealedRequestReader& records, Failure kind, const std::string& reason,
                                         bool withIdentity, const Endpoint& endpoint, Reply& reply) const {
  ServerLog::Write("Request in sealed records from <%s> refused: %s", endpoint.peerAddress.c_str(),
                   reason.c_str());
  records.Drain();
  SecurityError(kind, reason, withIdentity, endpoint, reply);
}

// Collects the secure message head across records. First it gathers the fixed header, and
// MeasureHead then sets want to the full head size; the rest is gathered up to want, and payload
// after the head goes to rest for the body.
bool SecureExchange::ReadSealedHead(SealedRequestReader& records, gss_ctx_id_t handle, std::string& head,
                                    std::string& rest, bool& final, std::string& error) const {
  // The head may not exceed the fixed header plus the configured header limit and the extra room.
  const size_t limit = SecureMessage::kHeaderLength + config_.maxHeaderSize + kFrontRoomExtra;
  uint64_t want = SecureMessage::kHeaderLength;
  bool measured = false;
  for (;;) {
    std::string_view token;
    std::string_view payload;
    if (!records.NextToken(token, error) || !records.Open(handle, payload, final, error)) return false;
    // The second clause runs the loop once more with an empty payload when MeasureHead leaves want
    // equal to what is already held. A head with nothing after the fixed header therefore still
    // returns.
    while (!payload.empty() || (measured && head.size() == want)) {
      size_t take = static_cast<size_t>(std::min<uint64_t>(want - head.size(), payload.size()));
      head.append(payload.substr(0, take));
      payload.remove_prefix(take);
      if (head.size() < want) continue;
      if (measured) {
        rest.assign(payload);
        return true;
      }
      SecureMessage::Result result =
          SecureMessage::MeasureHead(reinterpret_cast<const uint8_t*>(head.data()), head.size(), want);
      if (result != SecureMessage::Result::kOk) {
        error = SecureMessage::ErrorText(result);
        return false;
      }
      if (want > limit) {
        error = "The request's header is too large.";
        return false;
      }
      measured = true;
    }
    // The last record ended before the head was complete.
    if (final) {
      error = "The request ended inside its header.";
      return false;
    }
  }
}

// Sends each record's payload to the origin and checks that the records end exactly where the body
// ends. refused separates a record fault from an origin send failure.
bool SecureExchange::RelaySealedBody(SealedRequestReader& records, gss_ctx_id_t handle, std::string_view first,
                                     bool final, size_t bodyLength, int origin, unsigned timeout, bool& refused,
                                     std::string& error) {
  size_t sent = 0;
  std::string_view piece = first;
  for (;;) {
    // The last body bytes travel in the final record, so the web site never
    // has the whole body before its end has been authenticated.
    bool overflows = piece.size() > bodyLength - sent;
    // With bodyLength 100, pieces of 30 and then 70 marked final pass. A final piece of 60 after
    // 30 ends early, and a non-final piece that brings the total to 100 does not end where the
    // body ends. The first test keeps sent at or below bodyLength, so the subtraction stays valid.
    if (overflows || final != (sent + piece.size() == bodyLength)) {
      refused = true;
      error = overflows || !final ? "The records do not end where the request's body ends."
                                  : "The final record ends the request's body early.";
      return false;
    }
    if (!piece.empty() && !SocketIo::SendAll(origin, &piece, 1, timeout, error)) return false;
    sent += piece.size();
    if (final) return true;
    std::string_view token;
    // A record that cannot be read or opened refuses the request; it does not count as an origin
    // failure.
    if (!records.NextToken(token, error) || !records.Open(handle, piece, final, error)) {
      refused = true;
      return false;
    }
  }
}

// Only POST bodies are checked, and only when a verdict header is configured or a valid signature
// is required. checkedHeader receives the header to forward.
bool SecureExchange::CheckFormSignature(const AcceptedContexts::Entry& entry, std::string_view requestLine,
                                        std::string_view header, std::string_view body, const Endpoint& endpoint,
                                        Reply& reply, std::string& checkedHeader) const {
  bool reported = !config_.signatureHeader.empty();
  bool isPost = HeaderFields::StartsWithNoCase(requestLine, "POST ");
  if ((!reported && !config_.requireValidSignature) || !isPost) {
    // A verdict line sent by the client itself never reaches the web site.
    checkedHeader = reported ? HeaderFields::Without(header, {config_.signatureHeader}) : std::string(header);
    return true;
  }
  std::string reason;
  FormSignatureCheck::Verdict verdict = FormSignatureCheck::Check(body, entry.handle, entry.pageMarks, reason);
  // Only bodies that carry the client's signing field count as signed forms; other POSTs pass
  // whatever the verdict.
  bool signable = body.find("CorvaskSigClient") != std::string_view::npos;
  if (verdict != FormSignatureCheck::Verdict::kValid && signable) {
    ServerLog::Write("Signed form from <%s> at <%s> is %s: %s", entry.peerName.c_str(),
                     endpoint.peerAddress.c_str(), FormSignatureCheck::Name(verdict), reason.c_str());
  }
  // When a valid signature is required, a signed form that is not valid is answered with a wrapped
  // 403 page.
  if (config_.requireValidSignature && signable && verdict != FormSignatureCheck::Verdict::kValid) {
    std::string statusLine;
    std::string errorHeader;
    std::string errorBody;
    ServerPages::GatewayError("403 Forbidden", "The signed form was not accepted: " + reason + ".", statusLine,
                              errorHeader, errorBody);
    WrapAnswer(entry.handle, statusLine, errorHeader, errorBody, endpoint, reply);
    return false;
  }
  // The verdict goes to the web site under the configured header name.
  checkedHeader =
      reported ? FormSignatureCheck::WithVerdict(header, config_.signatureHeader, verdict) : std::string(header);
  return true;
}

// Returns the status text to show on failure, 400 for a request the origin may not receive and 502
// when the origin did not answer, or nullptr with response filled.
const char* SecureExchange::FetchFromOrigin(std::string_view requestLine, std::string_view header,
                                            size_t bodyLength, const OriginClient::BodySender& sendBody,
                                            HttpMessageReader& response, std::string& error) const {
  std::string head;
  if (!RequestClassifier::OriginRequestHead(requestLine, header, bodyLength, head, error))
    return "400 Bad Request";
  if (!origin_.Fetch(head, sendBody, response, error)) {
    ServerLog::Write("The web site did not answer %.*s: %s", static_cast<int>(head.find_first_of("\r\n")),
                     head.c_str(), error.c_str());
    error = "The protected web site did not answer properly (" + error + ").";
    return "502 Bad Gateway";
  }
  return nullptr;
}

// Answers straight on the client socket. The origin's head is read first, then its body is relayed
// as it arrives, in the clear or as sealed records. Only a failure before the origin's head leaves
// a reply to send; otherwise reply.sent marks the answer as already written.
bool SecureExchange::StreamAnswer(gss_ctx_id_t handle, const uint8_t* streamId, std::string_view requestLine,
                                  std::string_view header, size_t bodyLength,
                                  const OriginClient::BodySender& sendBody, const Endpoint& endpoint,
                                  Reply& reply) const {
  std::string head;
  std::string error;
  const char* failure = nullptr;
  // There is no body limit and no presizing, because the body is never held whole, only the part
  // that came with the head.
  HttpMessageReader response(HttpMessageReader::Kind::kResponse, config_.maxHeaderSize, SIZE_MAX);
  response.SetPresize(false);
  SocketHandle origin;
  if (!RequestClassifier::OriginRequestHead(requestLine, header, bodyLength, head, error)) {
    failure = "400 Bad Request";
  } else {
    // The socket stays open after the head, so the rest of the body can be read.
    origin = origin_.Open(head, sendBody, response, error);
    if (!origin.IsValid()) {
      ServerLog::Write("The web site did not answer %.*s: %s", static_cast<int>(head.find_first_of("\r\n")),
                       head.c_str(), error.c_str());
      error = "The protected web site did not answer properly (" + error + ").";
      failure = "502 Bad Gateway";
    }
  }
  if (failure != nullptr) {
    metrics_.CountFailure(Failure::kOrigin);
    std::string statusLine;
    std::string errorHeader;
    std::string errorBody;
    ServerPages::GatewayError(failure, error, statusLine, errorHeader, errorBody);
    WrapAnswer(handle, statusLine, errorHeader, errorBody, endpoint, reply);
    return false;
  }
  // The origin's own Content-Length stays, so the browser can tell a whole
  // answer from a cut one; none is added.
  std::string statusLine;
  std::string outHeader;
  RequestClassifier::ClientResponseHead(response.FirstLine(), response.Header(), 0, true, std::string(),
                                        statusLine, outHeader);
  std::string contentType;
  bool hasType = HeaderFields::GetField(response.Header(), "Content-Type", contentType);
  int client = endpoint.clientSocket;
  unsigned idle = config_.clientTimeout;
  reply.sent = true;
  bool complete = false;
  size_t streamed = 0;
  // Exempt answers go out as the head, then the body bytes already read, then the rest relayed
  // from the origin.
  if (!RequestClassifier::MustWrap(hasType ? &contentType : nullptr, requestLine, config_)) {
    std::string_view pieces[] = {statusLine, outHeader, response.Body()};
    complete = SocketIo::SendAll(client, pieces, 3, idle, error) &&
               StreamBody(origin.Get(), response, nullptr, client, streamed, error);
    if (complete) metrics_.AddBytesOut(statusLine.size() + outHeader.size() + response.Body().size() + streamed);
  } else {
    // The records head goes in the clear. The secure message header, status line, header lines and
    // body all travel inside the records.
    SealedAnswerWriter writer(handle, qop_, streamId, client, idle);
    char messageHeader[SecureMessage::kHeaderLength];
    SecureMessage::WriteHeader(statusLine.size(), outHeader.size(), messageHeader);
    std::string recordsHead = SealedAnswerWriter::Head();
    std::string_view headPiece = recordsHead;
    complete = SocketIo::SendAll(client, &headPiece, 1, idle, error) &&
               writer.Write(messageHeader, sizeof messageHeader, error) &&
               writer.Write(statusLine.data(), statusLine.size(), error) &&
               writer.Write(outHeader.data(), outHeader.size(), error) &&
               writer.Write(response.Body().data(), response.Body().size(), error) &&
               StreamBody(origin.Get(), response, &writer, client, streamed, error) && writer.Finish(error);
    // Counted whatever the outcome, as the records already sent; the clear path counts only a
    // complete answer.
    metrics_.AddBytesOut(recordsHead.size() + writer.SentBytes());
  }
  if (!complete) {
    metrics_.CountFailure(Failure::kCutShort);
    ServerLog::Write("Answer to <%s> cut short: %s", endpoint.peerAddress.c_str(), error.c_str());
  }
  return complete;
}

// Relays the origin body from the bytes already read up to its length, and an unknown length,
// SIZE_MAX, ends when the origin closes. With a writer the bytes go straight into the current
// record; without one they pass through a payload-sized buffer.
bool SecureExchange::StreamBody(int origin, HttpMessageReader& response, SealedAnswerWriter* writer, int client,
                                size_t& streamed, std::string& error) const {
  size_t expected = response.GetBodyLength();
  size_t received = response.Body().size();
  size_t before = received;
  std::vector<char> relay(writer == nullptr ? SealedRecord::kMaxPayload : 0);
  while (received < expected) {
    size_t room = 0;
    char* space = writer != nullptr ? writer->Space(room) : relay.data();
    if (writer == nullptr) room = relay.size();
    // Never reads past the stated length: with 10 bytes left and 4096 bytes of room, only 10 are
    // asked for.
    if (expected != SIZE_MAX && expected - received < room) room = expected - received;
    ssize_t n = SocketIo::Receive(origin, space, room, origin_.GetTimeout(), error);
    if (n < 0) return false;
    if (n == 0) {
      if (expected == SIZE_MAX) return true;
      error = "the web site closed before the end of its answer";
      return false;
    }
    received += static_cast<size_t>(n);
    // Counts the bytes relayed beyond those the reader already held.
    streamed = received - before;
    std::string_view piece(space, static_cast<size_t>(n));
    bool sent = writer != nullptr ? writer->Commit(piece.size(), error)
                                  : SocketIo::SendAll(client, &piece, 1, config_.clientTimeout, error);
    if (!sent) return false;
  }
  return true;
}

// Writes the message header and head lines into the room in front of the body, so the whole
// message is wrapped without copying the body. When there is no room, WrapAnswer builds a copy.
void SecureExchange::WrapInFront(gss_ctx_id_t handle, const std::string& statusLine, const std::string& header,
                                 HttpMessageReader& response, const Endpoint& endpoint, Reply& reply) const {
  std::string_view body = response.Body();
  size_t prefix = SecureMessage::kHeaderLength + statusLine.size() + header.size();
  char* front = response.FrontOfBody(prefix);
  if (front == nullptr) return WrapAnswer(handle, statusLine, header, body, endpoint, reply);
  SecureMessage::WriteHeader(statusLine.size(), header.size(), front);
  std::memcpy(front + SecureMessage::kHeaderLength, statusLine.data(), statusLine.size());
  std::memcpy(front + SecureMessage::kHeaderLength + statusLine.size(), header.data(), header.size());
  WrapMessage(handle, std::string_view(front, prefix + body.size()), endpoint, reply);
}

void SecureExchange::WrapAnswer(gss_ctx_id_t handle, std::string_view statusLine, std::string_view header,
                                std::string_view body, const Endpoint& endpoint, Reply& reply) const {
  std::string message;
  // A Build refusal is reported as an answer too large to protect.
  if (!SecureMessage::Build(statusLine, header, body, message))
    return SecurityError(Failure::kTooLarge, "The answer is too large to protect.", false, endpoint, reply);
  WrapMessage(handle, message, endpoint, reply);
}

void SecureExchange::WrapMessage(gss_ctx_id_t handle, std::string_view message, const Endpoint& endpoint,
                                 Reply& reply) const {
  OM_uint32 minor = 0;
  gss_buffer_desc input = BufferOf(message);
  int conf = 0;
  reply.token.Release();
  OM_uint32 major = gss_wrap(&minor, handle, 1, qop_, &input, &conf, reply.token.Out());
  if (GSS_ERROR(major)) {
    reply.token.Release();
    return SecurityError(Failure::kProtection, GssStatusText(major, minor), false, endpoint, reply);
  }
  // Here a missing confidentiality is only logged, and the token is still sent.
  if (conf == 0) ServerLog::Write("Warning: gss_wrap() encryption state not what was requested.");
  reply.head = ServerPages::TokenHead(reply.token.Size());
  // The token holds the whole answer, so no separate body is sent.
  reply.body.clear();
}

// Counts the failure and replaces any token or body with the error page. The identity line is
// included only when the client may rebuild its context.
void SecureExchange::SecurityError(Failure kind, const std::string& reason, bool withIdentity,
                                   const Endpoint& endpoint, Reply& reply) const {
  metrics_.CountFailure(kind);
  ServerLog::Detail("Security error page for <%s>: %s", endpoint.peerAddress.c_str(), reason.c_str());
  reply.token.Release();
  reply.body.clear();
  reply.head = ServerPages::SecurityError(reason, withIdentity ? identityLine_ : std::string(),
                                          endpoint.localAddress, endpoint.localPort);
}

}  // namespace vserver
