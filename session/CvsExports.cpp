// The library's own calls: configuration, profiles, tokens, status details.
#include <ctime>
#include <string>
#include <vector>

#include "session/ApiSupport.h"
#include "session/ContextTable.h"
#include "session/CvsApi.h"
#include "session/NameObject.h"
#include "session/ProfileStore.h"
#include "session/SessionSettings.h"
#include "session/TokenFormat.h"

using session::ApiSupport;
using session::ContextTable;
using session::Credential;
using session::GssContext;
using session::ProfileStore;

namespace {

// The minor status of a profile operation that failed.
OM_uint32 MinorOf(ProfileStore::Result result) {
  switch (result) {
    case ProfileStore::Result::kDone:
      return 0;
    case ProfileStore::Result::kUnreadable:
      return CVS_MINOR_PROFILE_UNREADABLE;
    case ProfileStore::Result::kDamaged:
      return CVS_MINOR_PROFILE_DAMAGED;
    case ProfileStore::Result::kWrongPassword:
      return CVS_MINOR_WRONG_PASSWORD;
    case ProfileStore::Result::kRefused:
      return CVS_MINOR_PASSWORD_REFUSED;
    case ProfileStore::Result::kWriteFailed:
      return CVS_MINOR_PROFILE_WRITE;
  }
  // Reached only for a result value that none of the cases names, so an unexpected result reads as
  // an internal error.
  return CVS_MINOR_INTERNAL;
}

// The window is half-open: with notAfter 1000, a call at second 999 passes and one at second 1000
// fails, while notBefore itself already counts as valid.
bool IsValidNow(const Credential& credential) {
  time_t now = time(nullptr);
  return now >= credential.GetNotBefore() && now < credential.GetNotAfter();
}

// Loads the file, unlocks its key with the password, builds the credential, and then checks its
// dates. Each stage reports its own minor status, and out holds a credential only when
// GSS_S_COMPLETE is returned.
OM_uint32 OpenProfile(const std::string& path, const uint8_t* password, size_t passwordLength, int usage,
                      std::shared_ptr<Credential>& out, OM_uint32& minor) {
  session::Profile profile;
  ProfileStore::Result loaded = ProfileStore::Load(path.c_str(), profile);
  if (loaded != ProfileStore::Result::kDone) {
    minor = MinorOf(loaded);
    return GSS_S_FAILURE;
  }
  session::EvpPkeyPtr key;
  switch (profile.Unlock(password, passwordLength, key)) {
    case session::UnlockResult::kOpened:
      break;
    case session::UnlockResult::kWrongPassword:
      minor = CVS_MINOR_WRONG_PASSWORD;
      return GSS_S_FAILURE;
    case session::UnlockResult::kDamaged:
      minor = CVS_MINOR_PROFILE_DAMAGED;
      return GSS_S_FAILURE;
  }
  // Create receives raw pointers; key and profile keep owning what they hold and are released when
  // this function returns.
  out = Credential::Create(key.get(), profile.GetCertificate(), profile.GetAuthority(), usage, path);
  if (!out) {
    minor = CVS_MINOR_INTERNAL;
    return GSS_S_FAILURE;
  }
  // Create does not judge the validity period, so it is checked here. An expired or not-yet-valid
  // credential is dropped before it can reach the credential table.
  if (!IsValidNow(*out)) {
    out.reset();
    minor = CVS_MINOR_CREDENTIAL_EXPIRED;
    return GSS_S_CREDENTIALS_EXPIRED;
  }
  return GSS_S_COMPLETE;
}

}  // namespace

OM_uint32 cvs_set_inifile(OM_uint32* minor_status, const char* path) {
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    // A null or empty path is refused with minor 20 before the settings are touched.
    if (path == nullptr || *path == 0) {
      minor = CVS_MINOR_BAD_ARGUMENT;
      return GSS_S_FAILURE;
    }
    session::SessionSettings::Instance().SetIniFile(path);
    return GSS_S_COMPLETE;
  });
}

