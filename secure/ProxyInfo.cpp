/*
 * Carries one request from a browser socket or an internal caller to its destination, decides on
 * the way whether the destination is protected, and handles the answer. The engine polls each
 * transaction through AddToFdSets and ProcessStep: the browser side in_ is read, then
 * ProcessClientRequest either serves the proxy's own page, opens a CONNECT tunnel, relays the
 * request in the clear, starts a handshake (Reauthenticate) or sends the request wrapped under
 * ctx_. ProcessResponse then reads the server side out_ and, once its header is known, picks
 * responseMode_: relay in the clear, sealed records, or a whole answer held for
 * HandleServerResponse. Handshake tokens come back through HandleReceivedToken. An empty unwrapped
 * answer runs ProcessClientRequest again on the ready context. Every error page drops out_, so
 * callers test out_ after each step.
 */
#include "secure/ProxyInfo.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <strings.h>
#include <sys/random.h>
#include <utility>

#include "common/Base64.h"
#include "common/HeaderFields.h"
#include "common/MessageIds.h"
#include "common/SealedRecord.h"
#include "common/TokenTypes.h"
#include "engine/DNSCache.h"
#include "engine/UrlHostPort.h"
#include "secure/ErrorPages.h"
#include "secure/FormSigning.h"
#include "secure/PinnedSites.h"
#include "secure/ProtectionLevel.h"
#include "secure/ProxyAutoConfig.h"
#include "secure/SealedAnswer.h"
#include "secure/SealedUpload.h"
#include "secure/SecureSiteTable.h"
#include "secure/SecurityContext.h"
#include "secure/SecurityContextTable.h"
#include "secure/Tunnel.h"
#include "session/CvsApi.h"
#include "session/GssApi.h"

namespace winsock = platform::winsock;
using common::Base64Decode;
using common::Base64Encode;
using common::HeaderFields;
using common::kMsgAnswerTooLarge;
using common::kMsgCannotBuildRemoteCommand;
using common::kMsgCannotRestoreSession;
using common::kMsgClientContextFailed;
using common::kMsgConnectError;
using common::kMsgContextInitFailed;
using common::kMsgContextMismatch;
using common::kMsgEmptySecurityData;
using common::kMsgIllegalHttpHeader;
using common::kMsgInternalConnectError;
using common::kMsgInvalidServerName;
using common::kMsgNetworkError;
using common::kMsgNoDestinationHost;
using common::kMsgNoDestinationUrl;
using common::kMsgNoMemoryForOutputToken;
using common::kMsgNoTunnelToProtectedSite;
using common::kMsgPinnedSiteUnprotected;
using common::kMsgRequestOverdue;
using common::kMsgRequestTooLarge;
using common::kMsgServerHasNoDnsEntry;
using common::kMsgSignedFormTooLarge;
using common::kMsgSigningFailed;
using common::kMsgTokenLacksProtection;
using common::kMsgUnexpectedSecurityData;
using common::kMsgUnexpectedTokenType;
using common::SealedRecord;
using common::TokenTypeName;
using engine::CompletionRoutine;
using engine::CredentialState;
using engine::DNSCache;
using engine::HttpConnection;
using engine::kLogContexts;
using engine::kLogCredentials;
using engine::kLogHttpCommands;
using engine::kLogTokens;
using engine::kNoAddress;
using engine::ParseUrlHostPort;
using engine::ReleaseRoutine;
using engine::Transaction;
using engine::TransactionFactory;
using engine::Velgrade;

using namespace winsock;

