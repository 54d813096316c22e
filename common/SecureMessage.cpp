/*
 * Builds and splits the plaintext that travels inside each wrapped token: a 12-byte header, two
 * length-prefixed parts and a body that takes whatever bytes remain. Build writes the header
 * through WriteHeader and copies the parts after it; MeasureHead lets a reader learn from the
 * header alone how many bytes precede the body, and Parse checks every length against the bytes
 * given before handing out views or copies. MessageId and ErrorText turn a refusal into the
 * client's string-table message or the server's text.
 */
#include "common/SecureMessage.h"

#include <cstring>

#include "common/MessageIds.h"

namespace common {

namespace {

void PutLength(char* at, uint32_t value) {
  at[0] = static_cast<char>(value >> 24);
  at[1] = static_cast<char>(value >> 16);
  at[2] = static_cast<char>(value >> 8);
  at[3] = static_cast<char>(value);
}

uint64_t GetLength(const uint8_t* at) {
  return (static_cast<uint64_t>(at[0]) << 24) | (static_cast<uint64_t>(at[1]) << 16) |
         (static_cast<uint64_t>(at[2]) << 8) | static_cast<uint64_t>(at[3]);
}

// Only parts 1 and 2 have length fields; the body's length is implied by the total, so it is not
// checked here.
bool FitsLengthField(size_t length) { return length <= UINT32_MAX; }

// Copies the header and the three parts to out, which has room for all of them.
void WriteMessage(std::string_view part1, std::string_view part2, std::string_view body, char* out) {
  SecureMessage::WriteHeader(part1.size(), part2.size(), out);
  out += SecureMessage::kHeaderLength;
  if (!part1.empty()) std::memcpy(out, part1.data(), part1.size());
  out += part1.size();
  if (!part2.empty()) std::memcpy(out, part2.data(), part2.size());
  out += part2.size();
  if (!body.empty()) std::memcpy(out, body.data(), body.size());
}

}  // namespace

bool SecureMessage::Build(const GString& part1, const GString& part2, const BinData& body, BinData& message) {
  message.Clear();
  if (!FitsLengthField(part1.Size()) || !FitsLengthField(part2.Size())) return false;
  size_t total = kHeaderLength + part1.Size() + part2.Size() + body.GetLength();
  // Both the status and the resulting length are checked before any byte is written.
  if (message.SetLength(total) != 0 || message.GetLength() != total) {
    message.Clear();
    return false;
  }
  std::string_view bodyView(reinterpret_cast<const char*>(body.GetData()), body.GetLength());
  WriteMessage(std::string_view(part1.Text(), part1.Size()), std::string_view(part2.Text(), part2.Size()),
               bodyView, reinterpret_cast<char*>(message.GetData()));
  return true;
}

bool SecureMessage::Build(std::string_view part1, std::string_view part2, std::string_view body,
                          std::string& out) {
  // On this failure out is left as it was; otherwise its previous contents are replaced.
  if (!FitsLengthField(part1.size()) || !FitsLengthField(part2.size())) return false;
  // Appending into reserved room writes each byte once (resizing would first
  // zero the whole body).
  out.assign(kHeaderLength, '\0');
  out.reserve(kHeaderLength + part1.size() + part2.size() + body.size());
  // The header overwrites the 12 zero bytes placed by assign, so out ends as header, part 1, part
  // 2 and body in that order.
  WriteHeader(part1.size(), part2.size(), out.data());
  out.append(part1);
  out.append(part2);
  out.append(body);
  return true;
}

void SecureMessage::WriteHeader(size_t length1, size_t length2, char* out) {
  // Byte 0 is the header's own length, 12, which readers use to find where part 1 starts.
  out[0] = static_cast<char>(kHeaderLength);
  out[1] = static_cast<char>(kVersion);
  out[2] = 0;
  out[3] = 0;
  PutLength(out + 4, static_cast<uint32_t>(length1));
  PutLength(out + 8, static_cast<uint32_t>(length2));
}

SecureMessage::Result SecureMessage::MeasureHead(const uint8_t* bytes, size_t length, uint64_t& headLength) {
  headLength = 0;
  if (bytes == nullptr || length < kHeaderLength) return Result::kNoData;
  if (bytes[1] != kVersion) return Result::kWrongVersion;
  if (bytes[0] < kHeaderLength) return Result::kCorrupted;
  // The sum is taken in 64 bits, so it cannot overflow: header 12, part 1 of 17 and part 2 of 40
  // give 69 bytes before the body, whether or not they have arrived yet.
  headLength = bytes[0] + GetLength(bytes + 4) + GetLength(bytes + 8);
  return Result::kOk;
}

SecureMessage::Result SecureMessage::Parse(const uint8_t* bytes, size_t length, std::string_view& part1,
                                           std::string_view& part2, std::string_view& body) {
  if (bytes == nullptr || length < kHeaderLength) return Result::kNoData;
  if (bytes[1] != kVersion) return Result::kWrongVersion;
  size_t start = bytes[0];
  if (start > length) return Result::kCorrupted;
  uint64_t rest = length - start;
  uint64_t length1 = GetLength(bytes + 4);
  uint64_t length2 = GetLength(bytes + 8);
  // Example: 100 bytes with start 12 leave rest 88; parts of 30 and 50 fit and leave a body of 8
  // bytes, while parts of 30 and 60 are kCorrupted.
  if (length1 > rest || length2 > rest || length1 + length2 > rest) return Result::kCorrupted;
  const char* at = reinterpret_cast<const char*>(bytes) + start;
  part1 = std::string_view(at, static_cast<size_t>(length1));
  part2 = std::string_view(at + length1, static_cast<size_t>(length2));
  body = std::string_view(at + length1 + length2, static_cast<size_t>(rest - length1 - length2));
  return Result::kOk;
}

SecureMessage::Result SecureMessage::Parse(const uint8_t* bytes, size_t length, GString& part1, GString& part2,
                                           BinData& body) {
  std::string_view view1;
  std::string_view view2;
  std::string_view bodyView;
  Result result = Parse(bytes, length, view1, view2, bodyView);
  if (result != Result::kOk) return result;
  part1 = GString(view1.data(), view1.size());
  part2 = GString(view2.data(), view2.size());
  // A copy whose size differs from its view is taken as a failed allocation.
  if (part1.Size() != view1.size() || part2.Size() != view2.size()) return Result::kNoMemory;
  if (body.Assign(bodyView.data(), bodyView.size()) != 0) return Result::kNoMemory;
  return Result::kOk;
}

unsigned SecureMessage::MessageId(Result result) {
  switch (result) {
    case Result::kOk:
      return 0;
    case Result::kNoData:
      return kMsgTokenHasNoData;
    case Result::kWrongVersion:
      return kMsgIncompatibleVersion;
    case Result::kCorrupted:
      return kMsgTokenCorrupted;
    case Result::kNoMemory:
      break;
  }
  // Reached for kNoMemory and for any value outside the enumeration.
  return kMsgNoMemoryForToken;
}

const char* SecureMessage::ErrorText(Result result) {
  switch (result) {
    case Result::kOk:
      // kOk has an empty text rather than a null pointer.
      return "";
    case Result::kNoData:
      return "Received security token contains no data.";
    case Result::kWrongVersion:
      return "Incompatible Velgrade version used.";
    case Result::kCorrupted:
      return "Received security token contains corrupted data.";
    case Result::kNoMemory:
      break;
  }
  return "Unable to allocate memory for contents of received security token.";
}

}  // namespace common