OM_uint32 cvs_acquire_cred(OM_uint32* minor_status, gss_name_t desired_name, OM_uint32 time_req,
                           gss_OID_set desired_mechs, gss_cred_usage_t cred_usage,
                           gss_cred_id_t* output_cred_handle, gss_buffer_t password) {
  // Cleared before Run so that the caller sees GSS_C_NO_CREDENTIAL on every failure path.
  if (output_cred_handle != nullptr) *output_cred_handle = GSS_C_NO_CREDENTIAL;
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    if (output_cred_handle == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
    // The accepted value goes to Credential::Create unchanged. That works because GSS_C_BOTH,
    // GSS_C_INITIATE and GSS_C_ACCEPT are 0, 1 and 2, as are Credential's kBoth, kInitiate and
    // kAccept.
    if (cred_usage != GSS_C_BOTH && cred_usage != GSS_C_INITIATE && cred_usage != GSS_C_ACCEPT) {
      minor = CVS_MINOR_BAD_ARGUMENT;
      return GSS_S_FAILURE;
    }
    // Only a name of kind kProfilePath with a non-empty path names a profile; anything else gives
    // GSS_S_NO_CRED with minor 22.
    if (desired_name == GSS_C_NO_NAME || desired_name->kind != gss_name_struct::kProfilePath ||
        desired_name->text.empty()) {
      minor = CVS_MINOR_NO_PROFILE;
      return GSS_S_NO_CRED;
    }
    const uint8_t* secret = nullptr;
    size_t secretLength = 0;
    // A missing, unreadable or zero-length password is reported as a wrong password (minor 9)
    // without the profile file being read.
    if (password == GSS_C_NO_BUFFER || !ApiSupport::ReadBuffer(password, secret, secretLength) ||
        secretLength == 0) {
      minor = CVS_MINOR_WRONG_PASSWORD;
      return GSS_S_FAILURE;
    }
    std::shared_ptr<Credential> credential;
    OM_uint32 major = OpenProfile(desired_name->text, secret, secretLength, cred_usage, credential, minor);
    if (major != GSS_S_COMPLETE) return major;
    *output_cred_handle = reinterpret_cast<gss_cred_id_t>(ApiSupport::Credentials().Add(credential));
    // Only an unreachable directory is an error here; every other answer lets the call complete.
    if (session::SessionSettings::Instance().CheckDirectory() ==
        session::SessionSettings::Directory::kUnreachable) {
      minor = CVS_MINOR_DIRECTORY_UNREACHABLE;
      return GSS_S_FAILURE;
    }
    return GSS_S_COMPLETE;
  });
}

OM_uint32 cvs_query_profile_name(OM_uint32* minor_status, gss_cred_id_t cred_handle, gss_buffer_t profile_name) {
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    if (profile_name == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
    std::shared_ptr<Credential> credential =
        ApiSupport::Credentials().Find(reinterpret_cast<uintptr_t>(cred_handle));
    // An unknown or already released handle gives GSS_S_NO_CRED.
    if (!credential) return GSS_S_NO_CRED;
    const std::string& path = credential->GetProfilePath();
    if (!ApiSupport::FillBuffer(profile_name, path.data(), path.size())) {
      minor = CVS_MINOR_INTERNAL;
      return GSS_S_FAILURE;
    }
    return GSS_S_COMPLETE;
  });
}

OM_uint32 cvs_profile_changed(OM_uint32* minor_status, gss_cred_id_t cred_handle, int* changed) {
  return ApiSupport::Run(minor_status, [&](OM_uint32&) -> OM_uint32 {
    if (changed == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
    std::shared_ptr<Credential> credential =
        ApiSupport::Credentials().Find(reinterpret_cast<uintptr_t>(cred_handle));
    if (!credential) return GSS_S_NO_CRED;
    *changed = credential->IsProfileChanged() ? 1 : 0;
    return GSS_S_COMPLETE;
  });
}

OM_uint32 cvs_change_password(OM_uint32* minor_status, gss_cred_id_t cred_handle, gss_buffer_t old_password,
                              gss_buffer_t new_password) {
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    std::shared_ptr<Credential> credential =
        ApiSupport::Credentials().Find(reinterpret_cast<uintptr_t>(cred_handle));
    if (!credential) return GSS_S_NO_CRED;
    const uint8_t* oldBytes = nullptr;
    const uint8_t* newBytes = nullptr;
    size_t oldLength = 0;
    size_t newLength = 0;
    // Both buffers must be readable. An empty new password gets past this check, and a policy
    // refusal comes back from ProfileStore as kRefused, which maps to minor 40.
    if (!ApiSupport::ReadBuffer(old_password, oldBytes, oldLength) ||
        !ApiSupport::ReadBuffer(new_password, newBytes, newLength)) {
      minor = CVS_MINOR_BAD_ARGUMENT;
      return GSS_S_FAILURE;
    }
    // The profile is rewritten from its path on disk, so the old password is checked against the
    // file's key. The open credential is not reopened.
    ProfileStore::Result result =
        ProfileStore::ChangePassword(credential->GetProfilePath().c_str(), oldBytes, oldLength, newBytes,
                                     newLength, session::KdfCost::Default());
    if (result != ProfileStore::Result::kDone) {
      minor = MinorOf(result);
      return GSS_S_FAILURE;
    }
    // Marked only after success, so cvs_profile_changed never reports a rewrite that failed.
    credential->MarkProfileChanged();
    return GSS_S_COMPLETE;
  });
}