namespace secure {

namespace {

// While the browser side holds this much of an answer not yet sent, the
// server side is not read: the origin then waits instead of the proxy's
// memory filling up.
constexpr size_t kRelayHighWater = 1024 * 1024;

// A request body longer than this goes to a server proxy that knows sealed
// records while the browser is still sending it.
constexpr long kStreamUploadThreshold = 1024 * 1024;

// The reason given to a browser that did not finish its request in time.

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A wrapped answer must have had its integrity checked by one of these.
constexpr uint32_t kQopIntegrityA = 0x0800;
constexpr uint32_t kQopIntegrityB = 0x1000;

// Base64 output holds no line break, so the encoded text fits on one header line.
GString EncodeText(const GString& text) { return Base64Encode(text.Text(), text.Size()); }

// With nothrow new, an allocation failure comes back as an empty pointer instead of an exception.
std::unique_ptr<Transaction> CreateAccepted(Velgrade& engine, SOCKET socket, const sockaddr_in& peer) {
  return std::unique_ptr<Transaction>(new (std::nothrow) ProxyInfo(engine, socket, peer));
}

std::unique_ptr<Transaction> CreateInternal(Velgrade& engine, const char* requestLine, const BinData& body,
                                            CompletionRoutine completion, void* argument, ReleaseRoutine release,
                                            int skipSiteLookup) {
  return std::unique_ptr<Transaction>(
      new (std::nothrow) ProxyInfo(engine, requestLine, body, completion, argument, release, skipSiteLookup));
}

}  // namespace

ProxyInfo::ProxyInfo(Velgrade& engine, SOCKET socket, const sockaddr_in& peer)
    : clientInfo_(EncodeText("ProductVersion=" + engine.GetProductVersion())),
      in_(std::make_unique<HttpConnection>(&engine, socket, peer)),
      engine_(engine) {
  ErrorPages::ProxyKind();
}

ProxyInfo::ProxyInfo(Velgrade& engine, const char* requestLine, const BinData& body, CompletionRoutine completion,
                     void* argument, ReleaseRoutine release, int skipSiteLookup)
    : clientInfo_(EncodeText("version=" + engine.GetProductVersion())),
      in_(std::make_unique<HttpConnection>(&engine, requestLine, body)),
      completion_(completion),
      completionArg_(argument),
      release_(release),
      engine_(engine) {
  ErrorPages::ProxyKind();
  if (engine.GetSepByProxy()) in_->SetInternalBodyType("application/x-Corvask-SEP");
  // An internal request arrives complete, so it is handled at once rather than in ProcessStep.
  ProcessClientRequest(skipSiteLookup);
}

// release_ is cleared in AddToFdSets once completion has run, so the argument is released here
// only when completion never got it.
ProxyInfo::~ProxyInfo() {
  if (release_ != nullptr) release_(completionArg_);
  // The tunnel relays the browser's socket: it goes before the browser side.
  tunnel_.reset();
  in_.reset();
  out_.reset();
  ctx_.reset();
}

TransactionFactory ProxyInfo::GetFactory() {
  TransactionFactory factory;
  factory.createAccepted = CreateAccepted;
  factory.createInternal = CreateInternal;
  return factory;
}

// Returns false only for an internal request whose answer is ready: completion receives status
// line and header together with the body.
bool ProxyInfo::AddToFdSets(SOCKET& largest, FdSet& read, FdSet& write, FdSet& except) {
  if (tunnel_ != nullptr) {
    tunnel_->AddToFdSets(largest, read, write, except);
    return true;
  }
  if (in_->IsInternal() && in_->GetState() == HttpConnection::State::kSendingResponse) {
    release_ = nullptr;
    if (completion_ != nullptr) completion_(in_->FirstLine() + in_->Header(), in_->Data(), completionArg_);
    return false;
  }
  // While the server side still holds much of an upload, the browser waits.
  bool uploadBacklogged = upload_ != nullptr && out_ != nullptr && out_->Data().GetLength() >= kRelayHighWater;
  if (!uploadBacklogged) {
    RefuseOverdueRequest();
    in_->AddToFdSets(largest, read, write, except);
  }
  // kSecure waits for the whole answer before anything goes to the browser, so only relay and
  // sealed modes are throttled here.
  bool browserBacklogged =
      (responseMode_ == kRelay || responseMode_ == kSealed) && in_->Data().GetLength() >= kRelayHighWater;
  if (out_ != nullptr && !browserBacklogged) out_->AddToFdSets(largest, read, write, except);
  return true;
}

// uploadPlanned_ makes PlanUpload run once, when the first body bytes arrive. A streamed request
// is sent at that point; any other request waits until the browser side is complete. out_ being
// null keeps a request from being sent twice.
bool ProxyInfo::ProcessStep(const FdSet& read, const FdSet& write, const FdSet& except) {
  if (tunnel_ != nullptr) return tunnel_->Process(read, write, except);
  GString error;
  if (!in_->Process(read, write, except, error)) return false;
  if (in_->GetState() == HttpConnection::State::kReadingBody && out_ == nullptr && !uploadPlanned_) {
    uploadPlanned_ = true;
    UploadPlan plan = PlanUpload();
    if (plan == UploadPlan::kTooLarge) {
      GString limit;
      // The limit is shown in MiB: 4194304 bytes gives "4".
      limit.Format("%lu", static_cast<unsigned long>(engine_.GetMaxProtectedRequest() >> 20));
      SendBrowserErrorPage(Velgrade::LoadMessage(kMsgRequestTooLarge, limit.Text()).Text());
    } else if (plan == UploadPlan::kStream) {
      streamUpload_ = true;
      // A streamed request is reported with an empty body, because the body has not been read yet.
      engine_.NotifyRequest(in_->FirstLine().Text(), in_->Header().Text(), BinData());
      ProcessClientRequest(0);
    }
  } else if (in_->GetState() == HttpConnection::State::kComplete && out_ == nullptr && !streamUpload_) {
    engine_.NotifyRequest(in_->FirstLine().Text(), in_->Header().Text(), in_->Data());
    ProcessClientRequest(0);
  }
  // Each step hands over whatever part of the body has arrived since the last step.
  if (upload_ != nullptr) FeedSealedUpload();
  return ProcessResponse(read, write, except);
}

void ProxyInfo::RefuseOverdueRequest() {
  if (!in_->IsRequestOverdue(time(nullptr), engine_.GetRequestTimeout())) return;
  engine_.Log(kLogHttpCommands, "Request from <%s> not completed in time.\n", in_->GetPeer().Text());
  in_->SetRequestFault(kMsgRequestOverdue);
  SendBrowserErrorPage(Velgrade::LoadMessage(kMsgRequestOverdue).Text());
}

// Runs on the first arrival of a request and again after a handshake. ctx_ then lets the request
// through to the wrapped path, and signingConfirmed_ keeps the user from being asked twice.
void ProxyInfo::ProcessClientRequest(int skipSiteLookup) {
  if (in_->GetRequestFault() != 0) {
    SendBrowserErrorPage(Velgrade::LoadMessage(static_cast<UINT>(in_->GetRequestFault())).Text());
    return;
  }
  GString url;
  if (!in_->GetRequestUri(url)) {
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgNoDestinationUrl).Text());
    return;
  }
  GString error;
  if (!in_->Downgrade(true, error)) {
    SendBrowserErrorPage(error.Text());
    return;
  }
  // The configuration script and tunnels serve browsers only, never internal requests.
  if (completion_ == nullptr && ServeOwnPage(url)) return;
  if (completion_ == nullptr && engine_.GetConnectTunnel() &&
      HeaderFields::StartsWithNoCase(in_->FirstLine().Text(), "CONNECT ")) {
    OpenTunnel();
    return;
  }
  in_->StripConnectionHeaders();
  GString host;
  int port = 0;
  if (!ParseHostPort(url, host, port) || host.IsEmpty()) {
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgNoDestinationHost).Text());
    return;
  }
  GString rest;
  // A browser may not send header lines under the proxy's own field names, because WrappedHeader
  // prepends such lines for the server.
  if (HeaderFields::FindLine(in_->Header(), "Corvask", &rest)) {
    engine_.Log(kLogHttpCommands, "Illegal HTTP header received from client at <%s>: %s%s\n",
                in_->GetPeer().Text(), "Corvask", rest.Text());
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgIllegalHttpHeader).Text());
    return;
  }
  bool isPost = HeaderFields::StartsWithNoCase(in_->FirstLine().Text(), "POST ");
  // ctx_ may already be set by a handshake or by PlanUpload; only when it is empty is the table
  // searched.
  if (ctx_ == nullptr) ctx_ = FindUsableContext(host, port);
  if (ctx_ == nullptr) {
    SecureSiteTable::SecureSite site;
    // A known protected or pinned site without a usable context gets a handshake first; the
    // request itself goes out only after the handshake (see HandleWrapToken). skipSiteLookup lets
    // an internal caller skip this step.
    if (!skipSiteLookup &&
        (SecureSiteTable::FindSecureSite(host, port, site) || FindPinnedSite(host, port, site))) {
      GString reason;
      if (!Reauthenticate(site.host, site.port, site.secureUrl, site.serverDn, reason)) {
        SendSecurityErrorPage(reason.Text(), nullptr);
      }
      return;
    }
    if (isPost && completion_ == nullptr && !engine_.ConfirmSubmission(0)) {
      SendHistoryBackPage();
      return;
    }
    // A request to an unprotected site goes out in the clear, with header and body copied as they
    // came.
    OpenServerConnection(true);
    return;
  }
  // A streamed body is searched for the signing field as it passes.
  bool sign = isPost && !streamUpload_ && FormSigning::NeedsSignature(in_->Data());
  // A request sent again on a new context is not asked about twice.
  if (sign && !signingConfirmed_) {
    if (!engine_.ConfirmSubmission(1)) {
      SendHistoryBackPage();
      return;
    }
    signingConfirmed_ = true;
  }
  SendWrappedRequest(sign);
}

// Returns true when it answered the request itself.
bool ProxyInfo::ServeOwnPage(const GString& uri) {
  if (!ProxyAutoConfig::IsRequestFor(uri)) return false;
  GString head;
  GString body;
  ProxyAutoConfig::Build(engine_.GetListenPort(), head, body);
  SendPage(head, body);
  return true;
}

