/*
 * Reads and writes the fixed token layout. The parse functions check lengths, version, type and
 * flags, and leave pointers into the caller's token without copying the message. The write
 * functions fill a buffer the caller provides.
 */
#include "session/TokenFormat.h"

#include <cstring>

namespace session {

bool TokenFormat::ParseHeader(const uint8_t* token, size_t length, Header& out) {
  // These length checks come first, so reading header bytes 0 to 18 stays in bounds.
  if (token == nullptr || length < kHeaderLength || length > kMaxTokenLength) return false;
  if (token[0] != kVersion) return false;
  uint8_t type = token[1];
  if (type != kTypeInit && type != kTypeAccept && type != kTypeError && type != kTypeWrap) return false;
  uint8_t flags = token[2];
  if ((flags & ~(kFromInitiator | kConfidential)) != 0) return false;
  // Only WRAP tokens may carry kConfidential.
  if ((flags & kConfidential) != 0 && type != kTypeWrap) return false;
  out.type = type;
  out.flags = flags;
  std::memcpy(out.contextId, token + 3, kIdLength);
  return true;
}

bool TokenFormat::ParseWrapped(const uint8_t* token, size_t length, Wrapped& out) {
  if (!ParseHeader(token, length, out.header) || out.header.type != kTypeWrap) return false;
  // A WRAP token needs at least 19 + 8 + 16 = 43 bytes; exactly 43 carries an empty message.
  if (length < kWrapOverhead) return false;
  uint64_t sequence = 0;
  // The sequence number is read most significant byte first.
  for (size_t i = 0; i < kSequenceLength; ++i) sequence = sequence << 8 | token[kHeaderLength + i];
  out.sequence = sequence;
  out.message = token + kHeaderLength + kSequenceLength;
  out.messageLength = length - kWrapOverhead;
  out.tag = token + length - kTagLength;
  return true;
}

void TokenFormat::WriteHeader(const Header& header, uint8_t* out) {
  out[0] = kVersion;
  out[1] = header.type;
  out[2] = header.flags;
  std::memcpy(out + 3, header.contextId, kIdLength);
}

void TokenFormat::WriteSequence(uint64_t sequence, uint8_t* out) {
  // The buffer is filled from its last byte backwards, so 0x0102 gives out[6] = 1 and out[7] = 2.
  for (size_t i = kSequenceLength; i-- > 0;) {
    out[i] = static_cast<uint8_t>(sequence);
    sequence >>= 8;
  }
}

}  // namespace session
