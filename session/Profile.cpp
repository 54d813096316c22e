/*
 * Builds, reads, writes and unlocks security profiles. Create and Relock call EncryptKey, which
 * turns the private key into DER of an encrypted PKCS#8 structure (scrypt, AES-256-CBC, fresh
 * salt). Serialize stores the two certificates and that DER as Base64 values in an IniDocument.
 * Parse reverses this and rejects any part that fails to decode. Unlock decrypts encryptedKey_
 * with a password and checks the result against the certificate.
 */
#include "session/Profile.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <climits>

#include "common/Base64.h"
#include "session/IniDocument.h"

using common::Base64Decode;
using common::Base64Encode;

namespace session {

namespace {

constexpr char kOptions[] = "options";
constexpr char kEncryptWith[] = "EncryptWith";
constexpr char kSection[] = "profile";
constexpr char kFormatKey[] = "Format";
constexpr char kCertificateKey[] = "Certificate";
constexpr char kAuthorityKey[] = "Authority";
constexpr char kPrivateKeyKey[] = "PrivateKey";
constexpr size_t kSaltLength = 16;

// A missing key, an empty value, bad Base64 and a value that decodes to no bytes all return false.
bool DecodeValue(const IniDocument& ini, const char* key, BinData& out) {
  std::string value;
  if (!ini.Get(kSection, key, value) || value.empty()) return false;
  return Base64Decode(value.data(), value.size(), out) && !out.IsEmpty();
}

X509Ptr DecodeCertificate(const IniDocument& ini, const char* key) {
  BinData der;
  if (!DecodeValue(ini, key, der)) return nullptr;
  const unsigned char* cursor = der.GetData();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.GetLength())));
  // d2i_X509 advances cursor, so bytes left after the certificate's DER cause a rejection.
  if (certificate && cursor != der.GetData() + der.GetLength()) return nullptr;
  return certificate;
}

std::string EncodeCertificate(X509* certificate) {
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  // When encoding fails, the empty string written in its place makes a later Parse fail.
  if (length <= 0) return std::string();
  GString text = Base64Encode(der, static_cast<size_t>(length));
  OPENSSL_free(der);
  return std::string(text.Text(), text.Size());
}

// The OpenSSL password-based calls take int lengths.
bool PasswordFits(size_t length) { return length <= static_cast<size_t>(INT_MAX); }

}  // namespace

bool Profile::Create(EVP_PKEY* key, X509* certificate, X509* authority, const void* password,
                     size_t passwordLength, const KdfCost& cost, Profile& out) {
  // On a failure after this point, out may already hold a certificate.
  if (key == nullptr || certificate == nullptr || authority == nullptr || passwordLength == 0) return false;
  if (X509_check_private_key(certificate, key) != 1) return false;
  // The reference count is raised so out owns its own reference and the caller keeps theirs.
  if (X509_up_ref(certificate) != 1) return false;
  out.certificate_.reset(certificate);
  if (X509_up_ref(authority) != 1) return false;
  out.authority_.reset(authority);
  out.encryptWith_ = "CAST128";
  return EncryptKey(key, password, passwordLength, cost, out.encryptedKey_);
}

bool Profile::EncryptKey(EVP_PKEY* key, const void* password, size_t passwordLength, const KdfCost& cost,
                         BinData& out) {
  // log2N is kept below 63 so the shift below stays defined; the default 14 gives N = 16384.
  if (passwordLength == 0 || !PasswordFits(passwordLength) || cost.log2N >= 63) return false;
  Pkcs8InfoPtr info(EVP_PKEY2PKCS8(key));
  unsigned char salt[kSaltLength];
  // A new random salt on every call gives different output for the same key and password.
  if (!info || RAND_bytes(salt, sizeof salt) != 1) return false;
  X509AlgorPtr algorithm(PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, sizeof salt, nullptr,
                                               uint64_t{1} << cost.log2N, cost.r, cost.p));
  if (!algorithm) return false;
  // A set0 call takes ownership of algorithm only when it succeeds, so algorithm is released only
  // after this check.
  X509SigPtr sealed(PKCS8_set0_pbe(static_cast<const char*>(password), static_cast<int>(passwordLength),
                                   info.get(), algorithm.get()));
  if (!sealed) return false;
  static_cast<void>(algorithm.release());  // now owned by sealed
  unsigned char* der = nullptr;
  int length = i2d_X509_SIG(sealed.get(), &der);
  if (length <= 0) return false;
  // A return of 0 from Assign means the bytes were stored. The OpenSSL buffer is freed either way.
  bool stored = out.Assign(der, static_cast<size_t>(length)) == 0;
  OPENSSL_free(der);
  return stored;
}

