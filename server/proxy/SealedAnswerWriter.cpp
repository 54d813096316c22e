/*
 * Builds each sealed record in one buffer. Callers fill its payload through Write, or through
 * Space and Commit; Commit seals and sends once the payload is full, and Finish seals whatever
 * remains as the final record. index_ numbers the records from zero, and sentBytes_ counts every
 * frame that reached the socket.
 */
#include "server/proxy/SealedAnswerWriter.h"

#include <cstring>
#include <string_view>

#include "server/proxy/ServerCredential.h"
#include "server/proxy/SocketIo.h"
#include "session/CvsApi.h"

using common::SealedRecord;

namespace vserver {

SealedAnswerWriter::SealedAnswerWriter(gss_ctx_id_t handle, uint32_t qop, const uint8_t* streamId, int client,
                                       unsigned idleSeconds)
    : handle_(handle),
      qop_(qop),
      client_(client),
      idleSeconds_(idleSeconds),
      record_(kRecordAt + SealedRecord::kHeaderLength + SealedRecord::kMaxPayload + CVS_WRAP_SUFFIX) {
  std::memcpy(streamId_, streamId, sizeof streamId_);
}

std::string SealedAnswerWriter::Head() {
  return std::string("HTTP/1.0 200 Velgrade data follows\r\nContent-Type: ") + SealedRecord::kContentType +
         "\r\n\r\n";
}

// Copies in pieces no larger than the room left, so a write of two and a half payloads sends two
// full records and leaves half a payload for the next call.
bool SealedAnswerWriter::Write(const char* bytes, size_t length, std::string& error) {
  while (length > 0) {
    size_t room = 0;
    char* space = Space(room);
    size_t take = length < room ? length : room;
    std::memcpy(space, bytes, take);
    if (!Commit(take, error)) return false;
    bytes += take;
    length -= take;
  }
  return true;
}

char* SealedAnswerWriter::Space(size_t& room) {
  room = SealedRecord::kMaxPayload - filled_;
  return record_.data() + kRecordAt + SealedRecord::kHeaderLength + filled_;
}

bool SealedAnswerWriter::Commit(size_t length, std::string& error) {
  filled_ += length;
  // A record that reaches exactly kMaxPayload is sent at once. An answer ending on a record
  // boundary is therefore followed by an empty final record from Finish.
  return filled_ < SealedRecord::kMaxPayload || Seal(false, error);
}

bool SealedAnswerWriter::Finish(std::string& error) { return Seal(true, error); }

bool SealedAnswerWriter::Seal(bool final, std::string& error) {
  auto* bytes = reinterpret_cast<uint8_t*>(record_.data());
  SealedRecord::WriteHeader(index_, final, streamId_, bytes + kRecordAt);
  // The record is sealed where it lies, its token written around it, and the
  // frame's length put in front: one frame, sent from this buffer.
  OM_uint32 minor = 0;
  int conf = 0;
  size_t tokenLength = 0;
  OM_uint32 major = cvs_wrap_in_place(&minor, handle_, 1, qop_, bytes, record_.size(), kRecordAt,
                                      SealedRecord::kHeaderLength + filled_, &tokenLength, &conf);
  // A wrap that reports no confidentiality is refused rather than sent.
  if (GSS_ERROR(major) || conf == 0) {
    error = "cannot wrap a record: " + GssStatusText(major, minor);
    return false;
  }
  ++index_;
  filled_ = 0;
  // Because kRecordAt is the frame length size plus the token's front, this is the buffer's first
  // byte: length, token front, record and tag lie there back to back.
  uint8_t* frame = bytes + kRecordAt - CVS_WRAP_PREFIX - SealedRecord::kFrameLengthSize;
  SealedRecord::WriteFrameLength(static_cast<uint32_t>(tokenLength), frame);
  std::string_view piece(reinterpret_cast<const char*>(frame), SealedRecord::kFrameLengthSize + tokenLength);
  if (!SocketIo::SendAll(client_, &piece, 1, idleSeconds_, error)) return false;
  sentBytes_ += piece.size();
  return true;
}

}  // namespace vserver
