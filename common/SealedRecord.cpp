/*
 * Writes the fixed-size pieces of a sealed record stream and reads back the stream identifier: the
 * 28-byte record header, the 4-byte frame length in front of each token, and the identifier as 32
 * hexadecimal digits in either direction.
 */
#include "common/SealedRecord.h"

namespace common {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void SealedRecord::WriteHeader(uint64_t index, bool final, const uint8_t* streamId, uint8_t* at) {
  at[0] = kVersion;
  at[1] = final ? kFinal : 0;
  at[2] = 0;
  at[3] = 0;
  // Bytes 4 to 11 hold the index, most significant first: index 258 gives 00 00 00 00 00 00 01 02.
  for (int i = 0; i < 8; ++i) at[4 + i] = static_cast<uint8_t>(index >> (8 * (7 - i)));
  for (size_t i = 0; i < kStreamIdLength; ++i) at[12 + i] = streamId[i];
}

void SealedRecord::WriteFrameLength(uint32_t length, uint8_t* at) {
  at[0] = static_cast<uint8_t>(length >> 24);
  at[1] = static_cast<uint8_t>(length >> 16);
  at[2] = static_cast<uint8_t>(length >> 8);
  at[3] = static_cast<uint8_t>(length);
}

void SealedRecord::FormatStreamId(const uint8_t* streamId, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kStreamIdLength; ++i) {
    out[2 * i] = kDigits[streamId[i] >> 4];
    out[2 * i + 1] = kDigits[streamId[i] & 0x0F];
  }
}

bool SealedRecord::ParseStreamId(const char* text, size_t length, uint8_t* streamId) {
  while (length > 0 && IsSpace(*text)) {
    ++text;
    --length;
  }
  while (length > 0 && IsSpace(text[length - 1])) --length;
  // After the blanks are trimmed, exactly 32 digits are needed; upper and lower case are both
  // taken.
  if (length != 2 * kStreamIdLength) return false;
  for (size_t i = 0; i < kStreamIdLength; ++i) {
    int high = HexValue(text[2 * i]);
    int low = HexValue(text[2 * i + 1]);
    // A non-digit returns false with streamId already written up to the pair before it.
    if (high < 0 || low < 0) return false;
    streamId[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace common