bool Profile::Parse(const char* text, size_t length, Profile& out) {
  IniDocument ini;
  if (!ini.Parse(text, length)) return false;
  std::string format;
  // The value must be exactly "1"; "01" is rejected.
  if (!ini.Get(kSection, kFormatKey, format) || format != std::to_string(kFormat)) return false;
  out.certificate_ = DecodeCertificate(ini, kCertificateKey);
  out.authority_ = DecodeCertificate(ini, kAuthorityKey);
  if (!out.certificate_ || !out.authority_) return false;
  if (!DecodeValue(ini, kPrivateKeyKey, out.encryptedKey_)) return false;
  const unsigned char* cursor = out.encryptedKey_.GetData();
  // This checks only that the encrypted structure decodes. The parsed result is thrown away, and
  // Unlock decodes the stored bytes again.
  X509SigPtr sealed(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(out.encryptedKey_.GetLength())));
  if (!sealed) return false;
  std::string encryptWith;
  // A missing EncryptWith falls back to CAST128, the same value Create sets.
  out.encryptWith_ = ini.Get(kOptions, kEncryptWith, encryptWith) ? encryptWith : "CAST128";
  return true;
}

std::string Profile::Serialize() const {
  IniDocument ini;
  // This is set first so that "[options]" comes first in the text, matching the documented layout.
  ini.Set(kOptions, kEncryptWith, encryptWith_);
  ini.Set(kSection, kFormatKey, std::to_string(kFormat));
  ini.Set(kSection, kCertificateKey, EncodeCertificate(certificate_.get()));
  ini.Set(kSection, kAuthorityKey, EncodeCertificate(authority_.get()));
  GString key = Base64Encode(encryptedKey_);
  ini.Set(kSection, kPrivateKeyKey, std::string(key.Text(), key.Size()));
  return ini.Serialize();
}

UnlockResult Profile::Unlock(const void* password, size_t passwordLength, EvpPkeyPtr& key) const {
  // A password too long for an int cannot open the key, so it is reported as wrong.
  if (!PasswordFits(passwordLength)) return UnlockResult::kWrongPassword;
  const unsigned char* cursor = encryptedKey_.GetData();
  X509SigPtr sealed(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(encryptedKey_.GetLength())));
  if (!sealed) return UnlockResult::kDamaged;
  static const char kNone = 0;
  // An empty password is passed as a pointer to a zero byte, never as the caller's pointer.
  const char* text = passwordLength == 0 ? &kNone : static_cast<const char*>(password);
  Pkcs8InfoPtr info(PKCS8_decrypt(sealed.get(), text, static_cast<int>(passwordLength)));
  if (!info) {
    // The OpenSSL error queue is cleared so this failure leaves no errors for later calls.
    ERR_clear_error();
    return UnlockResult::kWrongPassword;
  }
  EvpPkeyPtr opened(EVP_PKCS82PKEY(info.get()));
  // A key that decrypts but does not match the certificate is reported as kDamaged, not as a wrong
  // password.
  if (!opened || X509_check_private_key(certificate_.get(), opened.get()) != 1) {
    ERR_clear_error();
    return UnlockResult::kDamaged;
  }
  key = std::move(opened);
  return UnlockResult::kOpened;
}

bool Profile::Relock(EVP_PKEY* key, const void* password, size_t passwordLength, const KdfCost& cost) {
  BinData sealed;
  // Encryption goes into a temporary first, so encryptedKey_ is unchanged on failure.
  if (!EncryptKey(key, password, passwordLength, cost, sealed)) return false;
  encryptedKey_ = std::move(sealed);
  return true;
}

bool Profile::IsServer() const {
  uint32_t usage = X509_get_extended_key_usage(certificate_.get());
  // Without the extension OpenSSL reports UINT32_MAX, which counts as not a server here; only an
  // explicit TLS server usage does.
  return usage != UINT32_MAX && (usage & XKU_SSL_SERVER) != 0;
}

}  // namespace session
