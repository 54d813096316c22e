#pragma once

#include <memory>

#include "common/BinData.h"
#include "common/GString.h"
#include "engine/HttpConnection.h"
#include "engine/Transaction.h"
#include "engine/Velgrade.h"
#include "secure/SecureSiteTable.h"

namespace secure {

class SealedAnswer;
class SealedUpload;
class SecurityContext;
class Tunnel;

// One transaction: a browser request (or an internal request of the engine)
// and its answer. It reads the request on the browser side, sends it on to
// the origin host or the chain proxy, and relays the answer back, or answers
// with an error page when it cannot.
//
// The transaction owns both connections. The engine owns the transaction and
// deletes it once AddToFdSets or ProcessStep answers false.
class ProxyInfo : public engine::Transaction {
 public:
  // How the answer is handled once its header has arrived.
  // kSealed: a protected answer in sealed records, relayed record by record
  // as each is authenticated.
  enum ResponseMode : int { kUndecided = 0, kRelay = 1, kSecure = 2, kSealed = 3 };

  // A browser transaction on an accepted socket (ownership taken).
  ProxyInfo(engine::Velgrade& engine, platform::winsock::SOCKET socket, const sockaddr_in& peer);

  // An internal request: the request line (with its line end) and body are
  // sent at once; the answer goes to completion (may be null) with argument.
  // Deleted before its answer, it hands argument to release (when not null).
  ProxyInfo(engine::Velgrade& engine, const char* requestLine, const BinData& body,
            engine::CompletionRoutine completion, void* argument, engine::ReleaseRoutine release,
            int skipSiteLookup);

  ~ProxyInfo() override;

  ProxyInfo(const ProxyInfo&) = delete;
  ProxyInfo& operator=(const ProxyInfo&) = delete;

  bool AddToFdSets(platform::winsock::SOCKET& largest, platform::winsock::FdSet& read,
                   platform::winsock::FdSet& write, platform::winsock::FdSet& except) override;
  bool ProcessStep(const platform::winsock::FdSet& read, const platform::winsock::FdSet& write,
                   const platform::winsock::FdSet& except) override;
  bool IsSecure() const override { return ctx_ != nullptr; }

  // Decides where the complete browser request goes and sends it there, or
  // answers with an error page.
  void ProcessClientRequest(int skipSiteLookup);

  // Connects to the chain proxy, or else to the request's host, and queues
  // the command there; with copyRequest the browser's header and body too.
  void OpenServerConnection(bool copyRequest);

  // Builds a new security context for the site at host and port, whose
  // server is serverDn and takes its tokens at secureUrl, dropping the
  // transaction's old one, and posts the first token. False with errorText
  // when the user cannot sign on or the context cannot be started.
  bool Reauthenticate(const GString& host, int port, const GString& secureUrl, const GString& serverDn,
                      GString& errorText);

  // The request line under which a context's tokens are posted: the path of
  // secureUrl, or through a chain proxy its absolute form.
  static GString BuildContextCommand(const GString& secureUrl, bool throughChainProxy, const GString& host,
                                     int port);

  // Acts on a complete answer of the server side that is not relayed as it
  // arrives: a token, a site announcement, text on a secure channel or a
  // plain answer. False when the transaction is finished.
  bool HandleServerResponse();

  // Acts on a token from the server proxy. oldContext (may be null) is set
  // when the token names no context of ours. False with errorText when the
  // token is refused.
  bool HandleReceivedToken(const BinData& token, const GString& peer, GString& errorText, int* oldContext);
  bool HandleAcceptToken(const BinData& token, GString& errorText);
  bool HandleWrapToken(const BinData& token, GString& errorText);

  // True when body begins as a GIF or JPEG image of that content type must;
  // false for every other content type.
  static bool SniffImage(const BinData& body, const GString& contentType);

  // The request line with its absolute URL cut to the path ("GET /a HTTP/1.0").
  static bool MakeOriginCommand(const GString& requestLine, GString& command);
  // Host and port (80 when none is given) of an absolute URL.
  static bool ParseHostPort(const GString& url, GString& host, int& port);

  // The pages of a failed transaction; each deletes the server side.
  void SendBrowserErrorPage(const char* reason);
  void SendAlertErrorPage(const char* message);
  void SendHistoryBackPage();
  // Also drops the transaction's security context. extraLine may be null.
  void SendSecurityErrorPage(const char* reason, const char* extraLine);

  // How the engine creates transactions of this class.
  static engine::TransactionFactory GetFactory();

