#include "server/proxy/SealedAnswerWriter.h"

#include <cstring>
#include <string_view>

#include "server/proxy/GssBuffer.h"
#include "server/proxy/ServerCredential.h"
#include "server/proxy/SocketIo.h"

namespace vserver {

SealedAnswerWriter::SealedAnswerWriter(gss_ctx_id_t handle, uint32_t qop, const uint8_t* streamId, int client,
                                       unsigned idleSeconds)
    : handle_(handle),
      qop_(qop),
      client_(client),
      idleSeconds_(idleSeconds),
      record_(SealedRecord::kHeaderLength + SealedRecord::kMaxPayload) {
  std::memcpy(streamId_, streamId, sizeof streamId_);
}

std::string SealedAnswerWriter::Head() {
  return std::string("HTTP/1.0 200 Velgrade data follows\r\nContent-Type: ") + SealedRecord::kContentType +
         "\r\n\r\n";
}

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
  return record_.data() + SealedRecord::kHeaderLength + filled_;
}

bool SealedAnswerWriter::Commit(size_t length, std::string& error) {
  filled_ += length;
  return filled_ < SealedRecord::kMaxPayload || Seal(false, error);
}

bool SealedAnswerWriter::Finish(std::string& error) { return Seal(true, error); }

bool SealedAnswerWriter::Seal(bool final, std::string& error) {
  SealedRecord::WriteHeader(index_, final, streamId_, reinterpret_cast<uint8_t*>(record_.data()));
  gss_buffer_desc input{SealedRecord::kHeaderLength + filled_, record_.data()};
  OM_uint32 minor = 0;
  int conf = 0;
  GssBuffer token;
  OM_uint32 major = gss_wrap(&minor, handle_, 1, qop_, &input, &conf, token.Out());
  if (GSS_ERROR(major) || conf == 0) {
    error = "cannot wrap a record: " + GssStatusText(major, minor);
    return false;
  }
  ++index_;
  filled_ = 0;
  uint8_t frame[SealedRecord::kFrameLengthSize];
  SealedRecord::WriteFrameLength(static_cast<uint32_t>(token.Size()), frame);
  std::string_view pieces[] = {std::string_view(reinterpret_cast<const char*>(frame), sizeof frame), token.View()};
  if (!SocketIo::SendAll(client_, pieces, 2, idleSeconds_, error)) return false;
  sentBytes_ += sizeof frame + token.Size();
  return true;
}

}  // namespace vserver
