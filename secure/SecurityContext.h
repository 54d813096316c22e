#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "common/BinData.h"
#include "common/GString.h"
#include "platform/CriticalSection.h"
#include "session/GssApi.h"

namespace secure {

// One security context between this proxy (the initiator) and a server
// proxy, with the site it protects and the command under which its tokens
// are posted.
//
// Shared: the table (SecurityContextTable) holds one reference while the
// context is entered there, and each transaction using it holds another; it
// is deleted, and its session library context with it, when the last
// reference goes. Contexts are used from the engine's polling thread.
class LibraryBuffer;

class SecurityContext : public std::enable_shared_from_this<SecurityContext> {
 public:
  // peerName is the server's distinguished name (the target name); command
  // the request line, with its CR LF, for every token of this context. Null
  // when memory runs out.
  static std::shared_ptr<SecurityContext> Create(const GString& peerName, const GString& command);
  virtual ~SecurityContext();

  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;

  // One initiator step: inToken (empty for the first step) in, outToken out.
  // True when the step succeeded, complete or needing another; errorText is
  // set otherwise. The step that yields the session library's handle enters
  // the context in the table.
  bool Init(const BinData& inToken, BinData& outToken, GString& errorText);

  // Wraps the secure message of the three parts into outToken.
  bool Wrap(const GString& part1, const GString& part2, const BinData& body, int confReq, uint32_t qop,
            BinData& outToken, GString& errorText);

  // Unwraps token into the three parts; confState and qop receive what the
  // session library reported (qop also on failure). The caller judges them.
  bool Unwrap(const BinData& token, GString& part1, GString& part2, BinData& body, int& confState, uint32_t& qop,
              GString& errorText);

  // Unwraps one sealed record's token in place: its plaintext (whole, not
  // split into parts) is decrypted over the ciphertext inside token, and
  // plain and plainLength then point at it there. confState and qop as for
  // Unwrap. On failure the token's message bytes are wiped.
  bool UnwrapRecordInPlace(uint8_t* token, size_t length, const uint8_t*& plain, size_t& plainLength,
                           int& confState, uint32_t& qop, GString& errorText);

  // Wraps one sealed record's whole plaintext into token (its bytes
  // replaced), with confidentiality.
  bool WrapRecord(const uint8_t* plain, size_t length, uint32_t qop, LibraryBuffer& token, GString& errorText);

  time_t GetLastUsed() const { return lastUsed_; }
  gss_ctx_id_t GetGssContext() const { return gssContext_; }
  const GString& GetPeerName() const { return peerName_; }
  const GString& GetPeerNameBase64() const { return peerNameBase64_; }
  const GString& GetCommand() const { return command_; }
  const GString& GetHost() const { return host_; }
  int GetPort() const { return port_; }
  void SetSite(const GString& host, int port) {
    host_ = host;
    port_ = port;
  }
  // True once an initiator step reported the context complete.
  bool IsEstablished() const { return established_; }
  // The server proxy has answered in sealed records under this context, so
  // it also takes requests in them.
  bool PeerKnowsRecords() const { return peerKnowsRecords_; }
  void SetPeerKnowsRecords() { peerKnowsRecords_ = true; }

  // Tests age a context without waiting.
  void SetLastUsed(time_t when) { lastUsed_ = when; }

 private:
  friend class SecurityContextTable;

  SecurityContext(const GString& peerName, const GString& command);

  // Deletes the session library context (once; later calls do nothing).
  // inUse: transactions still hold the context, which the table is made to
  // drop (sign-off): logged as an internal error; their later steps fail.
  void DeleteGssContext(bool inUse);

  // Unwraps token into a buffer of the session library's.
  bool UnwrapRecord(const uint8_t* token, size_t length, LibraryBuffer& plain, int& confState, uint32_t& qop,
                    GString& errorText);

  time_t lastUsed_ = 0;
  gss_ctx_id_t gssContext_ = GSS_C_NO_CONTEXT;
  GString peerName_;
  GString peerNameBase64_;
  GString command_;
  GString host_;
  int port_ = 0;
  bool established_ = false;
  // DeleteGssContext has run.
  bool gssDeleted_ = false;
  bool peerKnowsRecords_ = false;
  platform::CriticalSection lock_;
};

}  // namespace secure