// The target of a CONNECT is "host:port" with no path, so a '/' is refused; the scheme is added
// only for the parser.
void ProxyInfo::OpenTunnel() {
  GString target;
  in_->GetRequestUri(target);
  GString host;
  int port = 0;
  if (!ParseHostPort("http://" + target, host, port) || host.IsEmpty() || target.Find('/') >= 0) {
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgNoDestinationHost).Text());
    return;
  }
  SecureSiteTable::SecureSite site;
  // A tunnel would carry the bytes past the wrapping, so protected and pinned sites are refused.
  if (SecureSiteTable::FindSecureSite(host, port, site) || FindPinnedSite(host, port, site)) {
    SendSecurityErrorPage(Velgrade::LoadMessage(kMsgNoTunnelToProtectedSite, host.Text(), port).Text(), nullptr);
    return;
  }
  sockaddr_in address{};
  // Bytes the browser sent after the CONNECT head are passed to the destination first.
  const BinData& early = in_->Data();
  std::string toDestination(reinterpret_cast<const char*>(early.GetData()), early.GetLength());
  std::string toBrowser;
  // Through an upstream proxy, the reply to the CONNECT comes from that proxy, so nothing is sent
  // to the browser here.
  if (engine_.GetChainProxy(&address)) {
    // The upstream proxy answers the CONNECT line itself.
    toDestination.insert(0, std::string("CONNECT ") + target.Text() + " HTTP/1.0\r\n\r\n");
  } else {
    uint32_t resolved = kNoAddress;
    if (!DNSCache::Resolve(host.Text(), resolved)) {
      SendAlertErrorPage(Velgrade::LoadMessage(kMsgServerHasNoDnsEntry, host.Text()).Text());
      return;
    }
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = resolved;
    toBrowser = "HTTP/1.0 200 Connection established\r\nProxy-agent: Velgrade\r\n\r\n";
  }
  engine_.Log(kLogHttpCommands, "Tunnelling <%s> for <%s>\n", target.Text(), in_->GetPeer().Text());
  tunnel_.reset(new (std::nothrow) Tunnel(in_->GetSocket(), address, toBrowser, toDestination));
  if (tunnel_ == nullptr || tunnel_->Failed()) {
    tunnel_.reset();
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgInternalConnectError).Text());
  }
}

// Copies the pin into the shape of a secure site, so that both kinds of site go through the same
// handshake path.
bool ProxyInfo::FindPinnedSite(const GString& host, int port, SecureSiteTable::SecureSite& site) {
  PinnedSites::Site pinned;
  if (!PinnedSites::Find(host, port, time(nullptr), pinned)) return false;
  site.host = pinned.host;
  site.port = pinned.port;
  site.secureUrl = pinned.secureUrl;
  site.serverDn = pinned.serverDn;
  return true;
}

// False without a context; the host and port come from the context, not from the request.
bool ProxyInfo::IsPinnedSite() const {
  PinnedSites::Site ignored;
  return ctx_ != nullptr && PinnedSites::Find(ctx_->GetHost(), ctx_->GetPort(), time(nullptr), ignored);
}

void ProxyInfo::RefuseUnprotectedAnswer() {
  engine_.Log(kLogContexts, "Unprotected answer from pinned site <%s:%d> refused.\n", ctx_->GetHost().Text(),
              ctx_->GetPort());
  SendSecurityErrorPage(
      Velgrade::LoadMessage(kMsgPinnedSiteUnprotected, ctx_->GetHost().Text(), ctx_->GetPort()).Text(), nullptr);
}

std::shared_ptr<SecurityContext> ProxyInfo::FindUsableContext(const GString& host, int port) {
  std::shared_ptr<SecurityContext> found = SecurityContextTable::FindClientContext(host, port);
  // A context whose handshake another transaction is still running cannot
  // wrap yet: this request builds its own instead of failing.
  if (found != nullptr && !found->IsEstablished()) return nullptr;
  return found;
}

// Steps run in this order: command, protection level, then either a streamed upload or a size
// check, the header, an optional signature, and the wrap. A failed Wrap sends a security page,
// which also drops ctx_.
void ProxyInfo::SendWrappedRequest(bool sign) {
  GString command;
  if (!MakeOriginCommand(in_->FirstLine(), command)) {
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgCannotBuildRemoteCommand).Text());
    return;
  }
  uint32_t qop = ProtectionLevel::QopFor(engine_.GetEncryptAlgorithm().Text(), engine_.IsDsaSigningKey());
  if (streamUpload_) {
    StartSealedUpload(command, qop);
    return;
  }
  // Unlike PlanUpload, this check applies after the whole body has been read.
  if (in_->Data().GetLength() > engine_.GetMaxProtectedRequest()) {
    GString limit;
    limit.Format("%lu", static_cast<unsigned long>(engine_.GetMaxProtectedRequest() >> 20));
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgRequestTooLarge, limit.Text()).Text());
    return;
  }
  GString header = WrappedHeader();
  // The signed body is built aside: a request sent again after a new
  // handshake is signed afresh, not twice.
  BinData signedBody;
  if (sign) {
    GString text;
    FormSigning::TrimmedText(in_->Data(), text);
    GString signature;
    SignData(text.Text(), text.Size(), signature, true);
    signedBody = FormSigning::SignedBody(text, signature);
    header = FormSigning::WithContentLength(header, signedBody.GetLength());
  }
  BinData token;
  GString reason;
  if (!ctx_->Wrap(command, header, sign ? signedBody : in_->Data(), 1, qop, token, reason)) {
    SendSecurityErrorPage(reason.Text(), nullptr);
    return;
  }
  // OpenServerConnection queues only the command line; the wrapped token carries the browser's
  // header and body.
  OpenServerConnection(false);
  if (out_ != nullptr) SendTokenToServer(token, CVS_TOKEN_WRAP);
}

GString ProxyInfo::WrappedHeader() {
  GString header = in_->Header();
  AskForSealedAnswer(header);
  header = HeaderFields::Prepend(header, "Corvask-Client-IP:", engine_.GetOwnAddress().Text());
  return HeaderFields::Prepend(header, "Corvask-Client-Info:", clientInfo_.Text());
}

// Examples: a 512 KiB body gives kWhole; a 5 MiB body to a site with an established context whose
// peer knows records gives kStream and adopts that context; with a peer that does not and a 4 MiB
// limit, the result is kTooLarge. A site without a context always gives kWhole.
ProxyInfo::UploadPlan ProxyInfo::PlanUpload() {
  if (in_->IsInternal() || in_->GetRequestFault() != 0 || ctx_ != nullptr ||
      in_->GetContentLength() <= kStreamUploadThreshold) {
    return UploadPlan::kWhole;
  }
  GString url;
  GString host;
  int port = 0;
  if (!in_->GetRequestUri(url) || !ParseHostPort(url, host, port) || host.IsEmpty()) return UploadPlan::kWhole;
  std::shared_ptr<SecurityContext> found = FindUsableContext(host, port);
  if (found == nullptr) return UploadPlan::kWhole;
  if (engine_.GetSealedRecords() && found->PeerKnowsRecords()) {
    ctx_ = std::move(found);
    return UploadPlan::kStream;
  }
  return static_cast<size_t>(in_->GetContentLength()) > engine_.GetMaxProtectedRequest() ? UploadPlan::kTooLarge
                                                                                         : UploadPlan::kWhole;
}