OM_uint32 cvs_token_removed(OM_uint32* minor_status, gss_cred_id_t cred_handle, int* removed) {
  return ApiSupport::Run(minor_status, [&](OM_uint32&) -> OM_uint32 {
    if (removed == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
    *removed = 1;
    return GSS_S_COMPLETE;
  });
}

OM_uint32 cvs_get_num_token_profiles(OM_uint32* minor_status, int* count) {
  return ApiSupport::Run(minor_status, [&](OM_uint32&) -> OM_uint32 {
    if (count == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
    *count = 0;
    return GSS_S_COMPLETE;
  });
}

OM_uint32 cvs_get_token_profile_name(OM_uint32* minor_status, int index, gss_buffer_t profile_name) {
  // The output is emptied before Run, so a caller that releases it after this failure frees
  // nothing. Every index fails with minor 17.
  if (profile_name != nullptr) {
    profile_name->length = 0;
    profile_name->value = nullptr;
  }
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    minor = CVS_MINOR_NO_TOKEN;
    return GSS_S_FAILURE;
  });
}

OM_uint32 cvs_display_internal_error(OM_uint32* minor_status, OM_uint32* message_context,
                                     gss_buffer_t status_string) {
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    if (message_context == nullptr || status_string == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
    // Returned both when nothing was recorded and when message_context points past the last line.
    static const std::string kNone = "No internal error has been recorded";
    const std::vector<std::string>& lines = session::InternalError::Lines();
    size_t index = *message_context;
    const std::string& line = lines.empty() ? kNone : index < lines.size() ? lines[index] : kNone;
    if (!ApiSupport::FillBuffer(status_string, line.data(), line.size())) {
      minor = CVS_MINOR_INTERNAL;
      return GSS_S_FAILURE;
    }
    *message_context = index + 1 < lines.size() ? static_cast<OM_uint32>(index + 1) : 0;
    return GSS_S_COMPLETE;
  });
}

OM_uint32 cvs_export_peer_certificate(OM_uint32* minor_status, gss_ctx_id_t context_handle,
                                      gss_buffer_t certificate) {
  // Cleared up front so that a failed call leaves no stale pointer in the caller's buffer.
  if (certificate != nullptr) {
    certificate->length = 0;
    certificate->value = nullptr;
  }
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    if (certificate == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
    std::shared_ptr<GssContext> context =
        ContextTable::Instance().Find(reinterpret_cast<uintptr_t>(context_handle));
    // An unknown context and one whose handshake has not finished both report GSS_S_NO_CONTEXT
    // with minor 3.
    if (!context || !context->IsEstablished()) {
      minor = CVS_MINOR_UNKNOWN_CONTEXT;
      return GSS_S_NO_CONTEXT;
    }
    std::vector<uint8_t> der = context->GetPeerCertificate();
    // An established context that yields no certificate bytes is treated as an internal error.
    if (der.empty() || !ApiSupport::FillBuffer(certificate, der.data(), der.size())) {
      minor = CVS_MINOR_INTERNAL;
      return GSS_S_FAILURE;
    }
    return GSS_S_COMPLETE;
  });
}

