/*
 * Converts between bytes and MIME base64 text. Encoding packs each three bytes into four alphabet
 * characters and pads the last short group with "=". Decoding walks the text one character at a
 * time, tracks its place in a group of four, and emits a byte whenever two characters together
 * complete one.
 */
#include "common/Base64.h"

#include <cstdint>

namespace common {

namespace {

// A character's index here is the 6-bit value it stands for.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, or -1.
int DecodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

GString Base64Encode(const void* bytes, size_t length) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  GString out;
  // Each started group of three bytes becomes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
  size_t outLength = (length + 2) / 3 * 4;
  char* buffer = out.GetBuffer(static_cast<int>(outLength));
  // When the allocation fails, the result is the empty string.
  if (buffer == nullptr) return out;
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    buffer[o++] = kAlphabet[(group >> 18) & 63];
    buffer[o++] = kAlphabet[(group >> 12) & 63];
    buffer[o++] = kAlphabet[(group >> 6) & 63];
    buffer[o++] = kAlphabet[group & 63];
  }
  if (length - i == 1) {
    uint32_t group = uint32_t{in[i]} << 16;
    buffer[o++] = kAlphabet[(group >> 18) & 63];
    buffer[o++] = kAlphabet[(group >> 12) & 63];
    buffer[o++] = '=';
    buffer[o++] = '=';
  } else if (length - i == 2) {
    // Two leftover bytes carry 16 bits, enough for three characters and one "=".
    uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    buffer[o++] = kAlphabet[(group >> 18) & 63];
    buffer[o++] = kAlphabet[(group >> 12) & 63];
    buffer[o++] = kAlphabet[(group >> 6) & 63];
    buffer[o++] = '=';
  }
  out.ReleaseBuffer(static_cast<int>(o));
  return out;
}

GString Base64Encode(const BinData& data) { return Base64Encode(data.GetData(), data.GetLength()); }

bool Base64Decode(const char* text, size_t length, BinData& out) {
  out.SetLength(0);
  // Three bytes per four characters plus 3 of slack bound the output, and SetLength zeroes that
  // room; when it fails, nothing is decoded.
  if (out.SetLength(length / 4 * 3 + 3) != 0) return false;
  uint8_t* buffer = out.GetData();
  size_t o = 0;
  int position = 0;
  int previous = 0;
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // A lone character carries only 6 bits, too few for a byte.
      if (position == 1) {
        out.SetLength(0);
        return false;
      }
      position = 0;  // ends the group; at position 0 it is skipped
      continue;
    }
    int value = DecodeChar(c);
    if (value < 0) continue;
    switch (position) {
      case 1:
        // "TWE=" traces as T=19, W=22: (19<<2)|(22>>4)=77; then with E=4, ((22&15)<<4)|(4>>2)=97.
        // That gives "Ma" before "=" closes the group.
        buffer[o++] = static_cast<uint8_t>((previous << 2) | (value >> 4));
        break;
      case 2:
        buffer[o++] = static_cast<uint8_t>(((previous & 0x0F) << 4) | (value >> 2));
        break;
      case 3:
        buffer[o++] = static_cast<uint8_t>(((previous & 0x03) << 6) | value);
        break;
      default:
        break;
    }
    previous = value;
    position = (position + 1) % 4;
  }
  if (position != 0) {
    out.SetLength(0);
    return false;
  }
  // Shrinking to the bytes written zeroes the unused slack, and a zero count frees the buffer.
  out.SetLength(o);
  return true;
}

}  // namespace common
