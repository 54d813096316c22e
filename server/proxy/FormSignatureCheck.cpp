/*
 * Checks signed form submissions against the client certificate of the security context they
 * arrived on. Check finds the last submit field, takes the peer certificate, has the toolkit
 * verifier test the signature, and then requires the client field in the text before the submit
 * field to be a mark held in PageMarks. PageMarks is a mutex-guarded history of the latest kKept
 * marks handed out with MarkOf, shared between the threads that mark pages and those that check
 * posts. WithVerdict puts the outcome into the header passed on.
 */
#include "server/proxy/FormSignatureCheck.h"

#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "common/HeaderFields.h"
#include "server/proxy/GssBuffer.h"
#include "server/proxy/ServerCredential.h"
#include "session/CvsApi.h"
#include "toolkit/SignatureVerifier.h"

using common::HeaderFields;

namespace vserver {

namespace {

constexpr std::string_view kSubmitField = "&CorvaskSigSubmit=";
constexpr std::string_view kClientField = "CorvaskSigClient=";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX only when two hex digits follow, otherwise keeps the '%' as it is; '+' stays '+'.
// Example: "a%2Fb" gives "a/b", "%zz" stays "%zz".
std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digit positions must exist before they are read; a trailing "%4" is copied literally.
    int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

void PageMarks::Add(const std::string& mark) {
  std::lock_guard<std::mutex> hold(lock_);
  marks_.push_back(mark);
  // Once 64 marks are held, the 65th Add drops the oldest one.
  if (marks_.size() > kKept) marks_.pop_front();
}

bool PageMarks::Contains(const std::string& mark) const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::find(marks_.begin(), marks_.end(), mark) != marks_.end();
}

std::string FormSignatureCheck::MarkOf(std::string_view body) {
  GString mark = toolkit::SignatureVerifier::PageMark(body.data(), body.size());
  return std::string(mark.Text(), mark.Size());
}

bool FormSignatureCheck::ClientFieldOf(std::string_view text, std::string& value) {
  size_t at = 0;
  while ((at = text.find(kClientField, at)) != std::string_view::npos) {
    // Counts only a match at the text's start or right after '&', so a field whose name merely
    // ends in the client field name is skipped.
    if (at == 0 || text[at - 1] == '&') {
      std::string_view rest = text.substr(at + kClientField.size());
      // The value runs to the next '&' or the end of the text. The first qualifying occurrence
      // wins.
      value = UrlDecode(rest.substr(0, rest.find('&')));
      return true;
    }
    at += kClientField.size();
  }
  return false;
}

FormSignatureCheck::Verdict FormSignatureCheck::Check(std::string_view body, gss_ctx_id_t context,
                                                      const PageMarks& marks, std::string& reason) {
  // The last occurrence is taken, so a form value that holds the field text cannot move the split.
  // Everything before it is the signed text used for the mark lookup.
  size_t field = body.rfind(kSubmitField);
  if (field == std::string_view::npos) {
    reason = "the form carries no signature";
    return Verdict::kMissing;
  }
  // A signature is present here, so a missing certificate is a failed check, not a missing
  // signature.
  session::X509Ptr certificate = PeerCertificate(context);
  if (!certificate) {
    reason = "the client's certificate is not known";
    return Verdict::kInvalid;
  }
  using Result = toolkit::SignatureVerifier::Result;
  Result result = toolkit::SignatureVerifier::VerifySubmission(body.data(), body.size(), certificate.get());
  if (result == Result::kMissing) {
    reason = "the signature is empty";
    return Verdict::kMissing;
  }
  if (result != Result::kValid) {
    reason = result == Result::kMalformed ? "the signature is malformed"
                                          : "the signature does not match the form or the client";
    return Verdict::kInvalid;
  }
  std::string mark;
  // The mark is looked up only in the text before the submit field, so the signature part cannot
  // supply it.
  if (!ClientFieldOf(body.substr(0, field), mark) || !marks.Contains(mark)) {
    reason = "the signed form does not carry a page mark this server gave";
    return Verdict::kInvalid;
  }
  return Verdict::kValid;
}

const char* FormSignatureCheck::Name(Verdict verdict) {
  switch (verdict) {
    case Verdict::kValid:
      return "valid";
    case Verdict::kInvalid:
      return "invalid";
    case Verdict::kMissing:
      return "missing";
  }
  // Reached only for a value outside the enumerators, which is reported as invalid.
  return "invalid";
}

std::string FormSignatureCheck::WithVerdict(std::string_view header, const std::string& name, Verdict verdict) {
  std::string out = HeaderFields::Without(header, {name});
  // The verdict line is appended after the lines Without keeps, ending in CR LF like the others.
  out += name + ": " + Name(verdict) + "\r\n";
  return out;
}

}  // namespace vserver
