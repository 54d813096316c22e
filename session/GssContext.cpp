/*
 * Runs one GSS security context: a TLS handshake carried in tokens, then message protection with
 * keys exported from that handshake. Step feeds the TLS records from each peer token through
 * memory BIOs and returns the records to send, each prefixed with a header giving the token type,
 * the sender's direction and a context identifier both sides share. When the handshake ends,
 * FinishHandshake checks the peer, keeps its name, certificate and expiry, and sets up one cipher
 * per direction; the TLS object is then discarded. Wrap and Unwrap, and their in-place forms, need
 * an established context, number each sent token and check received numbers against a replay
 * window. The accessors, Step and the wrap calls take lock_.
 */
#include "session/GssContext.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include "session/CvsApi.h"
#include "session/DistinguishedName.h"
#include "session/InternalError.h"

namespace session {

namespace {

constexpr char kExporterLabel[] = "EXPORTER-velgrade-message-keys";
// Each direction needs one key and one IV; the exported material is cut into two such blocks, the
// first for messages from the initiator and the second for messages from the acceptor.
constexpr size_t kDirectionLength = MessageCipher::kKeyLength + MessageCipher::kIvLength;

}  // namespace

GssContext::GssContext(Role role, std::shared_ptr<Credential> credential, const X509_NAME* target)
    : role_(role), credential_(std::move(credential)) {
  // The target name is copied so the context does not depend on the caller's object; only an
  // initiator uses it.
  if (target != nullptr) target_.reset(X509_NAME_dup(target));
  // The lifetime starts at the credential's expiry, and FinishHandshake may lower it to the
  // peer's.
  if (credential_) notAfter_ = credential_->GetNotAfter();
}

// The context identifier is wiped when the context is destroyed.
GssContext::~GssContext() { OPENSSL_cleanse(id_, sizeof id_); }

bool GssContext::IsEstablished() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_ == State::kEstablished;
}

std::string GssContext::GetId() const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::string(reinterpret_cast<const char*>(id_), sizeof id_);
}

std::string GssContext::GetPeerName() const {
  std::lock_guard<std::mutex> hold(lock_);
  return peerName_;
}

std::vector<uint8_t> GssContext::GetPeerCertificate() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peerCertificate_;
}

uint32_t GssContext::GetLifetime() const {
  std::lock_guard<std::mutex> hold(lock_);
  time_t now = time(nullptr);
  if (now >= notAfter_) return 0;
  time_t left = notAfter_ - now;
  // Capped one below UINT32_MAX so a very long lifetime is never reported as GSS_C_INDEFINITE.
  return left >= static_cast<time_t>(UINT32_MAX) ? UINT32_MAX - 1 : static_cast<uint32_t>(left);
}

// Takes no lock because CheckWrap and CheckWrapped call it with lock_ already held; locking the
// non-recursive mutex again would deadlock.
bool GssContext::IsExpired() const { return time(nullptr) >= notAfter_; }

// Only the initiator sets the from-initiator bit, so the bit shows which side made a token;
// comparing a token's bit with OwnFlags() refuses tokens made by this side.
uint8_t GssContext::OwnFlags() const { return role_ == Role::kInitiator ? TokenFormat::kFromInitiator : 0; }

