/*
 * Signs the server on with its profile and password and holds the resulting accepting GSS
 * credential, the name it carries and the profile's authority certificate. SignOnWithPasswordFile
 * reads the password, SignOn refuses non-server profiles through ReadServerProfile, acquires the
 * credential and then fills the name through ReadName. GssStatusText turns status codes into text
 * for these errors, and PeerCertificate decodes the certificate a peer presented over an
 * established context.
 */
#include "server/proxy/ServerCredential.h"

#include <fstream>

#include <openssl/crypto.h>

#include "server/proxy/GssBuffer.h"
#include "server/proxy/ServerLog.h"
#include "session/CvsApi.h"
#include "session/Profile.h"
#include "session/ProfileStore.h"

namespace vserver {

namespace {

// Only the first 4096 bytes of the password file are read.
constexpr size_t kMaxPasswordFile = 4096;

std::string StatusLines(OM_uint32 value, int type) {
  std::string text;
  OM_uint32 context = 0;
  // gss_display_status may need several calls, linked through context, and returns to 0 after the
  // last message. The guard caps this at 16 messages.
  for (int guard = 0; guard < 16; ++guard) {
    OM_uint32 minor = 0;
    GssBuffer line;
    if (gss_display_status(&minor, value, type, GSS_C_NO_OID, &context, line.Out()) != 0) break;
    if (!text.empty() && line.Size() != 0) text += "; ";
    text.append(line.View());
    if (context == 0) break;
  }
  return text;
}

}  // namespace

std::string GssStatusText(OM_uint32 major, OM_uint32 minor) {
  std::string text = StatusLines(major, GSS_C_GSS_CODE);
  if (minor != 0) {
    std::string detail = StatusLines(minor, GSS_C_MECH_CODE);
    if (!detail.empty()) text += (text.empty() ? "" : ": ") + detail;
  }
  // Fallback when neither code yields any text, so the error is never blank.
  if (text.empty()) text = "security failure (major " + std::to_string(major) + ")";
  return text;
}

session::X509Ptr PeerCertificate(gss_ctx_id_t context) {
  OM_uint32 minor = 0;
  GssBuffer der;
  if (cvs_export_peer_certificate(&minor, context, der.Out()) != GSS_S_COMPLETE) return nullptr;
  const unsigned char* cursor = der.Data();
  // d2i_X509 advances cursor over the DER bytes and yields null when they do not decode.
  return session::X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.Size())));
}

ServerCredential::~ServerCredential() {
  OM_uint32 minor = 0;
  if (credential_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credential_);
}

bool ServerCredential::ReadServerProfile(const std::string& profilePath, std::string& error) {
  session::Profile profile;
  // A file that is no profile at all is left to cvs_acquire_cred to report.
  if (session::ProfileStore::Load(profilePath.c_str(), profile) != session::ProfileStore::Result::kDone)
    return true;
  if (!profile.IsServer()) {
    error = profilePath +
            " is not a server profile (a user's profile cannot serve browsers; make one with "
            "velgrade-admin issue --server)";
    return false;
  }
  // The extra reference lets authority_ own the certificate after the local profile is destroyed.
  // On a failed up_ref, authority_ stays empty.
  if (profile.GetAuthority() != nullptr && X509_up_ref(profile.GetAuthority()) == 1)
    authority_.reset(profile.GetAuthority());
  return true;
}

session::X509Ptr ServerCredential::CopyAuthority() const {
  // Takes a new reference so the caller's pointer and authority_ each release their own. With no
  // authority, this returns a null pointer.
  if (authority_) X509_up_ref(authority_.get());
  return session::X509Ptr(authority_.get());
}

bool ServerCredential::SignOn(const std::string& profilePath, const std::string& password, std::string& error) {
  if (!ReadServerProfile(profilePath, error)) return false;
  OM_uint32 minor = 0;
  gss_buffer_desc pathBuffer{profilePath.size(), const_cast<char*>(profilePath.data())};
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &pathBuffer, GSS_SPKM_NT_USER_NAME, &name);
  if (major != 0) {
    error = profilePath + ": " + GssStatusText(major, minor);
    return false;
  }
  gss_buffer_desc passwordBuffer{password.size(), const_cast<char*>(password.data())};
  major = cvs_acquire_cred(&minor, name, 0, GSS_C_NO_OID_SET, GSS_C_ACCEPT, &credential_, &passwordBuffer);
  OM_uint32 ignored = 0;
  gss_release_name(&ignored, &name);
  // Failure is tolerated only when a credential was still produced and the minor code is
  // CVS_MINOR_DIRECTORY_UNREACHABLE. It is logged, and sign-on continues.
  if (GSS_ERROR(major) && credential_ != GSS_C_NO_CREDENTIAL && minor == CVS_MINOR_DIRECTORY_UNREACHABLE) {
    // The profile opened; only the organisation's directory is out of reach.
    ServerLog::Write("Warning: %s", GssStatusText(major, minor).c_str());
    major = 0;
  }
  if (GSS_ERROR(major)) {
    error = "cannot sign on with the profile " + profilePath + ": " + GssStatusText(major, minor);
    // Releases any half-acquired credential so a failed SignOn leaves credential_ empty.
    if (credential_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&ignored, &credential_);
    return false;
  }
  return ReadName(error);
}

bool ServerCredential::SignOnWithPasswordFile(const std::string& profilePath, const std::string& passwordFile,
                                              std::string& error) {
  std::ifstream in(passwordFile, std::ios::binary);
  if (!in) {
    error = passwordFile + ": cannot read the password file";
    return false;
  }
  std::string password(kMaxPasswordFile, '\0');
  in.read(password.data(), static_cast<std::streamsize>(password.size()));
  password.resize(static_cast<size_t>(in.gcount()));
  // The password ends at the first CR or LF, so "secret\r\n" gives "secret". The tail is wiped
  // before the resize drops it.
  size_t end = password.find_first_of("\r\n");
  if (end != std::string::npos) {
    OPENSSL_cleanse(password.data() + end, password.size() - end);
    password.resize(end);
  }
  bool ok = !password.empty();
  if (!ok) error = passwordFile + ": the password file's first line is empty";
  if (ok) ok = SignOn(profilePath, password, error);
  // Wipes the copy on both the success and the failure path.
  OPENSSL_cleanse(password.data(), password.size());
  return ok;
}

bool ServerCredential::ReadName(std::string& error) {
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss_inquire_cred(&minor, credential_, &name, nullptr, nullptr, nullptr);
  if (major == 0) {
    GssBuffer text;
    major = gss_display_name(&minor, name, text.Out(), nullptr);
    if (major == 0) name_.assign(text.View());
    OM_uint32 ignored = 0;
    gss_release_name(&ignored, &name);
  }
  // An empty display name is treated as a failure, even when the GSS calls succeeded.
  if (major != 0 || name_.empty()) {
    error = "cannot read the server's name from its credential: " + GssStatusText(major, minor);
    return false;
  }
  return true;
}

}  // namespace vserver
