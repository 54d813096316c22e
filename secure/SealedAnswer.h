#pragma once

#include <cstddef>
#include <cstdint>

#include "common/BinData.h"
#include "common/GString.h"
#include "common/SealedRecordReader.h"

namespace secure {

class SecurityContext;

// The client's side of one answer that arrives as sealed records (see
// SealedRecord): it unwraps each record with the transaction's context,
// checks its protection and its place in the stream, gathers the status line
// and header from the first bytes and hands every later byte on as body.
// Nothing leaves it before the record that carried it has been
// authenticated. Holds one record's plaintext and the head of the answer;
// the frames stay in the caller's buffer.
class SealedAnswer {
 public:
  // The head (status line and header) may not exceed this many bytes.
  static constexpr size_t kMaxHead = 1024 * 1024;

  // streamId: the identifier sent in this request's field (copied).
  explicit SealedAnswer(const uint8_t* streamId);

  // Unwraps the records complete at the start of received, drops them from
  // it and appends their body bytes to body. False with errorText on the
  // first fault; the answer is then unusable.
  bool Consume(SecurityContext& context, BinData& received, BinData& body, GString& errorText);
  // The server closed with left bytes unused: false with errorText unless
  // the answer is complete.
  bool Finish(size_t left, GString& errorText) const;

  // Once true, Line and Header hold the answer's status line and header.
  bool HasHead() const { return headDone_; }
  const GString& Line() const { return line_; }
  const GString& Header() const { return header_; }

 private:
  bool TakePayload(const uint8_t* payload, size_t length, BinData& body, GString& errorText);
  bool ParseHead(GString& errorText);
  bool Fail(const char* reason, GString& errorText) const;

  common::SealedRecordReader reader_;
  BinData head_;
  bool headDone_ = false;
  GString line_;
  GString header_;
};

}  // namespace secure