// The stream id must come from getrandom; a short read fails the request with the out-of-memory
// message rather than using a weaker id.
void ProxyInfo::StartSealedUpload(const GString& command, uint32_t qop) {
  GString header = WrappedHeader();
  uint8_t streamId[SealedRecord::kStreamIdLength];
  if (getrandom(streamId, sizeof streamId, 0) != static_cast<ssize_t>(sizeof streamId)) {
    SendSecurityErrorPage(Velgrade::LoadMessage(kMsgNoMemoryForOutputToken).Text(), nullptr);
    return;
  }
  upload_.reset(new (std::nothrow)
                    SealedUpload(streamId, command, header, static_cast<uint64_t>(in_->GetContentLength())));
  if (upload_ == nullptr) {
    SendSecurityErrorPage(Velgrade::LoadMessage(kMsgNoMemoryForOutputToken).Text(), nullptr);
    return;
  }
  uploadQop_ = qop;
  OpenServerConnection(false);
  if (out_ == nullptr) {
    upload_.reset();
    return;
  }
  // Only the command line is queued. The record head follows once the framed length is known, and
  // the records themselves are appended to out_'s data in FeedSealedUpload; SetMoreToSend keeps
  // the request open meanwhile.
  out_->QueueRequest(ctx_->GetCommand(), GString(), BinData());
  out_->SetMoreToSend(true);
  engine_.Log(kLogTokens, "Sending a request body of %ld bytes in sealed records to <%s>\n",
              in_->GetContentLength(), out_->GetPeer().Text());
}

void ProxyInfo::FeedSealedUpload() {
  if (out_ == nullptr) {
    // The server side failed and the browser has its page already.
    upload_.reset();
    return;
  }
  BinData& body = in_->Data();
  // A streamed body cannot be signed, so a body holding the signing field is refused, with the
  // size limit (1 MiB) given as the reason.
  if (ContainsSigningField(body.GetData(), body.GetLength())) {
    GString limit;
    limit.Format("%ld", kStreamUploadThreshold);
    FailSealedUpload(Velgrade::LoadMessage(kMsgSignedFormTooLarge, limit.Text()), false);
    return;
  }
  // The head is queued the first time the framed length becomes known, and only then.
  bool headKnown = upload_->HasFramedLength();
  size_t taken = 0;
  GString reason;
  if (!upload_->Take(*ctx_, uploadQop_, body.GetData(), body.GetLength(), taken, out_->Data(), reason)) {
    FailSealedUpload(reason, true);
    return;
  }
  // Bytes past the announced length are not part of the request.
  body.RemoveFirst(body.GetLength());
  if (!headKnown && upload_->HasFramedLength())
    out_->QueueRequestHeader(SealedUpload::Head(upload_->FramedLength()));
  if (!upload_->IsComplete()) return;
  out_->SetMoreToSend(false);
  upload_.reset();
  signingTail_.Clear();
}

// The page sent below also deletes out_ through SendPage. With security set, it also removes ctx_,
// so the next request starts a new handshake.
void ProxyInfo::FailSealedUpload(const GString& reason, bool security) {
  engine_.Log(kLogContexts, "Request to <%s> not sent: %s\n", out_->GetPeer().Text(), reason.Text());
  out_->Abort();
  upload_.reset();
  signingTail_.Clear();
  if (security) {
    SendSecurityErrorPage(reason.Text(), nullptr);
  } else {
    SendBrowserErrorPage(reason.Text());
  }
}

// signingTail_ holds the last fieldLength - 1 bytes seen so far, so a field split across two
// chunks is still found. For example, with a 6-byte field whose first 2 bytes end one chunk, the
// tail of 5 bytes plus the first 5 bytes of the next chunk hold it whole. The check treats an
// occurrence at body offset 0 as not found, both in the chunk and in the joined bytes.
bool ProxyInfo::ContainsSigningField(const uint8_t* bytes, size_t length) {
  const char* field = FormSigning::kClientField;
  const size_t fieldLength = std::strlen(field);
  // A body that begins with the field is not signed (the field is the
  // signature of a form signed already).
  size_t from = streamedBody_ == 0 ? 1 : 0;
  bool found = length > from && memmem(bytes + from, length - from, field, fieldLength) != nullptr;
  BinData joined(signingTail_);
  joined.Append(bytes, std::min(length, fieldLength - 1));
  // The body offset of the first joined byte; 0 only while the tail and this chunk start the body.
  uint64_t joinedStart = streamedBody_ - signingTail_.GetLength();
  size_t joinedFrom = joinedStart == 0 ? 1 : 0;
  if (!found && joined.GetLength() > joinedFrom) {
    found = memmem(joined.GetData() + joinedFrom, joined.GetLength() - joinedFrom, field, fieldLength) != nullptr;
  }
  // A chunk shorter than the tail keeps the newest bytes of tail and chunk together.
  if (length >= fieldLength - 1) {
    signingTail_.Assign(bytes + length - (fieldLength - 1), fieldLength - 1);
  } else {
    joined.GetLast(fieldLength - 1, signingTail_);
  }
  streamedBody_ += length;
  return found;
}

// Called for each wrapped request, so a new stream id is chosen each time. When sealed records are
// off, for an internal request, for a HEAD request, or when getrandom or allocation fails, no
// field is added and the answer comes whole.
void ProxyInfo::AskForSealedAnswer(GString& header) {
  sealed_.reset();
  // An internal request's completion takes a whole answer at once.
  if (!engine_.GetSealedRecords() || in_->IsInternal() ||
      HeaderFields::StartsWithNoCase(in_->FirstLine().Text(), "HEAD "))
    return;
  uint8_t streamId[SealedRecord::kStreamIdLength];
  if (getrandom(streamId, sizeof streamId, 0) != static_cast<ssize_t>(sizeof streamId)) return;
  sealed_.reset(new (std::nothrow) SealedAnswer(streamId));
  if (sealed_ == nullptr) return;
  // Two characters per byte of the id, plus the ending zero.
  char text[2 * SealedRecord::kStreamIdLength + 1] = {};
  SealedRecord::FormatStreamId(streamId, text);
  header = HeaderFields::Prepend(header, SealedRecord::kRequestField, text);
}

void ProxyInfo::SendTokenToServer(BinData& token, int type) {
  out_->SendToken(ctx_->GetCommand().Text(), std::move(token), type);
}

