// Reads arbitrary bytes as a stream of sealed-record frames, taking each
// token as its own plaintext. The reader must never read outside what it is
// given, and whatever it accepts must be a sequence of records numbered from
// 0 that carry the expected stream and end with the final one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/SealedRecordReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kStream[SealedRecord::kStreamIdLength] = {};
  SealedRecordReader reader(kStream);
  size_t at = 0;
  uint64_t accepted = 0;
  for (;;) {
    const uint8_t* token = nullptr;
    size_t length = 0;
    size_t frame = 0;
    SealedRecordReader::Result result = reader.NextToken(data + at, size - at, token, length, frame);
    if (result != SealedRecordReader::Result::kOk) break;
    if (frame > size - at || token != data + at + SealedRecord::kFrameLengthSize) std::abort();
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
    if (reader.Accept(token, length, payload, payloadLength) != SealedRecordReader::Result::kOk) break;
    if (token[4 + 7] != static_cast<uint8_t>(accepted) || payload + payloadLength != token + length) std::abort();
    ++accepted;
    at += frame;
  }
  if (reader.Finish(size - at) == SealedRecordReader::Result::kOk && !reader.IsComplete()) std::abort();
  return 0;
}
