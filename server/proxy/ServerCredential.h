#pragma once

#include <string>

#include "session/GssApi.h"
#include "session/OpenSslTypes.h"

namespace vserver {

// The server's signed-on identity: an accepting credential opened from its
// profile, and the distinguished name it carries. Releases the credential
// when destroyed.
class ServerCredential {
 public:
  ServerCredential() = default;
  ~ServerCredential();
  ServerCredential(const ServerCredential&) = delete;
  ServerCredential& operator=(const ServerCredential&) = delete;

  // Opens profilePath with the password; the caller wipes the password.
  // False with error filled when the profile cannot be opened or is not a
  // server's profile.
  bool SignOn(const std::string& profilePath, const std::string& password, std::string& error);
  // Reads the password from the first line of a file and signs on with it.
  bool SignOnWithPasswordFile(const std::string& profilePath, const std::string& passwordFile,
                              std::string& error);

  gss_cred_id_t Get() const { return credential_; }
  const std::string& GetName() const { return name_; }
  // The authority certificate of the profile (after SignOn); a copy.
  session::X509Ptr CopyAuthority() const;

 private:
  bool ReadName(std::string& error);
  bool ReadServerProfile(const std::string& profilePath, std::string& error);

  gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
  std::string name_;
  session::X509Ptr authority_;
};

// The readable text of a major and minor status pair.
std::string GssStatusText(OM_uint32 major, OM_uint32 minor);

// The certificate the peer of an established context presented; null when
// the context is not established or the certificate does not decode.
session::X509Ptr PeerCertificate(gss_ctx_id_t context);

}  // namespace vserver