// The initiator's first call has no token; later calls take the peer's token, whose header is
// checked and whose remaining bytes feed the TLS input. Returns GSS_S_CONTINUE_NEEDED with a token
// to send, or GSS_S_COMPLETE, possibly with a last token. A header error leaves the state as it
// was, while TLS errors move it to kFailed.
uint32_t GssContext::Step(const uint8_t* token, size_t length, std::vector<uint8_t>& out, uint32_t& minor) {
  std::lock_guard<std::mutex> hold(lock_);
  out.clear();
  if (length > TokenFormat::kMaxHandshakeLength) {
    minor = CVS_MINOR_TOO_LARGE;
    return GSS_S_DEFECTIVE_TOKEN;
  }
  uint32_t major = GSS_S_COMPLETE;
  switch (state_) {
    case State::kNew:
      major = StartHandshake(token, length, minor);
      break;
    case State::kHandshake:
      major = CheckPeerToken(token, length, minor);
      break;
    case State::kEstablished:
    case State::kFailed:
      // Once established or failed, no further handshake token is taken; the minor code tells the
      // two states apart.
      minor = state_ == State::kFailed ? CVS_MINOR_HANDSHAKE : CVS_MINOR_TOKEN_TYPE;
      return GSS_S_FAILURE;
  }
  if (major != GSS_S_COMPLETE) return major;
  // Bytes after the header are the peer's TLS records; a header-only token or the initiator's
  // empty first call adds nothing.
  if (length > TokenFormat::kHeaderLength) {
    const uint8_t* flight = token + TokenFormat::kHeaderLength;
    int flightLength = static_cast<int>(length - TokenFormat::kHeaderLength);
    if (BIO_write(input_, flight, flightLength) != flightLength) {
      InternalError::Record("Cannot buffer the peer's handshake data");
      minor = CVS_MINOR_INTERNAL;
      state_ = State::kFailed;
      return GSS_S_FAILURE;
    }
  }
  // SSL_do_handshake reads from input_ and writes its next records to output_.
  int result = SSL_do_handshake(tls_.get());
  if (result == 1) {
    major = FinishHandshake(minor);
    if (major == GSS_S_COMPLETE) TakeOutput(out);
    // Freeing the SSL object also frees both BIOs, which SSL_set_bio handed to it, so only the
    // pointers are cleared; wrap tokens use the exported keys, not the TLS session.
    tls_.reset();
    input_ = output_ = nullptr;
    return major;
  }
  // A handshake that wants more input and has records to send continues; wanting input with
  // nothing to send, or any other error, ends it.
  if (SSL_get_error(tls_.get(), result) == SSL_ERROR_WANT_READ && BIO_ctrl_pending(output_) > 0) {
    TakeOutput(out);
    return GSS_S_CONTINUE_NEEDED;
  }
  return FailHandshake(minor);
}

uint32_t GssContext::StartHandshake(const uint8_t* token, size_t length, uint32_t& minor) {
  // The credential supplies the TLS configuration for this role; none means the credential cannot
  // be used in this role.
  SSL_CTX* configuration = credential_ ? credential_->GetTlsContext(role_ == Role::kInitiator) : nullptr;
  if (configuration == nullptr) {
    minor = CVS_MINOR_WRONG_USAGE;
    return GSS_S_NO_CRED;
  }
  if (role_ == Role::kInitiator) {
    if (length != 0) {
      minor = CVS_MINOR_TOKEN_TYPE;
      return GSS_S_DEFECTIVE_TOKEN;
    }
    // The initiator chooses the context identifier and the acceptor copies it from the first
    // token, so both sides label every later token with the same value.
    if (RAND_bytes(id_, sizeof id_) != 1) {
      InternalError::Record("Cannot choose a context identifier");
      minor = CVS_MINOR_INTERNAL;
      return GSS_S_FAILURE;
    }
  } else {
    TokenFormat::Header header;
    if (!TokenFormat::ParseHeader(token, length, header)) {
      minor = CVS_MINOR_MALFORMED_TOKEN;
      return GSS_S_DEFECTIVE_TOKEN;
    }
    // The acceptor's first token must be an init token marked as coming from an initiator.
    if (header.type != TokenFormat::kTypeInit || (header.flags & TokenFormat::kFromInitiator) == 0) {
      minor = CVS_MINOR_TOKEN_TYPE;
      return GSS_S_DEFECTIVE_TOKEN;
    }
    std::memcpy(id_, header.contextId, sizeof id_);
  }
  tls_.reset(SSL_new(configuration));
  input_ = BIO_new(BIO_s_mem());
  output_ = BIO_new(BIO_s_mem());
  // BIO_free ignores null, so whichever BIO was made is released.
  if (!tls_ || input_ == nullptr || output_ == nullptr) {
    BIO_free(input_);
    BIO_free(output_);
    input_ = output_ = nullptr;
    InternalError::Record("Cannot start the handshake");
    minor = CVS_MINOR_INTERNAL;
    state_ = State::kFailed;
    return GSS_S_FAILURE;
  }
  // input_ becomes the read side and output_ the write side; from here the SSL object owns both.
  SSL_set_bio(tls_.get(), input_, output_);
  if (role_ == Role::kInitiator) {
    SSL_set_connect_state(tls_.get());
  } else {
    SSL_set_accept_state(tls_.get());
  }
  state_ = State::kHandshake;
  return GSS_S_COMPLETE;
}