// Returns true also when the connection could not be opened, because OpenServerConnection has then
// sent its own page and a second page must not follow.
bool ProxyInfo::Reauthenticate(const GString& host, int port, const GString& secureUrl, const GString& serverDn,
                               GString& errorText) {
  if (ctx_ != nullptr) {
    engine_.Log(kLogContexts, "Deleting old context and re-authenticating to secure site at <%s>\n",
                out_ != nullptr ? out_->GetPeer().Text() : host.Text());
    SecurityContextTable::RemoveContext(ctx_);
  }
  if (!engine_.EnsureSignedOn()) {
    errorText = Velgrade::LoadMessage(kMsgCannotRestoreSession);
    return false;
  }
  // Init with an empty input token produces the first handshake token, which goes out with type
  // INIT.
  GString command = BuildContextCommand(secureUrl, engine_.GetChainProxy(nullptr), host, port);
  ctx_ = SecurityContext::Create(serverDn, command);
  if (ctx_ == nullptr) {
    errorText = Velgrade::LoadMessage(kMsgClientContextFailed);
    return false;
  }
  ctx_->SetSite(host, port);
  BinData token;
  GString reason;
  if (!ctx_->Init(BinData(), token, reason)) {
    errorText = Velgrade::LoadMessage(kMsgContextInitFailed, reason.Text());
    return false;
  }
  DeleteServerSide();
  OpenServerConnection(false);
  if (out_ != nullptr) {
    // The server's answer to the token must be classified afresh by DecideResponseMode.
    responseMode_ = kUndecided;
    SendTokenToServer(token, CVS_TOKEN_INIT);
  } else {
    SecurityContextTable::RemoveContext(ctx_);
  }
  return true;
}

GString ProxyInfo::BuildContextCommand(const GString& secureUrl, bool throughChainProxy, const GString& host,
                                       int port) {
  GString target;
  int scheme = secureUrl.Find("://");
  if (throughChainProxy) {
    if (scheme >= 0) {
      target = secureUrl;
    } else {
      target = "http://" + host;
      if (port != 80) {
        GString number;
        number.Format(":%d", port);
        target += number;
      }
      target += secureUrl;
    }
  } else if (scheme >= 0) {
    int slash = secureUrl.Find('/', scheme + 3);
    target = slash >= 0 ? secureUrl.Mid(slash) : secureUrl.Mid(scheme + 3);
  } else {
    target = secureUrl;
  }
  return "POST " + target + " HTTP/1.0\r\n";
}

// When this fails, the page sent has already reset out_, so callers test out_ afterwards. Without
// copyRequest only the command line is queued, and the caller adds a token.
void ProxyInfo::OpenServerConnection(bool copyRequest) {
  sockaddr_in address{};
  GString command;
  // An upstream proxy needs the absolute URI, so the browser's line goes unchanged; the origin
  // gets only the path.
  if (engine_.GetChainProxy(&address)) {
    command = in_->FirstLine();
  } else {
    GString url;
    GString host;
    int port = 0;
    if (!in_->GetRequestUri(url) || !ParseHostPort(url, host, port) || host.IsEmpty()) {
      SendBrowserErrorPage(Velgrade::LoadMessage(kMsgNoDestinationUrl).Text());
      return;
    }
    if (!MakeOriginCommand(in_->FirstLine(), command)) {
      SendBrowserErrorPage(Velgrade::LoadMessage(kMsgCannotBuildRemoteCommand).Text());
      return;
    }
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    uint32_t resolved = kNoAddress;
    if (!DNSCache::Resolve(host.Text(), resolved)) {
      SendAlertErrorPage(Velgrade::LoadMessage(kMsgServerHasNoDnsEntry, host.Text()).Text());
      return;
    }
    address.sin_addr.s_addr = resolved;
  }
  GString error;
  out_.reset(new (std::nothrow) HttpConnection(&engine_, address, error));
  if (out_ == nullptr) {
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgInternalConnectError).Text());
    return;
  }
  if (out_->GetState() == HttpConnection::State::kCreateFailed) {
    SendAlertErrorPage(error.Text());
    return;
  }
  if (copyRequest) {
    out_->QueueRequest(command, in_->Header(), in_->Data());
  } else {
    out_->QueueRequest(command, GString(), BinData());
  }
}

// Returns false when the transaction is done; true keeps it polled.
bool ProxyInfo::ProcessResponse(const FdSet& read, const FdSet& write, const FdSet& except) {
  if (in_->GetState() == HttpConnection::State::kResponseSent && out_ == nullptr) return false;
  if (out_ == nullptr) return true;
  GString error;
  if (!out_->Process(read, write, except, error)) {
    if (responseMode_ == kSealed) return FailSealedAnswer(Velgrade::LoadMessage(kMsgNetworkError) + error);
    if (responseMode_ == kRelay) {
      // Part of the answer has gone to the browser already: a page now would
      // be mixed into it. The browser gets what arrived, then the close.
      DeleteServerSide();
      // True while the browser is still receiving what arrived.
      return in_->GetState() != HttpConnection::State::kResponseSent;
    }
    FailServerSide(error);
    return true;
  }
  // An internal request's completion must not take half an answer for a
  // whole one; a browser gets what arrived, as the server sent it.
  if (in_->IsInternal() && out_->IsTruncated()) {
    FailServerSide(error);
    return true;
  }
  if (out_->HasReadHeader() && responseMode_ == kUndecided) {
    return DecideResponseMode();
  }
  if (responseMode_ == kRelay) return RelayResponse();
  if (responseMode_ == kSealed) return RelaySealedAnswer();
  // A held answer larger than the limit is refused before it is complete, so memory stops growing.
  if (responseMode_ == kSecure && out_->Data().GetLength() > engine_.GetMaxProtectedAnswer()) {
    GString limit;
    limit.Format("%lu", static_cast<unsigned long>(engine_.GetMaxProtectedAnswer() >> 20));
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgAnswerTooLarge, limit.Text()).Text());
    return true;
  }
  if (responseMode_ == kSecure && out_->GetState() == HttpConnection::State::kComplete) {
    return HandleServerResponse();
  }
  return true;
}

// Records are unwrapped from out_'s data into the browser's body as they arrive. At the first head
// the context is marked as knowing records, which lets PlanUpload stream later uploads to it.
bool ProxyInfo::RelaySealedAnswer() {
  GString reason;
  bool hadHead = sealed_->HasHead();
  if (!out_->Data().IsEmpty() && !sealed_->Consume(*ctx_, out_->Data(), in_->Data(), reason)) {
    return FailSealedAnswer(reason);
  }
  if (!hadHead && sealed_->HasHead()) {
    ctx_->SetPeerKnowsRecords();
    in_->QueueResponseHead(sealed_->Line(), sealed_->Header());
    if (!in_->IsSimpleRequest() && !in_->Downgrade(false, reason)) return FailSealedAnswer(reason);
  }
  if (sealed_->HasHead()) in_->StartSendingResponse();
  if (out_->GetState() != HttpConnection::State::kComplete) return true;
  // Finish gets the count of bytes left unconsumed, so trailing or incomplete data fails the
  // answer.
  if (!sealed_->Finish(out_->Data().GetLength(), reason)) return FailSealedAnswer(reason);
  DeleteServerSide();
  // The context unwraps every record: its instructions wait for the last.
  FollowServerInstructions();
  return in_->GetState() != HttpConnection::State::kResponseSent;
}

