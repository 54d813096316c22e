/*
 * Holds an unlocked profile's private key and its own copy of the profile's certificate, and turns
 * the bytes fed to it into a SHA-256 digest and, in sign mode, a detached CMS signature. LogIn
 * loads and unlocks the profile, checks the certificate's dates and an optional directory, and
 * only then builds a session. Protecting runs StartProtect, any number of Protect calls, then
 * EndProtect. These three share input_, started_ and mode_ under lock_, and their results stay in
 * signature_ and digest_ until the next StartProtect or destruction.
 */
#include "toolkit/ToolkitSession.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include <cstring>
#include <ctime>

#include "session/ProfileStore.h"
#include "session/SessionSettings.h"
#include "toolkit/ToolkitStatus.h"

namespace toolkit {

namespace {

struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// Any load result other than done or damaged is reported as unreadable.
int16_t StatusOfLoad(session::ProfileStore::Result result) {
  switch (result) {
    case session::ProfileStore::Result::kDone:
      return ToolkitStatus::kOk;
    case session::ProfileStore::Result::kDamaged:
      return ToolkitStatus::kProfileDamaged;
    default:
      return ToolkitStatus::kProfileUnreadable;
  }
}

// Any unlock result other than opened or a wrong password is reported as a damaged profile.
int16_t StatusOfUnlock(session::UnlockResult result) {
  switch (result) {
    case session::UnlockResult::kOpened:
      return ToolkitStatus::kOk;
    case session::UnlockResult::kWrongPassword:
      return ToolkitStatus::kWrongPassword;
    default:
      return ToolkitStatus::kProfileDamaged;
  }
}

}  // namespace

ToolkitSession::ToolkitSession(session::EvpPkeyPtr key, session::X509Ptr certificate)
    : key_(std::move(key)), certificate_(std::move(certificate)) {}

ToolkitSession::~ToolkitSession() { WipeData(); }

int16_t ToolkitSession::LogIn(const char* profile, const char* password, const char* configFile,
                              std::unique_ptr<ToolkitSession>& out) {
  // Cleared first so that every early return below leaves out empty.
  out.reset();
  if (profile == nullptr || *profile == 0) return ToolkitStatus::kNoProfile;
  if (password == nullptr) return ToolkitStatus::kBadArgument;
  session::Profile opened;
  int16_t status = StatusOfLoad(session::ProfileStore::Load(profile, opened));
  if (status != ToolkitStatus::kOk) return status;
  session::EvpPkeyPtr key;
  status = StatusOfUnlock(opened.Unlock(password, std::strlen(password), key));
  // Drops whatever OpenSSL queued while unlocking, on success or failure, so later OpenSSL calls
  // start with an empty error queue.
  ERR_clear_error();
  if (status != ToolkitStatus::kOk) return status;
  int16_t validity = CheckValidity(opened.GetCertificate());
  // Only a negative status stops the login. A non-negative one, such as the expiry warning, is
  // returned after the session exists, unless the directory check reports a problem.
  if (validity < 0) return validity;
  // The session keeps its own copy because opened, and the certificate it owns, go away when LogIn
  // returns.
  session::X509Ptr certificate(X509_dup(opened.GetCertificate()));
  if (!certificate) return ToolkitStatus::kInternal;
  // out is set before the directory check, so a caller that gets the directory status back still
  // holds a session.
  out.reset(new ToolkitSession(std::move(key), std::move(certificate)));
  int16_t directory = CheckDirectory(configFile);
  return directory != ToolkitStatus::kOk ? directory : validity;
}

int16_t ToolkitSession::CheckValidity(X509* certificate) {
  time_t now = time(nullptr);
  // A notBefore later than now means not yet valid. A notAfter before now means expired. A
  // notAfter before now plus kExpiryWarningSeconds gives the warning instead.
  if (X509_cmp_time(X509_get0_notBefore(certificate), &now) > 0) return ToolkitStatus::kCertificateNotYetValid;
  if (X509_cmp_time(X509_get0_notAfter(certificate), &now) < 0) return ToolkitStatus::kCertificateExpired;
  time_t soon = now + kExpiryWarningSeconds;
  if (X509_cmp_time(X509_get0_notAfter(certificate), &soon) < 0) return ToolkitStatus::kCertificateExpiresSoon;
  return ToolkitStatus::kOk;
}

int16_t ToolkitSession::CheckDirectory(const char* configFile) {
  // Without a configuration file there is no directory to check.
  if (configFile == nullptr || *configFile == 0) return ToolkitStatus::kOk;
  session::SessionSettings settings;
  settings.SetIniFile(configFile);
  return settings.CheckDirectory() == session::SessionSettings::Directory::kUnreachable
             ? ToolkitStatus::kDirectoryUnreachable
             : ToolkitStatus::kOk;
}

int16_t ToolkitSession::StartProtect(int32_t mode, const char* contentType, int32_t format) {
  std::lock_guard<std::mutex> hold(lock_);
  // Wiping and clearing started_ before the argument checks means that a rejected call still ends
  // any earlier operation.
  WipeData();
  started_ = false;
  if (contentType == nullptr) return ToolkitStatus::kBadArgument;
  if ((mode != kModeMark && mode != kModeSign) || format != kFormatBinary) return ToolkitStatus::kUnsupported;
  mode_ = mode;
  started_ = true;
  return ToolkitStatus::kOk;
}

int16_t ToolkitSession::Protect(const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_) return ToolkitStatus::kNotStarted;
  if (bytes == nullptr && length != 0) return ToolkitStatus::kBadArgument;
  // Written as a subtraction so that the sum cannot overflow, which keeps input_ at most
  // kMaxInput. For example, were kMaxInput 16 with 10 bytes held, at most 6 more would fit.
  if (length > kMaxInput - input_.GetLength()) return ToolkitStatus::kDataTooLarge;
  if (length != 0 && input_.Append(bytes, length) != 0) return ToolkitStatus::kInternal;
  return ToolkitStatus::kOk;
}

