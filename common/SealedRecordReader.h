#pragma once

#include <cstddef>
#include <cstdint>

#include "common/BinData.h"
#include "common/SealedRecord.h"

// Reads the body of an answer framed as sealed records (see SealedRecord)
// from bytes fed in pieces of any size; where the pieces are cut does not
// change the outcome. It splits the frames into tokens, which the caller
// unwraps, and then checks each unwrapped record against the stream: version,
// stream identifier, index (exactly one more than the last) and the final
// record. It holds at most one frame and the bytes of one Feed beyond it.
class SealedRecordReader {
 public:
  enum class Result {
    kOk,
    kNeedMore,      // NextToken: no complete frame yet
    kFrameTooLong,  // a frame longer than SealedRecord::kMaxToken
    kMalformed,     // a record shorter than its header, or an unknown version or flag
    kWrongStream,   // a record of another answer
    kOutOfOrder,    // a record dropped, repeated or moved
    kAfterFinal,    // bytes after the final record
    kTruncated,     // the answer ended before its final record
    kNoMemory,
  };

  // streamId: the SealedRecord::kStreamIdLength bytes this answer must carry
  // (copied).
  explicit SealedRecordReader(const uint8_t* streamId);

  // Takes received bytes. Fails once the final record has been accepted.
  Result Feed(const uint8_t* bytes, size_t length);
  // The next complete frame's token; valid until the next Feed or NextToken.
  Result NextToken(const uint8_t*& token, size_t& length);
  // Checks the plaintext of the token NextToken gave last, and points
  // payload into it. Every check failure is final: later calls fail too.
  Result Accept(const uint8_t* plain, size_t length, const uint8_t*& payload, size_t& payloadLength);
  // The sender closed: kOk only when the final record was accepted and no
  // byte follows it.
  Result Finish() const;

  bool IsComplete() const { return final_; }
  // A short English text for a result, for logs and error pages.
  static const char* Describe(Result result);

 private:
  Result Fail(Result result);

  uint8_t streamId_[SealedRecord::kStreamIdLength];
  BinData pending_;
  size_t taken_ = 0;
  uint64_t nextIndex_ = 0;
  bool final_ = false;
  Result failure_ = Result::kOk;
};
