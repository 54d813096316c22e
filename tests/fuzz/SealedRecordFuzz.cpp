// Reads arbitrary bytes as a stream of sealed-record frames, taking each
// token as its own plaintext, with a reader of an answer (its stream known)
// and of a request (the stream taken from the first record). The reader must
// never read outside what it is given, and whatever it accepts must be a
// sequence of records numbered from 0 that carry one stream and end with the
// final one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/SealedRecordReader.h"

using common::SealedRecord;
using common::SealedRecordReader;

namespace {

void ReadAll(SealedRecordReader& reader, const uint8_t* data, size_t size) {
  size_t at = 0;
  const uint8_t* firstStream = nullptr;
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
    if (firstStream == nullptr) firstStream = token + 12;
    if (std::memcmp(firstStream, token + 12, SealedRecord::kStreamIdLength) != 0) std::abort();
    ++accepted;
    at += frame;
  }
  if (reader.Finish(size - at) == SealedRecordReader::Result::kOk && !reader.IsComplete()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kStream[SealedRecord::kStreamIdLength] = {};
  SealedRecordReader answer(kStream);
  ReadAll(answer, data, size);
  SealedRecordReader request;
  ReadAll(request, data, size);
  return 0;
}
