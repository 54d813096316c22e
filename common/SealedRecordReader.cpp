/*
 * Checks a sealed record stream in two steps per record: NextToken finds a complete frame at the
 * front of the caller's buffer, the caller unwraps the token, and Accept checks the record header
 * against the stream state. The state (stream identifier, next expected index, whether the final
 * record came) advances only in Accept. The first failure is stored by Fail, so every later
 * NextToken or Accept returns it. Finish judges the end of the stream once the sender has closed.
 */
#include "common/SealedRecordReader.h"

#include <cstring>

namespace common {

SealedRecordReader::SealedRecordReader(const uint8_t* streamId) : streamKnown_(true) {
  std::memcpy(streamId_, streamId, sizeof streamId_);
}

SealedRecordReader::Result SealedRecordReader::Fail(Result result) {
  failure_ = result;
  return result;
}

SealedRecordReader::Result SealedRecordReader::NextToken(const uint8_t* bytes, size_t available,
                                                         const uint8_t*& token, size_t& tokenLength,
                                                         size_t& frameLength) {
  token = nullptr;
  tokenLength = 0;
  frameLength = 0;
  if (failure_ != Result::kOk) return failure_;
  // An empty buffer is checked before the final flag, so having nothing left after the final
  // record is not an error; a single byte more is.
  if (available == 0) return Result::kNeedMore;
  if (final_) return Fail(Result::kAfterFinal);
  if (available < SealedRecord::kFrameLengthSize) return Result::kNeedMore;
  size_t frame = (static_cast<size_t>(bytes[0]) << 24) | (static_cast<size_t>(bytes[1]) << 16) |
                 (static_cast<size_t>(bytes[2]) << 8) | static_cast<size_t>(bytes[3]);
  // A zero or oversized length fails at once, without waiting for the frame's bytes to arrive.
  if (frame == 0 || frame > SealedRecord::kMaxToken) return Fail(Result::kFrameTooLong);
  // Example: length bytes 00 00 01 00 give a 256-byte token and a frameLength of 260; with 200
  // bytes available the answer is kNeedMore.
  if (available - SealedRecord::kFrameLengthSize < frame) return Result::kNeedMore;
  token = bytes + SealedRecord::kFrameLengthSize;
  tokenLength = frame;
  frameLength = SealedRecord::kFrameLengthSize + frame;
  return Result::kOk;
}

SealedRecordReader::Result SealedRecordReader::Accept(const uint8_t* plain, size_t length,
                                                      const uint8_t*& payload, size_t& payloadLength) {
  payload = nullptr;
  payloadLength = 0;
  if (failure_ != Result::kOk) return failure_;
  if (final_) return Fail(Result::kAfterFinal);
  if (plain == nullptr || length < SealedRecord::kHeaderLength) return Fail(Result::kMalformed);
  if (plain[0] != SealedRecord::kVersion || (plain[1] & ~SealedRecord::kFinal) != 0 || plain[2] != 0 ||
      plain[3] != 0) {
    return Fail(Result::kMalformed);
  }
  // A reader made without an identifier adopts the one in its first record, so that record always
  // passes the comparison below.
  if (!streamKnown_) {
    std::memcpy(streamId_, plain + 12, sizeof streamId_);
    streamKnown_ = true;
  }
  if (std::memcmp(plain + 12, streamId_, sizeof streamId_) != 0) return Fail(Result::kWrongStream);
  uint64_t index = 0;
  for (int i = 0; i < 8; ++i) index = index << 8 | plain[4 + i];
  if (index != nextIndex_) return Fail(Result::kOutOfOrder);
  ++nextIndex_;
  final_ = (plain[1] & SealedRecord::kFinal) != 0;
  payload = plain + SealedRecord::kHeaderLength;
  payloadLength = length - SealedRecord::kHeaderLength;
  return Result::kOk;
}

SealedRecordReader::Result SealedRecordReader::Finish(size_t left) const {
  if (failure_ != Result::kOk) return failure_;
  // kTruncated is not stored: Finish is const and leaves the reader as it was.
  if (!final_) return Result::kTruncated;
  if (left != 0) return Result::kAfterFinal;
  return Result::kOk;
}

const char* SealedRecordReader::Describe(Result result) {
  switch (result) {
    case Result::kOk:
      return "complete";
    case Result::kNeedMore:
      return "incomplete record";
    case Result::kFrameTooLong:
      return "record too long";
    case Result::kMalformed:
      return "malformed record";
    case Result::kWrongStream:
      return "record of another stream";
    case Result::kOutOfOrder:
      return "record missing, repeated or out of order";
    case Result::kAfterFinal:
      return "data after the final record";
    case Result::kTruncated:
      return "records cut short";
  }
  return "unknown failure";
}

}  // namespace common
