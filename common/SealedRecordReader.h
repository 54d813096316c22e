#pragma once

#include <cstddef>
#include <cstdint>

#include "common/SealedRecord.h"

namespace common {

// Reads the body of an answer framed as sealed records (see SealedRecord).
// The caller keeps the received bytes (in one buffer, appended as they
// come) and asks for the frame at their start; where the bytes were cut on
// arrival does not change the outcome. The caller unwraps each token, and
// the reader then checks the record against the stream: version, stream
// identifier, index (exactly one more than the last) and the final record.
class SealedRecordReader {
 public:
  enum class Result {
    kOk,
    kNeedMore,      // NextToken: no complete frame yet
    kFrameTooLong,  // a frame longer than SealedRecord::kMaxToken, or empty
    kMalformed,     // a record shorter than its header, or an unknown version or flag
    kWrongStream,   // a record of another stream
    kOutOfOrder,    // a record dropped, repeated or moved
    kAfterFinal,    // bytes after the final record
    kTruncated,     // the stream ended before its final record
  };

  // streamId: the SealedRecord::kStreamIdLength bytes this answer must carry
  // (copied).
  explicit SealedRecordReader(const uint8_t* streamId);
  // A reader of a stream whose identifier is the one its first record
  // carries (a request's records, which nothing announces beforehand).
  SealedRecordReader() = default;

  // Looks at the first available received bytes: kOk with the token of the
  // complete frame they start with (pointing into bytes) and frameLength,
  // the count to drop from the front once the token has been used.
  // kNeedMore while the frame is incomplete; a failure is final.
  Result NextToken(const uint8_t* bytes, size_t available, const uint8_t*& token, size_t& tokenLength,
                   size_t& frameLength);
  // Checks the plaintext of the last token and points payload into it.
  // Every check failure is final: later calls fail too.
  Result Accept(const uint8_t* plain, size_t length, const uint8_t*& payload, size_t& payloadLength);
  // The sender closed with left received bytes not taken as a frame: kOk
  // only when the final record was accepted and nothing follows it.
  Result Finish(size_t left) const;

  bool IsComplete() const { return final_; }
  // A short English text for a result, for logs and error pages.
  static const char* Describe(Result result);

 private:
  Result Fail(Result result);

  uint8_t streamId_[SealedRecord::kStreamIdLength] = {};
  bool streamKnown_ = false;
  uint64_t nextIndex_ = 0;
  bool final_ = false;
  Result failure_ = Result::kOk;
};

}  // namespace common
