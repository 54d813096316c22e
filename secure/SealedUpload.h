#pragma once

#include <cstddef>
#include <cstdint>

#include "common/BinData.h"
#include "common/GString.h"
#include "common/SealedRecord.h"

namespace secure {

class SecurityContext;

// The client's side of one request whose body goes to the server proxy as
// sealed records (see SealedRecord) while the browser is still sending it.
// The secure message (its header, the request line, the header lines, then
// the body) is cut into records of exactly SealedRecord::kMaxPayload bytes,
// the last one shorter and marked final, so the last body bytes travel in
// the final record. Every record's token has the same overhead, so the
// length of all frames together is known once the first record is wrapped.
// Holds one record's plaintext at a time; the plaintext is wiped when done.
class SealedUpload {
 public:
  // streamId: a fresh random identifier (copied); part1, part2: the request
  // line and header lines of the secure message; bodyLength: the bytes the
  // body will have.
  SealedUpload(const uint8_t* streamId, const GString& part1, const GString& part2, uint64_t bodyLength);
  ~SealedUpload();

  SealedUpload(const SealedUpload&) = delete;
  SealedUpload& operator=(const SealedUpload&) = delete;

  // Adds body bytes (beyond bodyLength they are not taken; taken says how
  // many were), wrapping every record they complete with context under qop
  // and appending its frame to frames. The first call also takes the head.
  // False with errorText when a record cannot be wrapped.
  bool Take(SecurityContext& context, uint32_t qop, const uint8_t* bytes, size_t length, size_t& taken,
            BinData& frames, GString& errorText);

  // True once the first record has been wrapped; FramedLength is then the
  // length of every frame together (the HTTP body of the request).
  bool HasFramedLength() const { return overheadKnown_; }
  uint64_t FramedLength() const { return framedLength_; }
  // True once the final record has been wrapped.
  bool IsComplete() const { return sealed_ == messageLength_; }

  // The header lines of the request that carries the frames.
  static GString Head(uint64_t framedLength);

 private:
  bool Put(SecurityContext& context, uint32_t qop, const uint8_t* bytes, size_t length, BinData& frames,
           GString& errorText);
  bool Seal(SecurityContext& context, uint32_t qop, BinData& frames, GString& errorText);

  uint8_t streamId_[common::SealedRecord::kStreamIdLength];
  // The secure message's header, request line and header lines, until the
  // first Take puts them into records.
  BinData head_;
  uint64_t bodyLength_;
  uint64_t bodyTaken_ = 0;
  uint64_t messageLength_;
  // Message bytes put into records so far (sealed or in record_).
  uint64_t sealed_ = 0;
  // The record header's room, then filled_ payload bytes.
  BinData record_;
  size_t filled_ = 0;
  uint64_t index_ = 0;
  bool overheadKnown_ = false;
  size_t overhead_ = 0;
  uint64_t framedLength_ = 0;
};

}  // namespace secure
