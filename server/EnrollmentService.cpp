/*
 * Answers enrollment and registration requests over one authority folder. Answer parses a request,
 * consults the attempt limiter, looks up the pending enrollment in an EnrollmentStore and checks
 * the request's MAC with its key, then takes the subject key from the self-signed certification
 * request, issues a user certificate with the folder's authority and marks the enrollment used.
 * ReplaceEarlier then notes the certificate in the register and revokes the subject's earlier
 * ones. Each refusal in Answer goes through Refuse, which sets the log outcome and encodes a
 * default reply. Each call opens its own store and register on folder_; attempts_ is the only
 * member a request changes.
 */
#include "server/EnrollmentService.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "server/AuthorityFolder.h"
#include "server/CertificateRegister.h"
#include "session/CertificateAuthority.h"
#include "session/DistinguishedName.h"
#include "session/EnrollmentMessage.h"

namespace {

using X509ReqPtr = session::OpenSslPtr<X509_REQ, X509_REQ_free>;

// Returns an empty string when i2d_X509 fails, and Answer treats that as a failure to issue. Given
// a null pointer, i2d_X509 allocates der itself, so der is freed once copied.
std::string ToDer(X509* certificate) {
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  if (length <= 0) return std::string();
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

// The public key of a self-signed certification request; null when the
// request does not decode or its signature does not verify.
session::EvpPkeyPtr ProvenKey(const std::string& der) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509ReqPtr request(d2i_X509_REQ(nullptr, &bytes, static_cast<long>(der.size())));
  // Trailing bytes are refused too: d2i advances bytes past what it decoded, so a 100-byte input
  // holding a 90-byte request leaves bytes 10 short of the end.
  if (!request || bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
  session::EvpPkeyPtr key(X509_REQ_get_pubkey(request.get()));
  // Verifying with the request's own public key shows that the sender holds the matching private
  // key.
  if (!key || X509_REQ_verify(request.get(), key.get()) != 1) return nullptr;
  return key;
}

// The value after the first "name=" up to the next "&", as a client reads it.
std::string FirstValue(const std::string& body, const std::string& name) {
  size_t start = body.find(name + "=");
  if (start == std::string::npos) return std::string();
  start += name.size() + 1;
  // With no '&' after the value, npos - start still exceeds the rest, and substr stops at the end:
  // "ref=AB&auth=CD" with name "auth" gives "CD".
  return body.substr(start, body.find('&', start) - start);
}

// The reason is copied into outcome before the caller's temporary string is destroyed.
std::string Refuse(std::string& outcome, const char* reason) {
  outcome = reason;
  return session::EnrollmentMessage::EncodeReply(session::EnrollmentReply());
}

}  // namespace

std::string EnrollmentService::RegistrationBody(const std::string& reference, const std::string& code) {
  std::string body = "ref=" + reference + "&auth=" + code;
  // The ref-first order is kept only when both values read back unchanged. A reference ending in
  // "auth=" gives "ref=Xauth=&auth=C", where the first "auth=" falls inside the reference, so the
  // auth-first order is used instead.
  if (FirstValue(body, "ref") == reference && FirstValue(body, "auth") == code) return body;
  return "auth=" + code + "&ref=" + reference;
}

bool EnrollmentService::Open(const std::string& folder, std::string& error) {
  folder_ = folder;
  // folder_ is set even when loading fails.
  return AuthorityFolder::Load(folder, key_, certificate_, error);
}

std::string EnrollmentService::Answer(std::string_view text, std::string& outcome) const {
  session::EnrollmentRequest request;
  if (!session::EnrollmentMessage::ParseRequest(text, request)) return Refuse(outcome, "malformed request");
  // The same time point serves both the limiter check and any failure noted later.
  AttemptLimiter::Clock::time_point attempt = AttemptLimiter::Clock::now();
  std::chrono::seconds wait{0};
  // This check comes before the store is opened, so a paused reference number costs no file
  // access.
  if (!attempts_.MayTry(request.reference, attempt, wait)) {
    std::string reason = "reference number " + std::to_string(request.reference) + " refused for " +
                         std::to_string(wait.count()) + " s after repeated wrong authorization codes";
    return Refuse(outcome, reason.c_str());
  }
  EnrollmentStore store(folder_);
  std::string macKey, name;
  EnrollmentStore::Result found = store.FindEnrollment(request.reference, macKey, name);
  // The MAC is checked only for an enrollment found unused. The key is wiped on the next line,
  // before any of the early returns.
  bool proven = found == EnrollmentStore::Result::kDone && session::EnrollmentMessage::VerifyMac(macKey, request);
  OPENSSL_cleanse(macKey.data(), macKey.size());
  // A used or unknown reference number is refused without a failure being noted, so only wrong
  // MACs count against the limiter.
  if (found == EnrollmentStore::Result::kUsed) return Refuse(outcome, "reference number already used");
  if (found != EnrollmentStore::Result::kDone) return Refuse(outcome, "unknown reference number");
  if (!proven) {
    // NoteFailure returns the pause it now imposes; zero gives the plain refusal.
    std::chrono::seconds pause = attempts_.NoteFailure(request.reference, attempt);
    if (pause.count() == 0) return Refuse(outcome, "wrong authorization code");
    std::string reason = "wrong authorization code; reference number " + std::to_string(request.reference) +
                         " paused for " + std::to_string(pause.count()) + " s";
    return Refuse(outcome, reason.c_str());
  }
  attempts_.NoteSuccess(request.reference);
  session::EvpPkeyPtr subjectKey = ProvenKey(request.request);
  session::X509NamePtr subject = session::DistinguishedName::Parse(name);
  // The subject name comes from the stored enrollment, not from the certification request, which
  // supplies only the key.
  if (!subjectKey || !subject) return Refuse(outcome, "unusable certification request");
  time_t now = time(nullptr);
  // The certificate is valid from 60 s before now, so a client whose clock runs slightly behind
  // already sees it as valid, until 365 * 86400 = 31,536,000 s after now.
  session::X509Ptr issued = session::CertificateAuthority::Issue(
      key_.get(), certificate_.get(), subject.get(), subjectKey.get(), session::CertificateAuthority::Role::kUser,
      now - 60, now + kCertificateDays * 86400);
  session::EnrollmentReply reply;
  reply.granted = true;
  reply.certificate = issued ? ToDer(issued.get()) : std::string();
  reply.authority = ToDer(certificate_.get());
  if (reply.certificate.empty() || reply.authority.empty())
    return Refuse(outcome, "cannot issue the certificate");
  // UseEnrollment reads the store again under the lock. If another request used the enrollment
  // after FindEnrollment, this one gets kUsed and its certificate is not sent.
  EnrollmentStore::Result used = store.UseEnrollment(request.reference);
  if (used == EnrollmentStore::Result::kUsed) return Refuse(outcome, "reference number already used");
  if (used != EnrollmentStore::Result::kDone) return Refuse(outcome, "cannot record the enrollment");
  // ReplaceEarlier runs only after the enrollment is used up. It only extends the log outcome and
  // never changes the reply.
  outcome = "certificate issued for " + name + ReplaceEarlier(issued.get());
  return session::EnrollmentMessage::EncodeReply(reply);
}

std::string EnrollmentService::ReplaceEarlier(X509* issued) const {
  CertificateRegister record(folder_);
  std::vector<std::string> earlier;
  std::string subject = session::DistinguishedName::Format(X509_get_subject_name(issued));
  // The subject's serials are listed before issued is recorded, so the new certificate is not
  // among those revoked.
  bool listed = record.SerialsOf(subject, earlier);
  if (!record.Record(issued)) return "; warning: not noted in the authority's register";
  // If listing failed, nothing is revoked, because the earlier serials are unknown.
  if (!listed) return "; warning: cannot read the authority's register";
  if (earlier.empty()) return std::string();
  size_t added = 0;
  std::string error;
  if (!record.Revoke(key_.get(), certificate_.get(), earlier, added, error))
    return "; warning: earlier certificates not revoked: " + error;
  return "; revoked " + std::to_string(added) + " earlier certificate(s)";
}

bool EnrollmentService::AnswerRegistration(std::string_view identifier, std::string& body,
                                           std::string& outcome) const {
  std::string reference, code;
  // Marks the card holder as used and returns its stored values in one locked step, so a second
  // registration gets kUsed.
  switch (EnrollmentStore(folder_).UseCardHolder(std::string(identifier), reference, code)) {
    case EnrollmentStore::Result::kDone:
      body = RegistrationBody(reference, code);
      outcome = "card holder registered";
      return true;
    case EnrollmentStore::Result::kUsed:
      outcome = "card holder already registered";
      return false;
    case EnrollmentStore::Result::kUnknown:
      outcome = "unknown card holder";
      return false;
    // kFailed, kExists and any other result are reported as a store failure.
    default:
      outcome = "cannot read the enrollment store";
      return false;
  }
}