// Before any of the answer has gone to the browser, a security page replaces it; afterwards the
// connection is aborted, and returning false ends the transaction.
bool ProxyInfo::FailSealedAnswer(const GString& reason) {
  engine_.Log(kLogContexts, "Protected answer from <%s> refused: %s\n",
              out_ != nullptr ? out_->GetPeer().Text() : "server", reason.Text());
  HttpConnection::State state = in_->GetState();
  if (state != HttpConnection::State::kSendingResponse && state != HttpConnection::State::kResponseSent) {
    in_->ClearBody();
    SendSecurityErrorPage(reason.Text(), nullptr);
    return true;
  }
  // The browser has part of the answer: a page now would be taken for the
  // rest of it. The reset tells it the answer failed.
  if (ctx_ != nullptr) SecurityContextTable::RemoveContext(ctx_);
  DeleteServerSide();
  in_->ClearBody();
  in_->Abort();
  return false;
}

void ProxyInfo::FailServerSide(const GString& error) {
  // A handshake cut short leaves a context that can never wrap: drop it, so
  // the next request starts a new one.
  if (ctx_ != nullptr && !ctx_->IsEstablished()) SecurityContextTable::RemoveContext(ctx_);
  SendAlertErrorPage((Velgrade::LoadMessage(kMsgNetworkError) + error).Text());
}

bool ProxyInfo::DecideResponseMode() {
  // Each new answer gets one image check in PassesImageCheck.
  sniffPending_ = 1;
  GString error;
  if (out_->FirstLine().IsEmpty() && out_->Header().IsEmpty() && out_->Data().IsEmpty()) {
    // The server closed without answering at all.
    FailServerSide(error);
    return true;
  }
  if (!in_->IsSimpleRequest() && !out_->Downgrade(false, error)) {
    SendAlertErrorPage(error.Text());
    return true;
  }
  GString contentType;
  bool typed = HeaderFields::FindLine(out_->Header(), "Content-Type:", &contentType);
  // Matched without regard to letter case and as the whole value.
  if (typed && strcasecmp(contentType.Text(), SealedRecord::kContentType) == 0) {
    // Sealed records are taken only as the answer to a request that asked
    // for them, on the context that request was wrapped under.
    if (sealed_ == nullptr || ctx_ == nullptr) {
      SendSecurityErrorPage(Velgrade::LoadMessage(kMsgUnexpectedSecurityData).Text(), nullptr);
      return true;
    }
    engine_.Log(kLogTokens, "Receiving a protected answer in sealed records from <%s>\n", out_->GetPeer().Text());
    responseMode_ = kSealed;
    in_->ClearBody();  // the request body, sent already
    return RelaySealedAnswer();
  }
  if (typed) {
    // Example: "text/html" with a context is held (kSecure) so HandleServerResponse can treat it
    // as a server error; "image/gif" without a context is relayed. An untyped answer is held only
    // when a context exists.
    bool secure = in_->IsInternal() || strcasecmp(contentType.Text(), "application/x-Velgrade") == 0 ||
                  HeaderFields::FindLine(out_->Header(), "Corvask-ID:", nullptr) ||
                  (ctx_ != nullptr && HeaderFields::StartsWithNoCase(contentType.Text(), "text/"));
    responseMode_ = secure ? kSecure : kRelay;
  } else {
    responseMode_ = ctx_ != nullptr ? kSecure : kRelay;
  }
  if (responseMode_ != kRelay) return true;
  // While the handshake runs, only tokens and announcements are answers.
  if (IsPinnedSite() && !ctx_->IsEstablished()) {
    RefuseUnprotectedAnswer();
    return true;
  }
  if (!PassesImageCheck(contentType)) return false;
  in_->QueueResponseHead(out_->FirstLine(), out_->Header());
  in_->ClearBody();
  // The body collected so far moves to the browser side, replacing the request body sent already.
  in_->TakeBodyFrom(out_->Data());
  in_->StartSendingResponse();
  return true;
}

// Only transactions with a context are checked, and only the first non-empty data. Anything but a
// GIF or JPEG with matching leading bytes fails, and the answer is cut off.
bool ProxyInfo::PassesImageCheck(const GString& contentType) {
  if (ctx_ == nullptr || !sniffPending_ || out_->Data().IsEmpty()) return true;
  if (!SniffImage(out_->Data(), contentType)) {
    DeleteServerSide();
    in_->EndResponse();
    engine_.Log(kLogHttpCommands, "Illegal data received for content-type: %s\n", contentType.Text());
    return false;
  }
  sniffPending_ = 0;
  return true;
}

// Each call moves whatever body has arrived to the browser side. The server side is dropped once
// it is complete and drained, and returning false then ends the transaction if the browser already
// has everything.
bool ProxyInfo::RelayResponse() {
  HttpConnection::State state = out_->GetState();
  if ((state == HttpConnection::State::kReadingBody || state == HttpConnection::State::kComplete) &&
      !out_->Data().IsEmpty()) {
    // The browser side's copy of the header leaves as it is sent; the
    // server side keeps its own.
    GString contentType;
    HeaderFields::FindLine(out_->Header(), "Content-Type:", &contentType);
    if (!PassesImageCheck(contentType)) return false;
    in_->TakeBodyFrom(out_->Data());
    in_->StartSendingResponse();
  }
  if (out_->GetState() == HttpConnection::State::kComplete && out_->Data().IsEmpty()) {
    DeleteServerSide();
    if (in_->GetState() == HttpConnection::State::kResponseSent) return false;
  }
  return true;
}

