#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/BinData.h"
#include "common/GString.h"

namespace common {

// The plaintext carried inside every wrapped token, read and written the same
// way by the client and the server: a 12-byte header (its own length, a
// format version of 0, two reserved bytes, the lengths of part 1 and part 2,
// most significant byte first), part 1 (a request or status line), part 2
// (header lines) and the body (every remaining byte).
//
// A reader never trusts a length beyond the bytes it holds. The header's own
// length byte says where part 1 starts; the incremental reader (MeasureHead)
// refuses one shorter than a header, Parse takes it as given.
class SecureMessage {
 public:
  // Why a plaintext could not be read or written.
  enum class Result {
    kOk,
    kNoData,        // shorter than a header
    kWrongVersion,  // format version other than 0
    kCorrupted,     // lengths beyond the end of the plaintext
    kNoMemory,      // the parts could not be sized
  };

  static constexpr size_t kHeaderLength = 12;
  static constexpr uint8_t kVersion = 0;

  // Writes the plaintext for the three parts into message (replacing it).
  // False when a part is longer than its 32-bit length field allows or memory
  // is exhausted; message is then wiped.
  static bool Build(const GString& part1, const GString& part2, const BinData& body, BinData& message);
  // The same into a string. False when a part is too long for its length field.
  static bool Build(std::string_view part1, std::string_view part2, std::string_view body, std::string& out);

  // Writes the 12-byte header for parts of these lengths (each below 4 GiB)
  // into out, which has room for kHeaderLength bytes.
  static void WriteHeader(size_t length1, size_t length2, char* out);

  // The length of the header and parts 1 and 2 of a plaintext that starts
  // with bytes (the body follows them); kNoData while fewer than
  // kHeaderLength bytes are given.
  static Result MeasureHead(const uint8_t* bytes, size_t length, uint64_t& headLength);

  // Splits a plaintext into views of its three parts; they point into bytes.
  static Result Parse(const uint8_t* bytes, size_t length, std::string_view& part1, std::string_view& part2,
                      std::string_view& body);
  // Splits a plaintext into copies of its parts; kNoMemory when they cannot
  // be sized.
  static Result Parse(const uint8_t* bytes, size_t length, GString& part1, GString& part2, BinData& body);

  // The string-table message a client shows for a refused plaintext (0 for kOk).
  static unsigned MessageId(Result result);
  // The text the server sends for a refused plaintext: the same words as the
  // string-table message, for a process that carries no string table.
  static const char* ErrorText(Result result);
};

}  // namespace common
