#pragma once

#include <set>
#include <string>
#include <vector>

#include "session/OpenSslTypes.h"

// An authority folder's record of the user and server certificates it
// issued, and its revocation list:
//   kIssuedFile      one line per certificate: "<serial>\t<subject>", the
//                    serial in upper-case hex, the subject as the
//                    distinguished name is written everywhere else;
//   kRevocationFile  an X.509 v2 CRL (PEM) signed by the authority's key,
//                    reissued whole on every revocation and replaced
//                    atomically, so a reader sees the old list or the new.
// Writers hold the lock file kLockFile. Holds no state of its own.
class CertificateRegister {
 public:
  static constexpr char kIssuedFile[] = "issued.txt";
  static constexpr char kRevocationFile[] = "crl.pem";
  static constexpr char kLockFile[] = "register.lock";

  explicit CertificateRegister(std::string folder) : folder_(std::move(folder)) {}

  // Notes an issued certificate. False when the record cannot be written.
  bool Record(X509* certificate);
  // The serials of every certificate issued for subject (compared as
  // written by DistinguishedName::Format).
  bool SerialsOf(const std::string& subject, std::vector<std::string>& serials) const;
  // Adds serials to the revocation list and reissues it, signed with key
  // for authority; added counts those not revoked before. False with error.
  bool Revoke(EVP_PKEY* key, X509* authority, const std::vector<std::string>& serials, size_t& added,
              std::string& error);
  std::string RevocationPath() const;

  // The serial of a certificate as kept here.
  static std::string SerialOf(const X509* certificate);
  // Reads the revoked serials of the CRL at path, which must be signed by
  // authority. A missing file is an empty list (missing set). False with
  // error when the file is not such a list.
  static bool ReadRevoked(const std::string& path, X509* authority, std::set<std::string>& serials, bool& missing,
                          std::string& error);

 private:
  std::string folder_;
};