uint32_t GssContext::CheckPeerToken(const uint8_t* token, size_t length, uint32_t& minor) const {
  TokenFormat::Header header;
  if (!TokenFormat::ParseHeader(token, length, header)) {
    minor = CVS_MINOR_MALFORMED_TOKEN;
    return GSS_S_DEFECTIVE_TOKEN;
  }
  // Each side expects the other role's type: an initiator takes accept tokens and an acceptor
  // takes init tokens.
  uint8_t expected = role_ == Role::kInitiator ? TokenFormat::kTypeAccept : TokenFormat::kTypeInit;
  if (header.type != expected || (header.flags & TokenFormat::kFromInitiator) == OwnFlags()) {
    minor = CVS_MINOR_TOKEN_TYPE;
    return GSS_S_DEFECTIVE_TOKEN;
  }
  // CRYPTO_memcmp takes the same time wherever the identifiers differ.
  if (CRYPTO_memcmp(header.contextId, id_, sizeof id_) != 0) {
    minor = CVS_MINOR_UNKNOWN_CONTEXT;
    return GSS_S_NO_CONTEXT;
  }
  return GSS_S_COMPLETE;
}

uint32_t GssContext::FinishHandshake(uint32_t& minor) {
  X509* peer = SSL_get0_peer_certificate(tls_.get());
  if (peer == nullptr) {
    minor = CVS_MINOR_PEER_NOT_TRUSTED;
    state_ = State::kFailed;
    return GSS_S_DEFECTIVE_CREDENTIAL;
  }
  // Only the initiator checks the peer's subject, which must equal the target exactly; an
  // initiator made without a target refuses every peer.
  if (role_ == Role::kInitiator && (!target_ || X509_NAME_cmp(X509_get_subject_name(peer), target_.get()) != 0)) {
    minor = CVS_MINOR_TARGET_MISMATCH;
    state_ = State::kFailed;
    return GSS_S_BAD_NAME;
  }
  time_t peerNotAfter = 0;
  peerName_ = DistinguishedName::Format(X509_get_subject_name(peer));
  // An empty formatted name or an unreadable expiry is reported with CVS_MINOR_PEER_NOT_TRUSTED.
  if (peerName_.empty() || !Credential::ToUnixTime(X509_get0_notAfter(peer), peerNotAfter)) {
    minor = CVS_MINOR_PEER_NOT_TRUSTED;
    state_ = State::kFailed;
    return GSS_S_DEFECTIVE_CREDENTIAL;
  }
  // The context expires with whichever of the two certificates expires first.
  if (peerNotAfter < notAfter_) notAfter_ = peerNotAfter;
  // The first i2d call only measures and the second writes; if they disagree the stored copy is
  // left empty but the handshake still succeeds.
  int derLength = i2d_X509(peer, nullptr);
  if (derLength > 0) {
    peerCertificate_.resize(static_cast<size_t>(derLength));
    uint8_t* cursor = peerCertificate_.data();
    if (i2d_X509(peer, &cursor) != derLength) peerCertificate_.clear();
  }
  uint8_t material[2 * kDirectionLength];
  // Both sides export the same bytes under the same label with no context value, so the
  // initiator's sender and the acceptor's receiver both use the first block.
  bool ok = SSL_export_keying_material(tls_.get(), material, sizeof material, kExporterLabel,
                                       sizeof kExporterLabel - 1, nullptr, 0, 0) == 1;
  const uint8_t* fromInitiator = material;
  const uint8_t* fromAcceptor = material + kDirectionLength;
  const uint8_t* mine = role_ == Role::kInitiator ? fromInitiator : fromAcceptor;
  const uint8_t* theirs = role_ == Role::kInitiator ? fromAcceptor : fromInitiator;
  // Each block is the key followed by the IV, and the last argument tells Init whether it seals or
  // opens; short-circuiting skips Init when the export failed.
  ok = ok && sender_.Init(mine, mine + MessageCipher::kKeyLength, true) &&
       receiver_.Init(theirs, theirs + MessageCipher::kKeyLength, false);
  // The raw material is wiped on every path.
  OPENSSL_cleanse(material, sizeof material);
  if (!ok) {
    InternalError::Record("Cannot derive the message keys");
    minor = CVS_MINOR_INTERNAL;
    state_ = State::kFailed;
    return GSS_S_FAILURE;
  }
  state_ = State::kEstablished;
  return GSS_S_COMPLETE;
}

