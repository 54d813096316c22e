/*
 * Turns a request's secure message into sealed record frames while the body is still arriving. The
 * constructor builds the head once. Each Take feeds the head on its first call and then body bytes
 * through Put into record_. Put hands the record to Seal whenever its payload area fills or the
 * last message byte arrives. Seal writes the record header and wraps the record. It fixes the
 * total framed length from the first token's overhead and appends a length-prefixed frame to the
 * caller's buffer. sealed_, filled_ and index_ carry the position between calls.
 */
#include "secure/SealedUpload.h"

#include <cstring>

#include "common/MessageIds.h"
#include "common/SecureMessage.h"
#include "engine/Velgrade.h"
#include "secure/LibraryBuffer.h"
#include "secure/SecurityContext.h"

using common::kMsgNoMemoryForOutputToken;
using common::SealedRecord;
using common::SecureMessage;
using engine::Velgrade;

namespace secure {

SealedUpload::SealedUpload(const uint8_t* streamId, const GString& part1, const GString& part2,
                           uint64_t bodyLength)
    : bodyLength_(bodyLength) {
  // Exactly kStreamIdLength bytes are copied, so streamId must hold at least that many.
  std::memcpy(streamId_, streamId, sizeof streamId_);
  // A head that cannot be built is left empty, and the first Take reports it.
  (void)SecureMessage::Build(part1, part2, BinData(), head_);
  // Put compares sealed_ with messageLength_ to find the record that must be final.
  messageLength_ = head_.GetLength() + bodyLength;
}

SealedUpload::~SealedUpload() {
  // Clearing wipes the last record's plaintext and any head not yet put into records.
  record_.Clear();
  head_.Clear();
}

GString SealedUpload::Head(uint64_t framedLength) {
  GString head;
  // framedLength becomes the Content-Length of the request that carries the frames.
  head.Format("Content-Type: %s\r\nContent-Length: %llu\r\n\r\n", SealedRecord::kContentType,
              static_cast<unsigned long long>(framedLength));
  return head;
}

bool SealedUpload::Take(SecurityContext& context, uint32_t qop, const uint8_t* bytes, size_t length,
                        size_t& taken, BinData& frames, GString& errorText) {
  taken = 0;
  // record_ is sized once, on first use, to header room plus the largest payload, and is reused
  // for every record.
  if (record_.IsEmpty() && record_.SetLength(SealedRecord::kHeaderLength + SealedRecord::kMaxPayload) != 0) {
    errorText = Velgrade::LoadMessage(kMsgNoMemoryForOutputToken);
    return false;
  }
  // head_ is cleared only after it has been put, so an empty head with nothing sealed means Build
  // failed.
  if (head_.IsEmpty() && sealed_ == 0) {
    // The head could not be built (a part longer than 4 GiB, or no memory).
    errorText = Velgrade::LoadMessage(kMsgNoMemoryForOutputToken);
    return false;
  }
  if (!head_.IsEmpty()) {
    if (!Put(context, qop, head_.GetData(), head_.GetLength(), frames, errorText)) return false;
    head_.Clear();
  }
  // Example: with bodyLength_ 100, 80 bytes already taken and 50 offered, take is 20; the other 30
  // are left for the caller.
  uint64_t left = bodyLength_ - bodyTaken_;
  size_t take = length < left ? length : static_cast<size_t>(left);
  if (!Put(context, qop, bytes, take, frames, errorText)) return false;
  bodyTaken_ += take;
  taken = take;
  return true;
}

bool SealedUpload::Put(SecurityContext& context, uint32_t qop, const uint8_t* bytes, size_t length,
                       BinData& frames, GString& errorText) {
  while (length > 0) {
    // Payload bytes go after the header room, at offset kHeaderLength + filled_.
    size_t room = SealedRecord::kMaxPayload - filled_;
    size_t take = length < room ? length : room;
    std::memcpy(record_.GetData() + SealedRecord::kHeaderLength + filled_, bytes, take);
    filled_ += take;
    sealed_ += take;
    bytes += take;
    length -= take;
    // A record is sealed as soon as it is full or holds the last message byte. A message that ends
    // exactly on a record boundary therefore ends with a full final record, not an empty one.
    if ((filled_ == SealedRecord::kMaxPayload || sealed_ == messageLength_) &&
        !Seal(context, qop, frames, errorText))
      return false;
  }
  return true;
}

bool SealedUpload::Seal(SecurityContext& context, uint32_t qop, BinData& frames, GString& errorText) {
  bool final = sealed_ == messageLength_;
  SealedRecord::WriteHeader(index_, final, streamId_, record_.GetData());
  size_t plainLength = SealedRecord::kHeaderLength + filled_;
  LibraryBuffer token;
  if (!context.WrapRecord(record_.GetData(), plainLength, qop, token, errorText)) return false;
  // The token must be no shorter than its plaintext, so the overhead cannot underflow, and no
  // longer than kMaxToken.
  if (token.Length() < plainLength || token.Length() > SealedRecord::kMaxToken) {
    errorText = Velgrade::LoadMessage(kMsgNoMemoryForOutputToken);
    return false;
  }
  size_t overhead = token.Length() - plainLength;
  if (!overheadKnown_) {
    // The record count rounds up; for example, two full payloads plus one byte need three records.
    uint64_t records = (messageLength_ + SealedRecord::kMaxPayload - 1) / SealedRecord::kMaxPayload;
    framedLength_ =
        messageLength_ + records * (SealedRecord::kFrameLengthSize + SealedRecord::kHeaderLength + overhead);
    overhead_ = overhead;
    overheadKnown_ = true;
  } else if (overhead != overhead_) {
    // The announced length of the frames would not hold.
    errorText = Velgrade::LoadMessage(kMsgNoMemoryForOutputToken);
    return false;
  }
  uint8_t frame[SealedRecord::kFrameLengthSize];
  // Each frame is the token's length followed by the token.
  SealedRecord::WriteFrameLength(static_cast<uint32_t>(token.Length()), frame);
  size_t needed = frames.GetLength() + sizeof frame + token.Length();
  // Doubling the reserve keeps repeated appends from copying the frames over and over.
  size_t doubled = 2 * frames.GetLength();
  if ((needed > frames.GetCapacity() && frames.Reserve(needed > doubled ? needed : doubled) != 0) ||
      frames.Append(frame, sizeof frame) != 0 || frames.Append(token.Bytes(), token.Length()) != 0) {
    errorText = Velgrade::LoadMessage(kMsgNoMemoryForOutputToken);
    return false;
  }
  ++index_;
  // The next record starts empty under the next index.
  filled_ = 0;
  return true;
}

}  // namespace secure
