#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

// A long answer sent as a sequence of sealed records instead of one wrapped
// token, so that neither side holds more than one record of it at a time.
//
// The client proxy asks for it with the request header line
// "Corvask-Records: " + 32 hexadecimal digits (a stream identifier it chose
// at random for this request) inside its wrapped request; a server proxy
// that knows the form answers with the content type
// "application/x-Velgrade-records" and a body of frames, each a 4-byte
// length (most significant byte first) followed by that many bytes of one
// wrapped token. A server that does not know the form ignores the line and
// answers with one token, which the client still takes.
//
// The plaintext of every record starts with a header of kHeaderLength bytes:
// the format version, a flags byte (kFinal on the last record of the answer),
// two zero bytes, the record's index (0 for the first, then one more each
// time, 8 bytes, most significant first) and the stream identifier. The
// record payloads, in index order, make up the secure message of the answer.
// Since the header travels inside the wrapped token it is authenticated with
// the payload: a record altered, dropped, repeated, moved between answers or
// out of order, and an answer without its final record, are all detected.
//
// A client proxy whose server has answered it in sealed records under a
// context sends a large request body the same way under that context: a
// POST of the context's command with this content type and a Content-Length
// covering every frame, the records carrying the secure message of the
// request under a stream identifier of its own (taken by the server from the
// first record). Records then hold exactly kMaxPayload bytes each but the
// last, so the final record carries the last bytes of the body.
class SealedRecord {
 public:
  static constexpr const char* kContentType = "application/x-Velgrade-records";
  static constexpr const char* kRequestField = "Corvask-Records:";
  static constexpr size_t kStreamIdLength = 16;
  static constexpr size_t kHeaderLength = 28;
  static constexpr uint8_t kVersion = 1;
  static constexpr uint8_t kFinal = 0x01;
  // The largest payload a sender puts in one record, and the largest frame
  // a reader accepts (payload, record header and the token's own overhead).
  static constexpr size_t kMaxPayload = 256 * 1024;
  static constexpr size_t kMaxToken = kMaxPayload + kHeaderLength + 1024;
  static constexpr size_t kFrameLengthSize = 4;

  // Writes the record header for index into at (kHeaderLength bytes).
  static void WriteHeader(uint64_t index, bool final, const uint8_t* streamId, uint8_t* at);
  // Writes the frame length (kFrameLengthSize bytes) in front of a token.
  static void WriteFrameLength(uint32_t length, uint8_t* at);

  // The stream identifier as the 32 lower-case hexadecimal digits of the
  // request field (out holds 2 * kStreamIdLength characters, no terminator).
  static void FormatStreamId(const uint8_t* streamId, char* out);
  // Reads the value of the request field (white space around it allowed);
  // false when it is not exactly 32 hexadecimal digits.
  static bool ParseStreamId(const char* text, size_t length, uint8_t* streamId);
};

}  // namespace common
