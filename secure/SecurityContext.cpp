/*
 * Holds one client GSS-API security context with a peer and uses it to establish the context, wrap
 * and unwrap. Init runs one round of context setup per call. On the first round that yields a
 * handle, it stores the handle and registers the object in SecurityContextTable through
 * shared_from_this, so objects must be owned by a shared_ptr, as Create makes them. Wrap and
 * Unwrap handle whole secure messages; WrapRecord, UnwrapRecord and UnwrapRecordInPlace handle
 * single records of the sealed streams. DeleteGssContext releases the handle once under lock_, and
 * Init refuses to run afterwards.
 */
#include "secure/SecurityContext.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "common/Base64.h"
#include "common/MessageIds.h"
#include "common/SecureMessage.h"
#include "engine/Velgrade.h"
#include "secure/LibraryBuffer.h"
#include "secure/SecurityContextTable.h"
#include "session/CvsApi.h"
#include "session/GssApi.h"

using common::Base64Encode;
using common::kMsgNoMemoryForOutputToken;
using common::kMsgTargetNameMissing;
using common::kMsgTokenLacksProtection;
using common::SecureMessage;
using engine::kLogContexts;
using engine::kLogTokens;
using engine::Velgrade;
using platform::CriticalSectionLock;

namespace secure {

namespace {

// Asks for mutual authentication and replay detection.
constexpr OM_uint32 kRequestedFlags = GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG;

// Shows the opaque handle as an integer for the 0x%lX log format.
unsigned long HandleNumber(gss_ctx_id_t handle) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle));
}

// An imported name; released when it goes out of scope.
class ImportedName {
 public:
  ImportedName() = default;
  // Releases the name only if an import filled it; with copying deleted, it is released once.
  ~ImportedName() {
    if (name_ == GSS_C_NO_NAME) return;
    OM_uint32 minor = 0;
    gss_release_name(&minor, &name_);
  }
  ImportedName(const ImportedName&) = delete;
  ImportedName& operator=(const ImportedName&) = delete;

  gss_name_t* Out() { return &name_; }
  gss_name_t Get() const { return name_; }

 private:
  gss_name_t name_ = GSS_C_NO_NAME;
};

// The buffer only borrows the bytes, which must outlive the library call.
gss_buffer_desc InputOf(const void* bytes, size_t length) {
  gss_buffer_desc input;
  input.length = length;
  input.value = const_cast<void*>(bytes);
  return input;
}

// Logs only when an engine is registered with the table.
void LogContext(DWORD category, const char* format, const GString& peer, gss_ctx_id_t handle) {
  Velgrade* engine = SecurityContextTable::GetEngine();
  if (engine != nullptr) engine->Log(category, format, peer.Text(), HandleNumber(handle));
}

}  // namespace

SecurityContext::SecurityContext(const GString& peerName, const GString& command)
    : lastUsed_(time(nullptr)),
      peerName_(peerName),
      peerNameBase64_(Base64Encode(peerName.Text(), peerName.Size())),
      command_(command) {
  Velgrade* engine = SecurityContextTable::GetEngine();
  if (engine == nullptr) return;
  // The last two characters of the command are left out of the log; a command shorter than two
  // characters logs as empty.
  int shown = command_.GetLength() >= 2 ? command_.GetLength() - 2 : 0;
  engine->Log(kLogContexts, "Created new client security context for peer <%s> with HTTP command <%.*s>\n",
              peerName_.Text(), shown, command_.Text());
}

std::shared_ptr<SecurityContext> SecurityContext::Create(const GString& peerName, const GString& command) {
  // With nothrow, an allocation failure gives nullptr instead of an exception.
  std::unique_ptr<SecurityContext> made(new (std::nothrow) SecurityContext(peerName, command));
  if (made == nullptr) return nullptr;
  return std::shared_ptr<SecurityContext>(std::move(made));
}

// false: at destruction no transaction can still be holding the context.
SecurityContext::~SecurityContext() { DeleteGssContext(false); }