uint32_t GssContext::FailHandshake(uint32_t& minor) {
  // The verify result is read before tls_ is freed, and the OpenSSL error queue is cleared so its
  // entries do not carry into later calls on this thread.
  long verdict = SSL_get_verify_result(tls_.get());
  ERR_clear_error();
  tls_.reset();
  input_ = output_ = nullptr;
  state_ = State::kFailed;
  // Expired or not-yet-valid certificates are reported apart from other verification failures; a
  // failure with verification passed is treated as a bad token.
  if (verdict == X509_V_ERR_CERT_HAS_EXPIRED || verdict == X509_V_ERR_CERT_NOT_YET_VALID) {
    minor = CVS_MINOR_PEER_EXPIRED;
    return GSS_S_DEFECTIVE_CREDENTIAL;
  }
  if (verdict != X509_V_OK) {
    minor = CVS_MINOR_PEER_NOT_TRUSTED;
    return GSS_S_DEFECTIVE_CREDENTIAL;
  }
  minor = CVS_MINOR_HANDSHAKE;
  return GSS_S_DEFECTIVE_TOKEN;
}

// Prefixes the pending TLS records with this side's header: with 500 bytes pending, out becomes
// kHeaderLength + 500 bytes, shrunk if BIO_read returns fewer. Nothing pending leaves out empty.
void GssContext::TakeOutput(std::vector<uint8_t>& out) {
  size_t pending = BIO_ctrl_pending(output_);
  if (pending == 0) return;
  TokenFormat::Header header;
  header.type = role_ == Role::kInitiator ? TokenFormat::kTypeInit : TokenFormat::kTypeAccept;
  header.flags = OwnFlags();
  std::memcpy(header.contextId, id_, sizeof id_);
  out.resize(TokenFormat::kHeaderLength + pending);
  TokenFormat::WriteHeader(header, out.data());
  int read = BIO_read(output_, out.data() + TokenFormat::kHeaderLength, static_cast<int>(pending));
  out.resize(TokenFormat::kHeaderLength + (read > 0 ? static_cast<size_t>(read) : 0));
}

uint32_t GssContext::CheckWrap(size_t length, uint32_t& minor) const {
  if (state_ != State::kEstablished) {
    minor = CVS_MINOR_NOT_ESTABLISHED;
    return GSS_S_NO_CONTEXT;
  }
  if (IsExpired()) {
    minor = CVS_MINOR_PEER_EXPIRED;
    return GSS_S_CONTEXT_EXPIRED;
  }
  // The bound keeps kWrapOverhead + length within kMaxTokenLength, and written as a subtraction it
  // cannot overflow for a huge length.
  if (length > TokenFormat::kMaxTokenLength - TokenFormat::kWrapOverhead) {
    minor = CVS_MINOR_TOO_LARGE;
    return GSS_S_FAILURE;
  }
  // Refusing at UINT64_MAX means the counter is never incremented past it, so no sequence number
  // wraps to 0 and repeats.
  if (nextSequence_ == UINT64_MAX) {
    minor = CVS_MINOR_SEQUENCE_EXHAUSTED;
    return GSS_S_CONTEXT_EXPIRED;
  }
  return GSS_S_COMPLETE;
}

