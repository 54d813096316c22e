#pragma once

#include <cstdint>
#include <string>

// The 12-byte header of a wrapped token's plaintext with any field values,
// valid or not: its own length, the format version and the lengths of part 1
// and part 2 (most significant byte first).
inline std::string PlaintextHeader(int headerLength, int version, uint32_t length1, uint32_t length2) {
  std::string header(12, '\0');
  header[0] = static_cast<char>(headerLength);
  header[1] = static_cast<char>(version);
  for (int i = 0; i < 4; ++i) {
    header[4 + i] = static_cast<char>(length1 >> (24 - 8 * i));
    header[8 + i] = static_cast<char>(length2 >> (24 - 8 * i));
  }
  return header;
}
