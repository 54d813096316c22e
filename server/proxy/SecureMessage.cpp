/*
 * Lays out and reads back the plaintext of a wrapped token: a 12-byte header, part 1, part 2, then
 * the body. Build writes the header through WriteHeader and then appends the three parts. A
 * receiver can call MeasureHead on the first 12 bytes to learn how many bytes come before the
 * body, then call Parse on the whole plaintext to get views of the parts. ErrorText turns a
 * refused ParseResult into the message shown to the peer. No state is kept between calls.
 */
#include "server/proxy/SecureMessage.h"

namespace vserver {

namespace {

// Stores value most significant byte first at out[at..at+3]; e.g. 300 becomes 00 00 01 2C.
void PutLength(char* out, size_t at, uint32_t value) {
  out[at] = static_cast<char>(value >> 24);
  out[at + 1] = static_cast<char>(value >> 16);
  out[at + 2] = static_cast<char>(value >> 8);
  out[at + 3] = static_cast<char>(value);
}

// Inverse of PutLength. Each byte is widened before shifting, so the top byte cannot spill into a
// sign bit.
uint32_t GetLength(const uint8_t* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

}  // namespace

bool SecureMessage::Build(std::string_view part1, std::string_view part2, std::string_view body,
                          std::string& out) {
  // Only the two parts carry length fields. The body's length is never written; it is whatever
  // follows part 2.
  if (part1.size() > UINT32_MAX || part2.size() > UINT32_MAX) return false;
  // Reserves the header bytes as zeros so WriteHeader can fill them in place. The reserve below
  // lets the three appends run without reallocating.
  out.assign(kHeaderLength, '\0');
  out.reserve(kHeaderLength + part1.size() + part2.size() + body.size());
  WriteHeader(part1.size(), part2.size(), out.data());
  out.append(part1);
  out.append(part2);
  out.append(body);
  return true;
}

// Byte 0 is the header's own length (12), byte 1 is the version, and bytes 2 and 3 stay zero.
// Lengths above 32 bits are truncated by the casts, which is why Build refuses them first.
void SecureMessage::WriteHeader(size_t length1, size_t length2, char* out) {
  out[0] = static_cast<char>(kHeaderLength);
  out[1] = 0;
  out[2] = 0;
  out[3] = 0;
  PutLength(out, 4, static_cast<uint32_t>(length1));
  PutLength(out, 8, static_cast<uint32_t>(length2));
}

// The sum is computed in 64 bits because byte 0 plus two 32-bit lengths can exceed 2^32. For
// example, 12 + 300 + 40 gives 352 bytes before the body. headLength is zeroed first, so on any
// refusal it reads 0.
SecureMessage::ParseResult SecureMessage::MeasureHead(const uint8_t* data, size_t length, uint64_t& headLength) {
  headLength = 0;
  if (data == nullptr || length < kHeaderLength) return ParseResult::kNoData;
  if (data[1] != 0) return ParseResult::kWrongVersion;
  if (data[0] < kHeaderLength) return ParseResult::kCorrupted;
  auto lengthAt = [data](size_t at) {
    return static_cast<uint64_t>(data[at]) << 24 | static_cast<uint64_t>(data[at + 1]) << 16 |
           static_cast<uint64_t>(data[at + 2]) << 8 | static_cast<uint64_t>(data[at + 3]);
  };
  headLength = data[0] + lengthAt(4) + lengthAt(8);
  return ParseResult::kOk;
}

SecureMessage::ParseResult SecureMessage::Parse(const uint8_t* data, size_t length,
                                                std::string_view& part1, std::string_view& part2,
                                                std::string_view& body) {
  if (data == nullptr || length < kHeaderLength) return ParseResult::kNoData;
  if (data[1] != 0) return ParseResult::kWrongVersion;
  // Part 1 starts at the offset in byte 0, not at kHeaderLength, so a longer header is skipped
  // over.
  size_t start = data[0];
  if (start > length) return ParseResult::kCorrupted;
  size_t rest = length - start;
  size_t length1 = GetLength(data + 4);
  size_t length2 = GetLength(data + 8);
  // Each length is checked alone before the sum. With length 100, start 12 and lengths 50 and 40,
  // rest is 88 and 50 + 40 exceeds it, so the result is kCorrupted.
  if (length1 > rest || length2 > rest || length1 + length2 > rest) return ParseResult::kCorrupted;
  const char* text = reinterpret_cast<const char*>(data);
  part1 = std::string_view(text + start, length1);
  part2 = std::string_view(text + start + length1, length2);
  // The body takes every byte left after part 2, possibly none.
  body = std::string_view(text + start + length1 + length2, rest - length1 - length2);
  return ParseResult::kOk;
}

// kCorrupted, and any value outside the enum, fall through to the corrupted-data text after the
// switch.
const char* SecureMessage::ErrorText(ParseResult result) {
  switch (result) {
    case ParseResult::kOk:
      return "";
    case ParseResult::kNoData:
      return "Received security token contains no data.";
    case ParseResult::kWrongVersion:
      return "Incompatible Velgrade version used.";
    case ParseResult::kCorrupted:
      break;
  }
  return "Received security token contains corrupted data.";
}

}  // namespace vserver
