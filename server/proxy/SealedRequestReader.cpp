/*
 * Pulls frames from a two-frame buffer that Fill refills from the client, never asking for more
 * than the announced length leaves. NextToken finds the next frame's token, and Open unwraps it in
 * place and lets records_ check its order and stream. The next NextToken drops that frame, while
 * calling NextToken again before Open returns the same token. Drain discards the rest, so the
 * client can read an answer.
 */
#include "server/proxy/SealedRequestReader.h"

#include <cstring>

#include "server/proxy/RequestClassifier.h"
#include "server/proxy/ServerCredential.h"
#include "server/proxy/SocketIo.h"
#include "session/CvsApi.h"

using common::SealedRecord;
using common::SealedRecordReader;

namespace vserver {

namespace {

// Room for two whole frames: one being used while the next arrives.
constexpr size_t kBufferSize = 2 * (SealedRecord::kFrameLengthSize + SealedRecord::kMaxToken);

}  // namespace

SealedRequestReader::SealedRequestReader(std::string_view received, size_t framedLength, int client,
                                         unsigned idleSeconds)
    : buffer_(kBufferSize), client_(client), idleSeconds_(idleSeconds) {
  // At most framedLength bytes are kept from what came with the header, and no more than the
  // buffer holds.
  size_t take = received.size() < framedLength ? received.size() : framedLength;
  if (take > buffer_.size()) take = buffer_.size();
  std::memcpy(buffer_.data(), received.data(), take);
  end_ = take;
  // Only what framedLength leaves after the bytes already received: 100 announced with 40 received
  // leaves 60 to read.
  leftToRead_ = framedLength - (received.size() < framedLength ? received.size() : framedLength);
  unreceived_ = leftToRead_;
}

bool SealedRequestReader::NextToken(std::string_view& token, std::string& error) {
  // A frame that was found but not yet opened is returned again instead of skipped.
  if (frameLength_ != 0 && !opened_) {
    token = token_;
    return true;
  }
  begin_ += frameLength_;
  frameLength_ = 0;
  opened_ = false;
  for (;;) {
    const uint8_t* start = reinterpret_cast<const uint8_t*>(buffer_.data() + begin_);
    const uint8_t* found = nullptr;
    size_t length = 0;
    size_t frame = 0;
    SealedRecordReader::Result result = records_.NextToken(start, end_ - begin_, found, length, frame);
    if (result == SealedRecordReader::Result::kOk) {
      token_ = std::string_view(reinterpret_cast<const char*>(found), length);
      frameLength_ = frame;
      token = token_;
      return true;
    }
    if (result != SealedRecordReader::Result::kNeedMore) {
      error = SealedRecordReader::Describe(result);
      return false;
    }
    // No more bytes will come, so Finish tells why the buffered rest is not a frame.
    if (leftToRead_ == 0) {
      error = SealedRecordReader::Describe(records_.Finish(end_ - begin_));
      return false;
    }
    if (!Fill(error)) return false;
  }
}

bool SealedRequestReader::Fill(std::string& error) {
  // Unused bytes are moved to the front, so the free room is one span at the end.
  if (begin_ != 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  size_t room = buffer_.size() - end_;
  // Never asks the socket for more than the request still owes, so the bytes of the next request
  // are left unread.
  if (room > leftToRead_) room = leftToRead_;
  ssize_t n = SocketIo::Receive(client_, buffer_.data() + end_, room, idleSeconds_, error);
  if (n < 0) return false;
  if (n == 0) {
    error = SealedRecordReader::Describe(SealedRecordReader::Result::kTruncated);
    return false;
  }
  end_ += static_cast<size_t>(n);
  leftToRead_ -= static_cast<size_t>(n);
  return true;
}

bool SealedRequestReader::Open(gss_ctx_id_t handle, std::string_view& payload, bool& final, std::string& error) {
  // Set first, so that even a refused record is dropped by the next NextToken.
  opened_ = true;
  OM_uint32 minor = 0;
  int conf = 0;
  gss_qop_t qop = 0;
  // The record is decrypted where it was received.
  char* token = buffer_.data() + (token_.data() - buffer_.data());
  size_t offset = 0;
  size_t plainLength = 0;
  OM_uint32 major = cvs_unwrap_in_place(&minor, handle, token, token_.size(), &offset, &plainLength, &conf, &qop);
  if (GSS_ERROR(major)) {
    error = GssStatusText(major, minor);
    return false;
  }
  if (!RequestClassifier::HasProperProtection(conf, qop)) {
    error = "Received security token did not use proper security facilities.";
    return false;
  }
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  SealedRecordReader::Result result =
      records_.Accept(reinterpret_cast<const uint8_t*>(token) + offset, plainLength, bytes, length);
  if (result != SealedRecordReader::Result::kOk) {
    error = SealedRecordReader::Describe(result);
    return false;
  }
  payload = std::string_view(reinterpret_cast<const char*>(bytes), length);
  final = records_.IsComplete();
  return true;
}

void SealedRequestReader::Drain() {
  std::string ignored;
  while (leftToRead_ > 0) {
    // Each pass discards the buffer and reads more, until the announced length is consumed or a
    // read fails.
    begin_ = 0;
    end_ = 0;
    frameLength_ = 0;
    if (!Fill(ignored)) return;
  }
}

}  // namespace vserver