// Token layout: header, sequence number, a body of length bytes, then the tag written right after
// the body.
uint32_t GssContext::SealToken(bool confidential, const uint8_t* message, size_t length, uint8_t* token,
                               int* confState, uint32_t& minor) {
  TokenFormat::Header header;
  header.type = TokenFormat::kTypeWrap;
  header.flags = OwnFlags() | (confidential ? TokenFormat::kConfidential : 0);
  std::memcpy(header.contextId, id_, sizeof id_);
  TokenFormat::WriteHeader(header, token);
  TokenFormat::WriteSequence(nextSequence_, token + TokenFormat::kHeaderLength);
  uint8_t* body = token + TokenFormat::kHeaderLength + TokenFormat::kSequenceLength;
  // Without confidentiality the body is the message itself, copied in first; memmove allows
  // overlap, and the copy is skipped when the message already sits at the body, as WrapInPlace
  // arranges.
  if (!confidential && length > 0 && body != message) std::memmove(body, message, length);
  // The header and sequence bytes are passed to Seal together with the message, and the sequence
  // only advances after a successful seal.
  if (!sender_.Seal(nextSequence_, token, TokenFormat::kHeaderLength + TokenFormat::kSequenceLength, message,
                    length, confidential, body, body + length)) {
    InternalError::Record("Cannot protect a message");
    minor = CVS_MINOR_INTERNAL;
    return GSS_S_FAILURE;
  }
  ++nextSequence_;
  if (confState != nullptr) *confState = confidential ? 1 : 0;
  return GSS_S_COMPLETE;
}

uint32_t GssContext::Wrap(bool confidential, const uint8_t* message, size_t length, gss_buffer_t out,
                          int* confState, uint32_t& minor) {
  std::lock_guard<std::mutex> hold(lock_);
  uint32_t major = CheckWrap(length, minor);
  if (major != GSS_S_COMPLETE) return major;
  size_t total = TokenFormat::kWrapOverhead + length;
  // The token goes to the caller through out on success and is freed here on failure.
  auto* token = static_cast<uint8_t*>(std::malloc(total));
  if (token == nullptr) {
    InternalError::Record("Out of memory for a wrapped message");
    minor = CVS_MINOR_INTERNAL;
    return GSS_S_FAILURE;
  }
  major = SealToken(confidential, message, length, token, confState, minor);
  if (major != GSS_S_COMPLETE) {
    std::free(token);
    return major;
  }
  out->value = token;
  out->length = total;
  return GSS_S_COMPLETE;
}

uint32_t GssContext::WrapInPlace(bool confidential, uint8_t* buffer, size_t messageOffset, size_t messageLength,
                                 int* confState, uint32_t& minor) {
  std::lock_guard<std::mutex> hold(lock_);
  uint32_t major = CheckWrap(messageLength, minor);
  if (major != GSS_S_COMPLETE) return major;
  // The caller must leave kHeaderLength + kSequenceLength bytes before messageOffset and room for
  // the tag after the message, since the token is built around the message where it lies.
  uint8_t* token = buffer + messageOffset - TokenFormat::kHeaderLength - TokenFormat::kSequenceLength;
  return SealToken(confidential, buffer + messageOffset, messageLength, token, confState, minor);
}

uint32_t GssContext::CheckWrapped(const uint8_t* token, size_t length, TokenFormat::Wrapped& wrapped,
                                  uint32_t& minor) {
  // A token that fails to parse but has a valid header of another type gets the token-type minor;
  // anything else counts as malformed.
  if (!TokenFormat::ParseWrapped(token, length, wrapped)) {
    TokenFormat::Header header;
    bool isHeader = TokenFormat::ParseHeader(token, length, header);
    minor = isHeader && header.type != TokenFormat::kTypeWrap ? CVS_MINOR_TOKEN_TYPE : CVS_MINOR_MALFORMED_TOKEN;
    return GSS_S_DEFECTIVE_TOKEN;
  }
  if (state_ != State::kEstablished) {
    minor = CVS_MINOR_NOT_ESTABLISHED;
    return GSS_S_NO_CONTEXT;
  }
  if (CRYPTO_memcmp(wrapped.header.contextId, id_, sizeof id_) != 0) {
    minor = CVS_MINOR_UNKNOWN_CONTEXT;
    return GSS_S_NO_CONTEXT;
  }
  // Refuses a token carrying this side's own direction bit, such as one of its own wraps sent
  // back.
  if ((wrapped.header.flags & TokenFormat::kFromInitiator) == OwnFlags()) {
    minor = CVS_MINOR_TOKEN_TYPE;
    return GSS_S_DEFECTIVE_TOKEN;
  }
  if (IsExpired()) {
    minor = CVS_MINOR_PEER_EXPIRED;
    return GSS_S_CONTEXT_EXPIRED;
  }
  // The window is only consulted here; OpenWrapped records the sequence after the token
  // authenticates, so a forged token cannot move the window.
  switch (window_.Check(wrapped.sequence)) {
    case ReplayWindow::Verdict::kNew:
      return GSS_S_COMPLETE;
    case ReplayWindow::Verdict::kReplayed:
      minor = CVS_MINOR_REPLAYED_TOKEN;
      return GSS_S_FAILURE | GSS_S_DUPLICATE_TOKEN;
    case ReplayWindow::Verdict::kTooOld:
      minor = CVS_MINOR_OLD_TOKEN;
      return GSS_S_FAILURE | GSS_S_OLD_TOKEN;
  }
  // Reached only if Check returns a value outside the three verdicts.
  return GSS_S_FAILURE;
}