// Handles a complete held answer: a token goes to HandleReceivedToken, an announcement starts
// pinning and a handshake, and text on a context removes that context and is shown by the engine
// as a server error. Anything else is passed to the browser whole.
bool ProxyInfo::HandleServerResponse() {
  GString contentType;
  bool typed = HeaderFields::FindLine(out_->Header(), "Content-Type:", &contentType);
  GString reason;
  if (typed && strcasecmp(contentType.Text(), "application/x-Velgrade") == 0) {
    BinData token = std::move(out_->Data());
    GString peer = out_->GetPeer();
    if (!HandleReceivedToken(token, peer, reason, nullptr)) SendSecurityErrorPage(reason.Text(), nullptr);
    return true;
  }
  GString announcement;
  if (typed && HeaderFields::FindLine(out_->Header(), "Corvask-ID:", &announcement)) {
    FollowAnnouncement(announcement);
    return true;
  }
  // A pinned site answers the handshake with tokens, and wrapped requests
  // with wrapped or typed answers: anything else did not come from it.
  if (IsPinnedSite() && (!ctx_->IsEstablished() || !typed)) {
    RefuseUnprotectedAnswer();
    return true;
  }
  if (ctx_ != nullptr && !out_->Data().IsEmpty() && HeaderFields::StartsWithNoCase(contentType.Text(), "text/")) {
    engine_.Log(kLogContexts, "Text content received on secure channel from <%s> - deleting security context.\n",
                out_->GetPeer().Text());
    SecurityContextTable::RemoveContext(ctx_);
    const BinData& body = out_->Data();
    engine_.ShowServerError(GString(reinterpret_cast<const char*>(body.GetData()), body.GetLength()));
    in_->EndResponse();
    DeleteServerSide();
    return false;
  }
  in_->QueueResponse(out_->FirstLine(), out_->Header(), std::move(out_->Data()));
  DeleteServerSide();
  return true;
}

// The value is a Base64-encoded server name, optionally followed by a blank or tab and the secure
// URL; without a URL, the request's own URL is used.
void ProxyInfo::FollowAnnouncement(const GString& announcement) {
  GString encoded = announcement;
  GString secureUrl;
  int blank = 0;
  while (blank < encoded.GetLength() && !IsBlank(encoded.GetAt(blank))) ++blank;
  if (blank < encoded.GetLength()) {
    secureUrl = encoded.Mid(blank);
    secureUrl.Trim();
    encoded = encoded.Left(blank);
  }
  BinData decoded;
  GString serverDn;
  if (Base64Decode(encoded, decoded)) {
    serverDn = GString(reinterpret_cast<const char*>(decoded.GetData()), decoded.GetLength());
  }
  // The decoded name must be non-empty, contain no zero byte, and pass the engine's check.
  if (serverDn.IsEmpty() || serverDn.GetLength() != static_cast<int>(std::strlen(serverDn.Text())) ||
      !engine_.CheckServerDN(serverDn)) {
    SendSecurityErrorPage(Velgrade::LoadMessage(kMsgInvalidServerName, serverDn.Text()).Text(), nullptr);
    return;
  }
  GString url;
  GString host;
  int port = 0;
  if (!in_->GetRequestUri(url) || !ParseHostPort(url, host, port) || host.IsEmpty()) {
    SendBrowserErrorPage(Velgrade::LoadMessage(kMsgNoDestinationHost).Text());
    return;
  }
  if (secureUrl.IsEmpty()) secureUrl = url;
  SecureSiteTable::RememberSecureSite(host, port, secureUrl, serverDn);
  // The site is remembered for this run and pinned before the handshake starts, so later requests
  // are protected even if the handshake fails.
  PinAnnouncedSite(host, port, secureUrl, serverDn);
  GString reason;
  if (!Reauthenticate(host, port, secureUrl, serverDn, reason)) SendSecurityErrorPage(reason.Text(), nullptr);
}

void ProxyInfo::PinAnnouncedSite(const GString& host, int port, const GString& secureUrl,
                                 const GString& serverDn) {
  PinnedSites::Site site;
  site.host = host;
  site.port = port;
  site.secureUrl = secureUrl;
  site.serverDn = serverDn;
  GString pin;
  bool present = HeaderFields::FindLine(out_->Header(), "Corvask-Pin:", &pin);
  // Without the pin header line, the default max-age applies. A save failure is only logged,
  // because the pin still holds in memory.
  if (!PinnedSites::Pin(site, PinnedSites::ParseMaxAge(pin, present), time(nullptr))) {
    engine_.Log(kLogContexts, "Cannot write the pinned sites beside %s; <%s:%d> is pinned until velgrade ends.\n",
                engine_.GetConfigFile().Text(), host.Text(), port);
  }
}

// A token naming a context unknown to the library is accepted only as INIT or ACCEPT, and
// oldContext is then set to 1. A handle found in the table is adopted when this transaction has no
// context, and refused when it names a different one.
bool ProxyInfo::HandleReceivedToken(const BinData& token, const GString& peer, GString& errorText,
                                    int* oldContext) {
  if (token.IsEmpty()) {
    errorText = Velgrade::LoadMessage(kMsgEmptySecurityData);
    return false;
  }
  if (oldContext != nullptr) *oldContext = 0;
  OM_uint32 minor = 0;
  int type = 0;
  gss_ctx_id_t handle = GSS_C_NO_CONTEXT;
  gss_buffer_desc input;
  input.length = token.GetLength();
  input.value = const_cast<uint8_t*>(token.GetData());
  OM_uint32 major = spkm_parse_token(&minor, &input, &type, &handle);
  if (major != GSS_S_COMPLETE) {
    bool unknownContext = major == GSS_S_NO_CONTEXT;
    if (unknownContext && oldContext != nullptr) *oldContext = 1;
    if (!unknownContext || (type != CVS_TOKEN_INIT && type != CVS_TOKEN_ACCEPT)) {
      errorText = Velgrade::GetGssStatusText(major, minor);
      return false;
    }
  }
  if (handle != GSS_C_NO_CONTEXT) {
    std::shared_ptr<SecurityContext> found = SecurityContextTable::FindContextByHandle(handle);
    if (ctx_ == nullptr) {
      ctx_ = std::move(found);
    } else if (found != nullptr && found != ctx_) {
      errorText = Velgrade::LoadMessage(kMsgContextMismatch);
      return false;
    }
  }
  engine_.Log(kLogTokens, "Received %s token (type %d) of length %ld from <%s>\n", TokenTypeName(type), type,
              static_cast<long>(token.GetLength()), peer.Text());
  // The server may not start a handshake toward the proxy.
  if (type == CVS_TOKEN_INIT) {
    errorText = Velgrade::LoadMessage(kMsgUnexpectedTokenType);
    return false;
  }
  if (ctx_ == nullptr && (type == CVS_TOKEN_ACCEPT || type == CVS_TOKEN_WRAP)) {
    errorText = Velgrade::LoadMessage(kMsgContextMismatch);
    return false;
  }
  if (type == CVS_TOKEN_ACCEPT) return HandleAcceptToken(token, errorText);
  if (type == CVS_TOKEN_WRAP) return HandleWrapToken(token, errorText);
  errorText = Velgrade::LoadMessage(kMsgUnexpectedSecurityData);
  return false;
}

// Init consumes the server's token and yields the next one, which goes out as INIT on a new
// connection. On failure the context is removed.
bool ProxyInfo::HandleAcceptToken(const BinData& token, GString& errorText) {
  BinData next;
  if (!ctx_->Init(token, next, errorText)) return false;
  DeleteServerSide();
  OpenServerConnection(false);
  if (out_ == nullptr) {
    errorText = Velgrade::LoadMessage(kMsgConnectError);
    SecurityContextTable::RemoveContext(ctx_);
    return false;
  }
  responseMode_ = kUndecided;
  SendTokenToServer(next, CVS_TOKEN_INIT);
  return true;
}