 private:
  // Answers a browser that has sent nothing for the engine's request
  // time-out while its request is incomplete.
  void RefuseOverdueRequest();
  // Answers a request the browser sent to the proxy itself (a path without
  // scheme and host): the automatic configuration file. False when uri is
  // not one of the proxy's own pages.
  bool ServeOwnPage(const GString& uri);
  // Relays a CONNECT request's bytes to its destination, or through the
  // upstream proxy; never to a protected site.
  void OpenTunnel();
  // The pin of host and port (PinnedSites) as a remembered site.
  static bool FindPinnedSite(const GString& host, int port, SecureSiteTable::SecureSite& site);
  // True when the transaction speaks to a pinned site.
  bool IsPinnedSite() const;
  // Answers with the security error page instead of a pinned site's answer
  // that came without protection.
  void RefuseUnprotectedAnswer();
  // Pins the site that announced itself in the answer on the server side.
  void PinAnnouncedSite(const GString& host, int port, const GString& secureUrl, const GString& serverDn);
  bool ProcessResponse(const platform::winsock::FdSet& read, const platform::winsock::FdSet& write,
                       const platform::winsock::FdSet& except);
  void FailServerSide(const GString& error);
  bool DecideResponseMode();
  bool PassesImageCheck(const GString& contentType);
  bool RelayResponse();
  bool RelaySealedAnswer();
  // A sealed answer that cannot be completed: the security error page while
  // the browser has nothing of it yet, otherwise a reset of its connection.
  // False when the transaction is finished.
  bool FailSealedAnswer(const GString& reason);
  // Acts on the instructions of a protected answer's header (log off,
  // disconnect, sign the page).
  void FollowServerInstructions();
  // Adds the sealed-record request field to header when the setting asks
  // for it, and prepares to read such an answer.
  void AskForSealedAnswer(GString& header);
  // The browser's header as it goes inside a wrapped request.
  GString WrappedHeader();
  // What becomes of a request whose header is in and whose body is still
  // arriving: read whole first, sent on as it arrives in sealed records
  // (ctx_ then holds the site's context), or refused as too large to send
  // as one token.
  enum class UploadPlan { kWhole, kStream, kTooLarge };
  UploadPlan PlanUpload();
  // Starts sending the request as sealed records under command.
  void StartSealedUpload(const GString& command, uint32_t qop);
  // Moves the body bytes the browser has sent into records on the server
  // side; ends the upload when the last has been sealed.
  void FeedSealedUpload();
  // Ends a sealed upload that cannot go on: the server side is reset, so
  // the server proxy never completes the request, and the browser gets the
  // page for reason (a security error page when security is true).
  void FailSealedUpload(const GString& reason, bool security);
  // True when the body bytes just streamed complete the form-signing field
  // anywhere but at the very start of the body.
  bool ContainsSigningField(const uint8_t* bytes, size_t length);
  void FollowAnnouncement(const GString& announcement);
  std::shared_ptr<SecurityContext> FindUsableContext(const GString& host, int port);
  void SendWrappedRequest(bool sign);
  // The toolkit's protection of data (see FormSigning::SignData); a toolkit
  // failure is shown to the user and leaves output empty.
  bool SignData(const void* data, size_t length, GString& output, bool sign);
  // Puts the hidden signing field into the form of a page marked for it.
  void MarkPageForSigning();
  // Queues token (taken over) on the server side.
  void SendTokenToServer(BinData& token, int type);
  void DeleteServerSide();
  void SendPage(const GString& head, const GString& body);
  void SendPageWithoutBody(const GString& head);

  // The answer of the first data of a clear response on a protected site
  // must still be checked.
  int sniffPending_ = 0;
  int responseMode_ = kUndecided;
  // The user agreed to submit this request's form signed.
  bool signingConfirmed_ = false;
  // Base64 text of the client information header.
  GString clientInfo_;
  // The browser side (or the internal request); never null.
  std::unique_ptr<engine::HttpConnection> in_;
  // The security context in use, shared with the table and other
  // transactions; null for a plain site.
  std::shared_ptr<SecurityContext> ctx_;
  // The server side (origin host or chain proxy), or null.
  std::unique_ptr<engine::HttpConnection> out_;
  // The relay of a CONNECT request once it runs, or null.
  std::unique_ptr<Tunnel> tunnel_;
  // The reader of an answer asked for in sealed records; null otherwise.
  std::unique_ptr<SealedAnswer> sealed_;
  // PlanUpload has run for this request.
  bool uploadPlanned_ = false;
  // The request goes to the server proxy in sealed records as it arrives.
  bool streamUpload_ = false;
  // The records of that request while its body is being sent; null before
  // and after.
  std::unique_ptr<SealedUpload> upload_;
  uint32_t uploadQop_ = 0;
  // Body bytes streamed so far, and the last of them, for finding the
  // signing field across the pieces the browser sends.
  uint64_t streamedBody_ = 0;
  BinData signingTail_;
  engine::CompletionRoutine completion_ = nullptr;
  void* completionArg_ = nullptr;
  // Frees completionArg_ if the answer never comes; null once completion has
  // been called.
  engine::ReleaseRoutine release_ = nullptr;
  // The engine that lists this transaction; it outlives it.
  engine::Velgrade& engine_;
};

}  // namespace secure
