/*
 * Keeps an authority folder's issued-certificate log and its signed revocation list. Serials pass
 * between the two as upper-case hex text: SerialText turns a certificate's integer into that text,
 * and SerialFromText turns it back when the list is rebuilt. Record and Revoke hold the folder's
 * lock file while they read, change and atomically rewrite their file. Revoke always builds the
 * whole list again from the serials it has verified, and never edits the list in place.
 */
#include "server/CertificateRegister.h"

#include <openssl/bn.h>
#include <openssl/pem.h>

#include <cerrno>
#include <ctime>
#include <sstream>

#include "common/BinData.h"
#include "platform/Files.h"
#include "server/FileLock.h"
#include "session/DistinguishedName.h"

using platform::_access;
using platform::AtomicWriteOptions;
using platform::kAccessExists;
using platform::ReadWholeFile;
using platform::WriteFileAtomically;

namespace {

// This is 64 MiB. A register file larger than this fails to read, so Record and SerialsOf fail
// too.
constexpr size_t kMaxRegisterSize = size_t{64} << 20;
// A list is reissued on every change; its next-update field only tells
// readers how old a list may be expected to be.
constexpr long kListDays = 365;

using X509CrlPtr = session::OpenSslPtr<X509_CRL, X509_CRL_free>;
using X509RevokedPtr = session::OpenSslPtr<X509_REVOKED, X509_REVOKED_free>;
using Asn1TimePtr = session::OpenSslPtr<ASN1_TIME, ASN1_TIME_free>;

// BN_bn2hex writes upper-case hex, so a serial of 255 becomes "FF". An empty result means the
// conversion failed.
std::string SerialText(const ASN1_INTEGER* serial) {
  session::BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
  char* hex = number ? BN_bn2hex(number.get()) : nullptr;
  if (hex == nullptr) return std::string();
  std::string text(hex);
  OPENSSL_free(hex);
  return text;
}

session::Asn1IntegerPtr SerialFromText(const std::string& text) {
  BIGNUM* parsed = nullptr;
  // BN_hex2bn returns how many characters it consumed, so a partly hex text such as "1G" (1 of 2)
  // is refused instead of being read as 1.
  if (text.empty() || BN_hex2bn(&parsed, text.c_str()) != static_cast<int>(text.size())) {
    BN_free(parsed);
    return nullptr;
  }
  session::BignumPtr number(parsed);
  return session::Asn1IntegerPtr(BN_to_ASN1_INTEGER(number.get(), nullptr));
}

X509CrlPtr LoadList(const std::string& path, bool& missing) {
  // A missing file is told apart from one that cannot be parsed: the first returns null with
  // missing set, the second returns null with missing clear.
  missing = _access(path.c_str(), kAccessExists) != 0;
  if (missing) return nullptr;
  session::BioPtr file(BIO_new_file(path.c_str(), "r"));
  return X509CrlPtr(file ? PEM_read_bio_X509_CRL(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool AddRevoked(X509_CRL* list, const std::string& serial, const ASN1_TIME* when) {
  session::Asn1IntegerPtr number = SerialFromText(serial);
  X509RevokedPtr entry(X509_REVOKED_new());
  // The API takes a non-const time, hence the const_cast. If any step fails, the entry is freed by
  // its smart pointer.
  if (!number || !entry || X509_REVOKED_set_serialNumber(entry.get(), number.get()) != 1 ||
      X509_REVOKED_set_revocationDate(entry.get(), const_cast<ASN1_TIME*>(when)) != 1 ||
      X509_CRL_add0_revoked(list, entry.get()) != 1)
    return false;
  // Ownership passes to the list only when X509_CRL_add0_revoked succeeds, so the entry is
  // released only after that.
  static_cast<void>(entry.release());  // now owned by the list
  return true;
}

// The new list: every serial of revoked, signed now.
X509CrlPtr SignList(EVP_PKEY* key, X509* authority, const std::set<std::string>& revoked) {
  X509CrlPtr list(X509_CRL_new());
  time_t now = time(nullptr);
  Asn1TimePtr thisUpdate(ASN1_TIME_set(nullptr, now));
  // For example, with kListDays 365 the next update is 31,536,000 s after this update.
  Asn1TimePtr nextUpdate(ASN1_TIME_set(nullptr, now + kListDays * 86400));
  if (!list || !thisUpdate || !nextUpdate || X509_CRL_set_version(list.get(), X509_CRL_VERSION_2) != 1 ||
      X509_CRL_set_issuer_name(list.get(), X509_get_subject_name(authority)) != 1 ||
      X509_CRL_set1_lastUpdate(list.get(), thisUpdate.get()) != 1 ||
      X509_CRL_set1_nextUpdate(list.get(), nextUpdate.get()) != 1)
    return nullptr;
  // Every entry, old or new, gets this update's time as its revocation date. A serial that is not
  // valid hex makes the whole list fail.
  for (const std::string& serial : revoked)
    if (!AddRevoked(list.get(), serial, thisUpdate.get())) return nullptr;
  // The entries are sorted before signing, because the signature covers them in their final order.
  if (X509_CRL_sort(list.get()) != 1 || X509_CRL_sign(list.get(), key, EVP_sha256()) <= 0) return nullptr;
  return list;
}

}  // namespace

std::string CertificateRegister::RevocationPath() const { return folder_ + "/" + kRevocationFile; }

std::string CertificateRegister::SerialOf(const X509* certificate) {
  return SerialText(X509_get0_serialNumber(certificate));
}

bool CertificateRegister::Record(X509* certificate) {
  std::string serial = SerialOf(certificate);
  if (serial.empty()) return false;
  std::string line =
      serial + "\t" + session::DistinguishedName::Format(X509_get_subject_name(certificate)) + "\n";
  // The lock spans the read, the append and the rewrite, so two concurrent Record calls cannot
  // drop each other's lines.
  FileLock lock(folder_ + "/" + kLockFile);
  if (!lock.IsHeld()) return false;
  std::string path = folder_ + "/" + kIssuedFile;
  BinData text;
  // A register that does not exist yet starts empty, while one that exists but cannot be read
  // makes the call fail.
  if (_access(path.c_str(), kAccessExists) == 0 && !ReadWholeFile(path.c_str(), text, kMaxRegisterSize))
    return false;
  std::string all(reinterpret_cast<const char*>(text.GetData()), text.GetLength());
  all += line;
  AtomicWriteOptions options;
  options.newFileMode = 0600;
  // The whole file is rewritten with the new line at its end, so a reader sees either the old
  // register or the new one.
  return WriteFileAtomically(path.c_str(), all.data(), all.size(), options);
}

bool CertificateRegister::SerialsOf(const std::string& subject, std::vector<std::string>& serials) const {
  std::string path = folder_ + "/" + kIssuedFile;
  // With no register, the result is true and nothing is added. Found serials are appended to what
  // serials already holds.
  if (_access(path.c_str(), kAccessExists) != 0) return true;
  BinData text;
  if (!ReadWholeFile(path.c_str(), text, kMaxRegisterSize)) return false;
  std::istringstream lines(std::string(reinterpret_cast<const char*>(text.GetData()), text.GetLength()));
  std::string line;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    // Only the exact text after the first tab is compared, so a subject that differs in spacing or
    // case does not match.
    if (tab != std::string::npos && line.compare(tab + 1, std::string::npos, subject) == 0)
      serials.push_back(line.substr(0, tab));
  }
  return true;
}

bool CertificateRegister::Revoke(EVP_PKEY* key, X509* authority, const std::vector<std::string>& serials,
                                 size_t& added, std::string& error) {
  added = 0;
  FileLock lock(folder_ + "/" + kLockFile);
  if (!lock.IsHeld()) {
    error = "cannot lock the authority's register in " + folder_;
    return false;
  }
  std::set<std::string> revoked;
  bool missing = false;
  if (!ReadRevoked(RevocationPath(), authority, revoked, missing, error)) return false;
  // Duplicates count once: with {A, B} already revoked, serials {B, C, C} give added 1.
  for (const std::string& serial : serials) added += revoked.insert(serial).second ? 1 : 0;
  // With nothing new and a list already present, the file is left untouched. With no list yet, an
  // empty signed list is still written.
  if (added == 0 && !missing) return true;
  X509CrlPtr list = SignList(key, authority, revoked);
  session::BioPtr memory(BIO_new(BIO_s_mem()));
  if (!list || !memory || PEM_write_bio_X509_CRL(memory.get(), list.get()) != 1) {
    error = "cannot sign the revocation list";
    return false;
  }
  char* data = nullptr;
  long length = BIO_get_mem_data(memory.get(), &data);
  if (length <= 0) {
    error = "cannot sign the revocation list";
    return false;
  }
  AtomicWriteOptions options;
  // The list is made world-readable, because it holds only serials and a signature.
  options.newFileMode = 0644;
  if (!WriteFileAtomically(RevocationPath().c_str(), data, static_cast<size_t>(length), options)) {
    error = "cannot write " + RevocationPath();
    return false;
  }
  return true;
}

bool CertificateRegister::ReadRevoked(const std::string& path, X509* authority, std::set<std::string>& serials,
                                      bool& missing, std::string& error) {
  // serials is emptied first, so on a missing file it returns empty.
  serials.clear();
  X509CrlPtr list = LoadList(path, missing);
  if (missing) return true;
  EVP_PKEY* authorityKey = X509_get0_pubkey(authority);
  // Both the signature and the issuer name must match the authority. A list from another
  // authority, even a validly signed one, is refused.
  if (!list || authorityKey == nullptr || X509_CRL_verify(list.get(), authorityKey) != 1 ||
      X509_NAME_cmp(X509_CRL_get_issuer(list.get()), X509_get_subject_name(authority)) != 0) {
    error = path + " is not a revocation list signed by the authority";
    return false;
  }
  STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(list.get());
  for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
    std::string serial = SerialText(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(entries, i)));
    // An entry whose serial cannot be turned into text is skipped, not treated as an error.
    if (!serial.empty()) serials.insert(serial);
  }
  return true;
}
