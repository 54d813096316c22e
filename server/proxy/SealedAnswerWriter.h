#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/SealedRecord.h"
#include "session/CvsApi.h"
#include "session/GssApi.h"

namespace vserver {

// Sends one answer to a client proxy as sealed records (see SealedRecord):
// bytes are gathered into the payload of the current record (received in
// place where they come from a socket), and each full record is wrapped with
// the context and sent as one frame. Finish sends the final record; an
// answer that stops without it is refused by the client. Holds one record
// at a time, whatever the size of the answer, and seals it in place.
class SealedAnswerWriter {
 public:
  // handle, qop: the context and protection to wrap under; streamId: the
  // client's identifier (copied); client: the connected socket the frames
  // go to, with idleSeconds bounding each wait for room.
  SealedAnswerWriter(gss_ctx_id_t handle, uint32_t qop, const uint8_t* streamId, int client,
                     unsigned idleSeconds);

  // The head of the client's answer: the status line and the content type
  // that announce sealed records.
  static std::string Head();

  // Adds bytes to the answer, sending every record they fill.
  bool Write(const char* bytes, size_t length, std::string& error);
  // The free part of the current record, to receive into; then how many
  // bytes were put there (a full record is sent).
  char* Space(size_t& room);
  bool Commit(size_t length, std::string& error);
  // Sends what is left as the final record.
  bool Finish(std::string& error);
  // The bytes of the records sent whole so far.
  uint64_t SentBytes() const { return sentBytes_; }

 private:
  bool Seal(bool final, std::string& error);

  // Where the record starts in record_: after room for the frame's length
  // and the front of its token.
  static constexpr size_t kRecordAt = common::SealedRecord::kFrameLengthSize + CVS_WRAP_PREFIX;

  gss_ctx_id_t handle_;
  uint32_t qop_;
  uint8_t streamId_[common::SealedRecord::kStreamIdLength];
  int client_;
  unsigned idleSeconds_;
  // Room for the frame's length and the token's front, the record header's
  // room, then the payload (filled_ bytes of it), then room for the tag.
  std::vector<char> record_;
  size_t filled_ = 0;
  uint64_t index_ = 0;
  uint64_t sentBytes_ = 0;
};

}  // namespace vserver