uint32_t GssContext::OpenWrapped(const uint8_t* token, const TokenFormat::Wrapped& wrapped, uint8_t* plain,
                                 int* confState, gss_qop_t* qopState, uint32_t& minor) {
  bool confidential = (wrapped.header.flags & TokenFormat::kConfidential) != 0;
  // The header and sequence bytes are passed with the message, mirroring SealToken.
  if (!receiver_.Open(wrapped.sequence, token, TokenFormat::kHeaderLength + TokenFormat::kSequenceLength,
                      wrapped.message, wrapped.messageLength, confidential, plain, wrapped.tag)) {
    // Whatever was decrypted is not authenticated: it must not be read.
    if (plain != nullptr) OPENSSL_cleanse(plain, wrapped.messageLength);
    ERR_clear_error();
    minor = CVS_MINOR_INTEGRITY;
    return GSS_S_BAD_SIG;
  }
  // Without confidentiality the message bytes are already the plain text; they are copied out
  // unless opening in place.
  if (!confidential && wrapped.messageLength > 0 && plain != wrapped.message)
    std::memcpy(plain, wrapped.message, wrapped.messageLength);
  window_.Accept(wrapped.sequence);
  if (confState != nullptr) *confState = confidential ? 1 : 0;
  if (qopState != nullptr) *qopState = CVS_QOP_INTEGRITY_APPLIED;
  return GSS_S_COMPLETE;
}

uint32_t GssContext::Unwrap(const uint8_t* token, size_t length, gss_buffer_t out, int* confState,
                            gss_qop_t* qopState, uint32_t& minor) {
  std::lock_guard<std::mutex> hold(lock_);
  TokenFormat::Wrapped wrapped;
  uint32_t major = CheckWrapped(token, length, wrapped, minor);
  if (major != GSS_S_COMPLETE) return major;
  // An empty message allocates nothing, so out gets a null value and length 0.
  uint8_t* plain = nullptr;
  if (wrapped.messageLength > 0) {
    plain = static_cast<uint8_t*>(std::malloc(wrapped.messageLength));
    if (plain == nullptr) {
      InternalError::Record("Out of memory for an unwrapped message");
      minor = CVS_MINOR_INTERNAL;
      return GSS_S_FAILURE;
    }
  }
  major = OpenWrapped(token, wrapped, plain, confState, qopState, minor);
  if (major != GSS_S_COMPLETE) {
    std::free(plain);
    return major;
  }
  out->value = plain;
  out->length = wrapped.messageLength;
  return GSS_S_COMPLETE;
}

uint32_t GssContext::UnwrapInPlace(uint8_t* token, size_t length, size_t& messageOffset, size_t& messageLength,
                                   int* confState, gss_qop_t* qopState, uint32_t& minor) {
  std::lock_guard<std::mutex> hold(lock_);
  TokenFormat::Wrapped wrapped;
  uint32_t major = CheckWrapped(token, length, wrapped, minor);
  if (major != GSS_S_COMPLETE) return major;
  // Decrypts over the token's own message bytes, so the caller's buffer changes, and on failure
  // that region is wiped by OpenWrapped; the returned offset is relative to token.
  auto* message = const_cast<uint8_t*>(wrapped.message);
  major = OpenWrapped(token, wrapped, message, confState, qopState, minor);
  if (major != GSS_S_COMPLETE) return major;
  messageOffset = static_cast<size_t>(wrapped.message - token);
  messageLength = wrapped.messageLength;
  return GSS_S_COMPLETE;
}

}  // namespace session