// An answer that was not encrypted, or whose protection value carries neither integrity bit, is
// refused.
bool ProxyInfo::HandleWrapToken(const BinData& token, GString& errorText) {
  GString line;
  GString header;
  BinData body;
  int conf = 0;
  uint32_t qop = 0;
  if (!ctx_->Unwrap(token, line, header, body, conf, qop, errorText)) return false;
  engine_.Log(kLogTokens, "Received WRAP token was%s encrypted, and had QOP flags 0x%lX.\n", conf ? "" : " not",
              static_cast<unsigned long>(qop));
  if (conf == 0 || (qop & (kQopIntegrityA | kQopIntegrityB)) == 0) {
    errorText = Velgrade::LoadMessage(kMsgTokenLacksProtection);
    return false;
  }
  DeleteServerSide();
  // An empty unwrapped answer means the context is ready: the request waiting since Reauthenticate
  // is now processed and sent wrapped.
  if (line.IsEmpty() && header.IsEmpty() && body.IsEmpty()) {
    responseMode_ = kUndecided;
    ProcessClientRequest(0);
    return true;
  }
  in_->QueueResponse(line, header, std::move(body));
  if (!in_->IsSimpleRequest() && !in_->Downgrade(false, errorText)) return false;
  FollowServerInstructions();
  return true;
}

void ProxyInfo::FollowServerInstructions() {
  // These are the fields of the unwrapped answer now queued to the browser, not of the transport
  // answer.
  const GString& header = in_->Header();
  bool logoff = HeaderFields::FindLine(header, "Corvask-Logoff:", nullptr);
  if (logoff || HeaderFields::FindLine(header, "Corvask-Disconnect:", nullptr)) {
    engine_.Log(kLogContexts | kLogCredentials, "%s from server at <%s:%d> with DN <%s>\n",
                logoff ? "Logging off" : "Disconnecting", ctx_->GetHost().Text(), ctx_->GetPort(),
                ctx_->GetPeerName().Text());
    SecurityContextTable::RemoveContext(ctx_);
    // Sign-off follows the removal of the context, so the log line above still reads host and name
    // from it.
    if (logoff) engine_.SignOff(0, this);
  }
  if (HeaderFields::FindLine(in_->Header(), FormSigning::kSignDataHeader, nullptr)) MarkPageForSigning();
}

// Shows a message only when signing failed with a reason; a failure without text stays silent.
bool ProxyInfo::SignData(const void* data, size_t length, GString& output, bool sign) {
  const CredentialState& state = engine_.GetCredentialState();
  GString errorText;
  if (FormSigning::SignData(state.toolkit, state.toolkitHandle, data, length, output, sign, errorText))
    return true;
  if (!errorText.IsEmpty()) engine_.ShowMessage(kMsgSigningFailed, errorText.Text());
  return false;
}

// The mark is built with sign false. When it was inserted, Content-Length is rewritten to the
// edited body length.
void ProxyInfo::MarkPageForSigning() {
  GString mark;
  SignData(in_->Data().GetData(), in_->Data().GetLength(), mark, false);
  // A page without a form has nowhere to hold the field: it goes as it came.
  if (!FormSigning::MarkPage(in_->Data(), mark)) return;
  in_->BodyEdited(FormSigning::WithContentLength(in_->Header(), in_->Data().GetLength()));
}

// Content types other than GIF and JPEG never pass.
bool ProxyInfo::SniffImage(const BinData& body, const GString& contentType) {
  const uint8_t* bytes = body.GetData();
  size_t length = body.GetLength();
  if (strcasecmp(contentType.Text(), "image/gif") == 0) {
    return length >= 6 && (std::memcmp(bytes, "GIF89a", 6) == 0 || std::memcmp(bytes, "GIF87a", 6) == 0);
  }
  if (strcasecmp(contentType.Text(), "image/jpeg") == 0) {
    return length >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF &&
           (bytes[3] == 0xE0 || bytes[3] == 0xEE);
  }
  return false;
}

bool ProxyInfo::MakeOriginCommand(const GString& requestLine, GString& command) {
  int space = requestLine.Find(' ');
  if (space < 0) return false;
  GString method = requestLine.Left(space + 1);
  int slashes = requestLine.Find("//");
  if (slashes < 0) return false;
  GString rest = requestLine.Mid(slashes + 2);
  // Only a "/" of the URL starts the path, not the one of "HTTP/1.0".
  int blank = rest.Find(' ');
  int slash = rest.Find('/');
  if (slash >= 0 && (blank < 0 || slash < blank)) {
    command = method + rest.Mid(slash);
    return true;
  }
  command = blank >= 0 ? method + "/" + rest.Mid(blank) : method + "/\r\n";
  return true;
}

bool ProxyInfo::ParseHostPort(const GString& url, GString& host, int& port) {
  return ParseUrlHostPort(url.Text(), host, port);
}

void ProxyInfo::DeleteServerSide() { out_.reset(); }

// The server side is dropped first, so nothing more from it can mix into the page.
void ProxyInfo::SendPage(const GString& head, const GString& body) {
  DeleteServerSide();
  BinData bytes(body.Text(), body.Size());
  in_->SendResponse(head.Text(), &bytes);
}

void ProxyInfo::SendPageWithoutBody(const GString& head) {
  DeleteServerSide();
  in_->SendResponse(head.Text(), nullptr);
}

namespace {

ErrorPages::Origin PageOrigin(Velgrade& engine) {
  ErrorPages::Origin origin;
  origin.proxyKind = ErrorPages::ProxyKind();
  origin.address = engine.GetOwnAddress();
  origin.port = engine.GetListenPort();
  return origin;
}

}  // namespace

void ProxyInfo::SendBrowserErrorPage(const char* reason) {
  GString head;
  GString body;
  ErrorPages::BuildBrowserError(PageOrigin(engine_), in_->FirstLine(), in_->Header(), reason, head, body);
  SendPage(head, body);
}

void ProxyInfo::SendAlertErrorPage(const char* message) {
  GString head;
  GString body;
  ErrorPages::BuildAlert(PageOrigin(engine_), message, head, body);
  SendPage(head, body);
}

// The context is removed first, so the next request to the site starts a new handshake.
void ProxyInfo::SendSecurityErrorPage(const char* reason, const char* extraLine) {
  if (ctx_ != nullptr) SecurityContextTable::RemoveContext(ctx_);
  GString head;
  GString body;
  ErrorPages::BuildSecurityError(PageOrigin(engine_), reason, extraLine, head, body);
  SendPage(head, body);
}

void ProxyInfo::SendHistoryBackPage() { SendPageWithoutBody(ErrorPages::BuildHistoryBack()); }

}  // namespace secure