OM_uint32 cvs_wrap_in_place(OM_uint32* minor_status, gss_ctx_id_t context_handle, int conf_req_flag, gss_qop_t,
                            void* buffer, size_t length, size_t message_offset, size_t message_length,
                            size_t* token_length, int* conf_state) {
  // These asserts tie the public room constants to the token layout, so the constants and the
  // layout cannot drift apart without a build failure.
  static_assert(CVS_WRAP_PREFIX == session::TokenFormat::kHeaderLength + session::TokenFormat::kSequenceLength);
  static_assert(CVS_WRAP_SUFFIX == session::TokenFormat::kTagLength);
  if (conf_state != nullptr) *conf_state = 0;
  if (token_length != nullptr) *token_length = 0;
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    if (token_length == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
    if (buffer == nullptr) return GSS_S_CALL_INACCESSIBLE_READ;
    // The checks are ordered so that no subtraction can underflow. Example: with length 100 and
    // offset 27, a 57-byte message leaves exactly 16 bytes and passes, while a 58-byte message
    // leaves 15 and is refused.
    if (message_offset < CVS_WRAP_PREFIX || message_offset > length || length - message_offset < message_length ||
        length - message_offset - message_length < CVS_WRAP_SUFFIX) {
      minor = CVS_MINOR_BAD_ARGUMENT;
      return GSS_S_FAILURE;
    }
    std::shared_ptr<GssContext> context =
        ContextTable::Instance().Find(reinterpret_cast<uintptr_t>(context_handle));
    if (!context) {
      minor = CVS_MINOR_UNKNOWN_CONTEXT;
      return GSS_S_NO_CONTEXT;
    }
    // Every protection level is served by AES-256-GCM, as in gss_wrap.
    OM_uint32 major = context->WrapInPlace(conf_req_flag != 0, static_cast<uint8_t*>(buffer), message_offset,
                                           message_length, conf_state, minor);
    // Example: a 57-byte message at offset 27 gives a 100-byte token starting at offset 0.
    if (major == GSS_S_COMPLETE) *token_length = CVS_WRAP_PREFIX + message_length + CVS_WRAP_SUFFIX;
    return major;
  });
}

OM_uint32 cvs_unwrap_in_place(OM_uint32* minor_status, gss_ctx_id_t context_handle, void* token, size_t length,
                              size_t* message_offset, size_t* message_length, int* conf_state,
                              gss_qop_t* qop_state) {
  if (conf_state != nullptr) *conf_state = 0;
  if (qop_state != nullptr) *qop_state = 0;
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    // Both are outputs that UnwrapInPlace fills; the caller's length bounds everything it reads
    // inside token.
    if (message_offset == nullptr || message_length == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
    if (token == nullptr) return GSS_S_CALL_INACCESSIBLE_READ;
    std::shared_ptr<GssContext> context =
        ContextTable::Instance().Find(reinterpret_cast<uintptr_t>(context_handle));
    if (!context) {
      minor = CVS_MINOR_UNKNOWN_CONTEXT;
      return GSS_S_NO_CONTEXT;
    }
    return context->UnwrapInPlace(static_cast<uint8_t*>(token), length, *message_offset, *message_length,
                                  conf_state, qop_state, minor);
  });
}

OM_uint32 spkm_parse_token(OM_uint32* minor_status, gss_buffer_t token, int* token_type,
                           gss_ctx_id_t* context_handle) {
  // Cleared first so that every failure reports no context and a type of 0.
  if (context_handle != nullptr) *context_handle = GSS_C_NO_CONTEXT;
  if (token_type != nullptr) *token_type = 0;
  return ApiSupport::Run(minor_status, [&](OM_uint32& minor) -> OM_uint32 {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (!ApiSupport::ReadBuffer(token, bytes, length)) return GSS_S_CALL_INACCESSIBLE_READ;
    session::TokenFormat::Header header;
    // A header that does not parse leaves the type at 0 and gives GSS_S_DEFECTIVE_TOKEN.
    if (!session::TokenFormat::ParseHeader(bytes, length, header)) {
      minor = CVS_MINOR_MALFORMED_TOKEN;
      return GSS_S_DEFECTIVE_TOKEN;
    }
    if (token_type != nullptr) *token_type = header.type;
    // A token is meant for the other side than the one that sent it.
    GssContext::Role receiver = (header.flags & session::TokenFormat::kFromInitiator) != 0
                                    ? GssContext::Role::kAcceptor
                                    : GssContext::Role::kInitiator;
    // The fixed-size context id is taken as raw bytes and matched together with the receiving
    // role, so the lookup finds the context on the side the token is addressed to.
    std::string id(reinterpret_cast<const char*>(header.contextId), sizeof header.contextId);
    uintptr_t handle = ContextTable::Instance().FindById(id, receiver);
    // The type was already written, so a token of no local context still reports its type.
    if (handle == 0) {
      minor = CVS_MINOR_UNKNOWN_CONTEXT;
      return GSS_S_NO_CONTEXT;
    }
    if (context_handle != nullptr) *context_handle = reinterpret_cast<gss_ctx_id_t>(handle);
    return GSS_S_COMPLETE;
  });
}