void SecurityContext::DeleteGssContext(bool inUse) {
  // lock_ and gssDeleted_ make the release happen once, whether sign-off or the destructor comes
  // first.
  CriticalSectionLock guard(lock_);
  if (gssDeleted_) return;
  gssDeleted_ = true;
  if (inUse) {
    LogContext(kLogContexts,
               "Internal error - deleting in-use security context for peer <%s> with GSS context 0x%lX\n",
               peerName_, gssContext_);
  }
  if (gssContext_ != GSS_C_NO_CONTEXT) {
    LogContext(kLogContexts, "Deleting security context for peer <%s> with GSS context 0x%lX\n", peerName_,
               gssContext_);
    OM_uint32 minor = 0;
    OM_uint32 major = gss_delete_sec_context(&minor, &gssContext_, GSS_C_NO_BUFFER);
    Velgrade* engine = SecurityContextTable::GetEngine();
    if (major != GSS_S_COMPLETE && engine != nullptr) {
      engine->Log(kLogContexts, "Error deleting context: major=0x%lX, minor=0x%lX.\n",
                  static_cast<unsigned long>(major), static_cast<unsigned long>(minor));
    }
    gssContext_ = GSS_C_NO_CONTEXT;
  } else {
    Velgrade* engine = SecurityContextTable::GetEngine();
    if (engine != nullptr) {
      engine->Log(kLogContexts, "Deleting security context for peer <%s> with no GSS context.\n",
                  peerName_.Text());
    }
  }
}

bool SecurityContext::Init(const BinData& inToken, BinData& outToken, GString& errorText) {
  lastUsed_ = time(nullptr);
  // Emptied first so a failed round leaves nothing to send.
  outToken.SetLength(0);
  if (gssDeleted_) {  // dropped at sign-off while a transaction held it
    errorText = Velgrade::GetGssStatusText(GSS_S_NO_CONTEXT, 0);
    return false;
  }
  if (peerName_.IsEmpty()) {
    errorText = Velgrade::LoadMessage(kMsgTargetNameMissing);
    return false;
  }
  OM_uint32 minor = 0;
  gss_buffer_desc nameBuffer = InputOf(peerName_.Text(), peerName_.Size());
  ImportedName target;
  // The peer is named by an LDAP distinguished name.
  OM_uint32 major = gss_import_name(&minor, &nameBuffer, gss_nt_ldap_dn, target.Out());
  if (major != GSS_S_COMPLETE) {
    errorText = Velgrade::GetGssStatusText(major, minor);
    return false;
  }
  Velgrade* engine = SecurityContextTable::GetEngine();
  // Without an engine, the library's default credential is used.
  gss_cred_id_t credential = engine != nullptr ? engine->TouchCredential() : GSS_C_NO_CREDENTIAL;
  // The library works on a copy, so gssContext_ is set only by the block below.
  gss_ctx_id_t handle = gssContext_;
  gss_buffer_desc input = InputOf(inToken.GetData(), inToken.GetLength());
  LibraryBuffer output;
  OM_uint32 returnedFlags = 0;
  // The first round passes no input token; later rounds pass the peer's reply.
  major = gss_init_sec_context(&minor, credential, &handle, target.Get(), gss_mech_spkm1, kRequestedFlags, 0,
                               GSS_C_NO_CHANNEL_BINDINGS, inToken.IsEmpty() ? GSS_C_NO_BUFFER : &input, nullptr,
                               output.Get(), &returnedFlags, nullptr);
  // The handle is kept and registered on the first round that creates it, even if that round
  // failed, so it is deleted later.
  if (gssContext_ == GSS_C_NO_CONTEXT) {
    if (handle != GSS_C_NO_CONTEXT) {
      gssContext_ = handle;
      SecurityContextTable::AddContext(shared_from_this());
    }
  }
  // The output is copied before the status is judged, so a token produced alongside an error still
  // reaches outToken.
  if (output.Length() != 0 && outToken.Assign(output.Bytes(), output.Length()) != 0) {
    errorText = Velgrade::LoadMessage(kMsgNoMemoryForOutputToken);
    return false;
  }
  // GSS_S_CONTINUE_NEEDED also returns true; the caller must run another round with the peer's
  // reply.
  if (major == GSS_S_COMPLETE) established_ = true;
  if (major == GSS_S_COMPLETE || major == GSS_S_CONTINUE_NEEDED) return true;
  errorText = Velgrade::GetGssStatusText(major, minor);
  return false;
}