int16_t ToolkitSession::EndProtect(const BinData*& signature, const BinData*& digest) {
  std::lock_guard<std::mutex> hold(lock_);
  signature = nullptr;
  digest = nullptr;
  if (!started_) return ToolkitStatus::kNotStarted;
  started_ = false;
  uint8_t hash[SHA256_DIGEST_LENGTH];
  // SHA256 gets a valid pointer even when no bytes were fed, and the digest is then that of empty
  // input.
  static const uint8_t kNothing = 0;
  if (SHA256(input_.IsEmpty() ? &kNothing : input_.GetData(), input_.GetLength(), hash) == nullptr ||
      digest_.Assign(hash, sizeof hash) != 0)
    return ToolkitStatus::kInternal;
  // On a signing failure the out pointers stay null and input_ is kept until the next
  // StartProtect. In mark mode signature_ stays empty.
  if (mode_ == kModeSign) {
    int16_t status = Sign();
    if (status != ToolkitStatus::kOk) return status;
  }
  input_.Clear();
  signature = &signature_;
  digest = &digest_;
  return ToolkitStatus::kOk;
}

int16_t ToolkitSession::Sign() {
  static const char kNothing = 0;
  // BIO_new_mem_buf takes an int length, hence this limit and the non-null pointer passed for
  // empty input.
  if (input_.GetLength() > INT32_MAX) return ToolkitStatus::kDataTooLarge;
  session::BioPtr content(
      BIO_new_mem_buf(input_.IsEmpty() ? static_cast<const void*>(&kNothing) : input_.GetData(),
                      static_cast<int>(input_.GetLength())));
  if (!content) return ToolkitStatus::kInternal;
  // Signs with the session key and certificate and adds no extra certificates. The content is left
  // out of the structure and taken byte for byte, with no line-end conversion, and no S/MIME
  // capabilities attribute is added.
  CmsPtr cms(CMS_sign(certificate_.get(), key_.get(), nullptr, content.get(),
                      CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
  // The first encoding pass, with a null buffer, only measures the length. The second pass writes
  // into signature_ and must produce that same length.
  int length = cms ? i2d_CMS_ContentInfo(cms.get(), nullptr) : -1;
  if (length <= 0 || signature_.SetLength(static_cast<size_t>(length)) != 0) {
    ERR_clear_error();
    return ToolkitStatus::kSigningFailed;
  }
  // i2d advances the pointer it is given, so a copy of the buffer address is passed.
  unsigned char* cursor = signature_.GetData();
  if (i2d_CMS_ContentInfo(cms.get(), &cursor) != length) {
    signature_.Clear();
    ERR_clear_error();
    return ToolkitStatus::kSigningFailed;
  }
  return ToolkitStatus::kOk;
}

void ToolkitSession::WipeData() {
  input_.Clear();
  signature_.Clear();
  digest_.Clear();
}

}  // namespace toolkit
