/*
 * Encodes and parses the line-based enrollment messages and computes their MAC. Each message is a
 * tag line followed by key=value lines, every line ending in LF, with binary values in Base64 and
 * numbers in decimal. A request carries reference, new, request and mac; a grant carries
 * certificate and authority; a refusal has only its tag. Parsing is strict: exactly the expected
 * fields, no duplicates, no whitespace inside Base64, bounded numbers and a size limit. The MAC
 * key is stretched from the authorization code with PBKDF2 salted with the reference, and the MAC
 * is HMAC-SHA256 over the reference, the flag and the raw request bytes.
 */
#include "session/EnrollmentMessage.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "common/Base64.h"
#include "common/BinData.h"

using common::Base64Decode;
using common::Base64Encode;

namespace session {

namespace {

// Tag lines are compared whole, so any change to them, including the number after the space, makes
// a message unparseable.
constexpr char kRequestTag[] = "VELGRADE-ENROLL 1";
constexpr char kGrantedTag[] = "VELGRADE-ENROLLED 1";
constexpr char kRefusedTag[] = "VELGRADE-REFUSED 1";

using Fields = std::map<std::string, std::string, std::less<>>;

// Splits LF-ended lines into the tag line and key=value fields; false on a
// repeated key, a line without '=' or text after the last LF.
bool SplitLines(std::string_view text, std::string& tag, Fields& fields) {
  // Requiring a final LF means every find below succeeds, so end is never npos. An empty line
  // after the tag has no '=' and is refused, and a value may itself contain '=' since only the
  // first one splits.
  if (text.size() > EnrollmentMessage::kMaxSize || text.empty() || text.back() != '\n') return false;
  bool first = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      tag.assign(line);
      first = false;
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    if (!fields.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))).second)
      return false;
  }
  return true;
}

// Whitespace is refused before decoding, and an empty value or one that decodes to no bytes fails
// too, so every decoded field holds at least one byte.
bool DecodeField(const Fields& fields, const char* key, std::string& out) {
  auto found = fields.find(key);
  if (found == fields.end() || found->second.empty()) return false;
  for (char c : found->second)
    if (c == ' ' || c == '\r' || c == '\t') return false;
  BinData bytes;
  if (!Base64Decode(found->second.data(), found->second.size(), bytes) || bytes.GetLength() == 0) return false;
  out.assign(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
  return true;
}

bool DecimalField(const Fields& fields, const char* key, long low, long high, long& out) {
  auto found = fields.find(key);
  // Eleven characters fit "-2147483648", the longest value in int32 range. Only digits are
  // allowed, with one leading '-' when digits follow, so "-", "+5" and " 5" are refused before
  // strtol runs.
  if (found == fields.end() || found->second.empty() || found->second.size() > 11) return false;
  const std::string& text = found->second;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-' && text.size() > 1)) return false;
  errno = 0;
  out = std::strtol(text.c_str(), nullptr, 10);
  // errno catches an overflow of long; low and high then bound the value, for example 0 and 1 for
  // the new flag.
  return errno == 0 && out >= low && out <= high;
}

std::string EncodeField(const char* key, const std::string& bytes) {
  GString text = Base64Encode(bytes.data(), bytes.size());
  return std::string(key) + "=" + std::string(text.Text(), text.Size()) + "\n";
}

// The MAC input repeats the reference and flag text in the same form as the message, followed by
// the raw request bytes rather than their Base64, so a change to any of the three changes the MAC.
std::string MacInput(const EnrollmentRequest& request) {
  return "reference=" + std::to_string(request.reference) + "\nnew=" + std::to_string(request.newProfile) + "\n" +
         request.request;
}

}  // namespace

std::string EnrollmentMessage::EncodeRequest(const EnrollmentRequest& request) {
  return std::string(kRequestTag) + "\nreference=" + std::to_string(request.reference) +
         "\nnew=" + std::to_string(request.newProfile) + "\n" + EncodeField("request", request.request) +
         EncodeField("mac", request.mac);
}

bool EnrollmentMessage::ParseRequest(std::string_view text, EnrollmentRequest& out) {
  std::string tag;
  Fields fields;
  // Exactly four fields: together with the four lookups below, any extra or missing key fails.
  if (!SplitLines(text, tag, fields) || tag != kRequestTag || fields.size() != 4) return false;
  long reference = 0;
  long newProfile = 0;
  EnrollmentRequest parsed;
  if (!DecimalField(fields, "reference", INT32_MIN, INT32_MAX, reference) ||
      !DecimalField(fields, "new", 0, 1, newProfile) || !DecodeField(fields, "request", parsed.request) ||
      !DecodeField(fields, "mac", parsed.mac))
    return false;
  // These casts lose nothing because DecimalField already bounded both values.
  parsed.reference = static_cast<int32_t>(reference);
  parsed.newProfile = static_cast<int>(newProfile);
  out = std::move(parsed);
  return true;
}

std::string EnrollmentMessage::EncodeReply(const EnrollmentReply& reply) {
  // A refusal carries no fields, whatever certificate and authority hold.
  if (!reply.granted) return std::string(kRefusedTag) + "\n";
  return std::string(kGrantedTag) + "\n" + EncodeField("certificate", reply.certificate) +
         EncodeField("authority", reply.authority);
}

bool EnrollmentMessage::ParseReply(std::string_view text, EnrollmentReply& out) {
  std::string tag;
  Fields fields;
  if (!SplitLines(text, tag, fields)) return false;
  EnrollmentReply parsed;
  // A refusal is accepted only with no fields, and the reply returned has granted left at its
  // default.
  if (tag == kRefusedTag && fields.empty()) {
    out = parsed;
    return true;
  }
  if (tag != kGrantedTag || fields.size() != 2 || !DecodeField(fields, "certificate", parsed.certificate) ||
      !DecodeField(fields, "authority", parsed.authority))
    return false;
  parsed.granted = true;
  out = std::move(parsed);
  return true;
}

std::string EnrollmentMessage::DeriveMacKey(int32_t reference, std::string_view authorizationCode) {
  // The salt includes the reference, so the same authorization code gives a different key for each
  // reference.
  std::string salt = "Velgrade enrollment " + std::to_string(reference);
  std::string key(kMacKeySize, '\0');
  // A failure returns an empty string, which Begin treats as an error; the sizes are cast to int
  // as this OpenSSL call takes them.
  if (PKCS5_PBKDF2_HMAC(authorizationCode.data(), static_cast<int>(authorizationCode.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        kMacKeyRounds, EVP_sha256(), static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1)
    return std::string();
  return key;
}

std::string EnrollmentMessage::ComputeMac(std::string_view macKey, const EnrollmentRequest& request) {
  std::string input = MacInput(request);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), macKey.data(), static_cast<int>(macKey.size()),
           reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length) == nullptr)
    return std::string();
  return std::string(reinterpret_cast<const char*>(mac), length);
}

bool EnrollmentMessage::VerifyMac(std::string_view macKey, const EnrollmentRequest& request) {
  std::string expected = ComputeMac(macKey, request);
  // An empty computed MAC, from an HMAC failure, never matches; CRYPTO_memcmp takes the same time
  // wherever the bytes differ.
  return !expected.empty() && expected.size() == request.mac.size() &&
         CRYPTO_memcmp(expected.data(), request.mac.data(), expected.size()) == 0;
}

}  // namespace session