bool SecurityContext::Wrap(const GString& part1, const GString& part2, const BinData& body, int confReq,
                           uint32_t qop, BinData& outToken, GString& errorText) {
  lastUsed_ = time(nullptr);
  BinData message;
  if (!SecureMessage::Build(part1, part2, body, message)) {
    errorText = Velgrade::LoadMessage(kMsgNoMemoryForOutputToken);
    return false;
  }
  outToken.SetLength(0);
  OM_uint32 minor = 0;
  int confState = 0;
  gss_buffer_desc input = InputOf(message.GetData(), message.GetLength());
  LibraryBuffer output;
  OM_uint32 major = gss_wrap(&minor, gssContext_, confReq, qop, &input, &confState, output.Get());
  // The plaintext is wiped as soon as it has been wrapped, whatever the result.
  message.Clear();
  if (major != GSS_S_COMPLETE) {
    errorText = Velgrade::GetGssStatusText(major, minor);
    return false;
  }
  if (output.Length() != 0 && outToken.Assign(output.Bytes(), output.Length()) != 0) {
    errorText = Velgrade::LoadMessage(kMsgNoMemoryForOutputToken);
    return false;
  }
  Velgrade* engine = SecurityContextTable::GetEngine();
  // A mismatch with the requested encryption is only logged here, whereas WrapRecord refuses it.
  if ((confState == 0) != (confReq == 0) && engine != nullptr) {
    engine->Log(kLogTokens, "Warning: gss_wrap() encryption state not what was requested.\n");
  }
  return true;
}

bool SecurityContext::WrapRecord(const uint8_t* plain, size_t length, uint32_t qop, LibraryBuffer& token,
                                 GString& errorText) {
  lastUsed_ = time(nullptr);
  // Any earlier token held by this buffer is released first.
  token.Release();
  OM_uint32 minor = 0;
  int confState = 0;
  gss_buffer_desc input = InputOf(plain, length);
  // Records always ask for confidentiality, and an unencrypted result is refused below.
  OM_uint32 major = gss_wrap(&minor, gssContext_, 1, qop, &input, &confState, token.Get());
  if (major != GSS_S_COMPLETE) {
    errorText = Velgrade::GetGssStatusText(major, minor);
    return false;
  }
  if (confState == 0) {
    errorText = Velgrade::LoadMessage(kMsgTokenLacksProtection);
    return false;
  }
  return true;
}

bool SecurityContext::UnwrapRecord(const uint8_t* token, size_t length, LibraryBuffer& output, int& confState,
                                   uint32_t& qop, GString& errorText) {
  lastUsed_ = time(nullptr);
  OM_uint32 minor = 0;
  gss_qop_t qopState = 0;
  gss_buffer_desc input = InputOf(token, length);
  OM_uint32 major = gss_unwrap(&minor, gssContext_, &input, output.Get(), &confState, &qopState);
  // qop is reported even when unwrapping fails.
  qop = qopState;
  if (major == GSS_S_COMPLETE) return true;
  errorText = Velgrade::GetGssStatusText(major, minor);
  return false;
}

bool SecurityContext::UnwrapRecordInPlace(uint8_t* token, size_t length, const uint8_t*& plain,
                                          size_t& plainLength, int& confState, uint32_t& qop,
                                          GString& errorText) {
  lastUsed_ = time(nullptr);
  OM_uint32 minor = 0;
  gss_qop_t qopState = 0;
  size_t offset = 0;
  plainLength = 0;
  OM_uint32 major =
      cvs_unwrap_in_place(&minor, gssContext_, token, length, &offset, &plainLength, &confState, &qopState);
  qop = qopState;
  if (major != GSS_S_COMPLETE) {
    errorText = Velgrade::GetGssStatusText(major, minor);
    return false;
  }
  // The plaintext lies inside the caller's token bytes and stays valid only as long as they do.
  plain = token + offset;
  return true;
}

bool SecurityContext::Unwrap(const BinData& token, GString& part1, GString& part2, BinData& body, int& confState,
                             uint32_t& qop, GString& errorText) {
  LibraryBuffer output;
  // confState and qop are passed back for the caller to check; Unwrap itself does not judge them.
  if (!UnwrapRecord(token.GetData(), token.GetLength(), output, confState, qop, errorText)) return false;
  SecureMessage::Result result = SecureMessage::Parse(output.Bytes(), output.Length(), part1, part2, body);
  if (result != SecureMessage::Result::kOk) {
    errorText = Velgrade::LoadMessage(SecureMessage::MessageId(result));
    return false;
  }
  return true;
}

}  // namespace secure
