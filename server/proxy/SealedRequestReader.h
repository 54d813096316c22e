#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/SealedRecordReader.h"
#include "session/GssApi.h"

namespace vserver {

// Reads a request that a client proxy sends as sealed records (see
// SealedRecord) from its connection, one record at a time: each is unwrapped
// and checked (protection, stream, place) before any of its bytes is handed
// on. Never reads past the request's announced length; holds at most two
// frames and one record's plaintext, whatever the size of the request.
class SealedRequestReader {
 public:
  // received: the body bytes that came with the request's header (copied);
  // framedLength: the request's Content-Length; client: the connection,
  // with idleSeconds bounding each wait for data.
  SealedRequestReader(std::string_view received, size_t framedLength, int client, unsigned idleSeconds);

  // The token of the frame after the one last opened, read from the client
  // as far as needed (valid until the next Open). False with error when
  // none can be read.
  bool NextToken(std::string_view& token, std::string& error);
  // Unwraps that token under handle, in place, and checks it: payload then
  // points into its plaintext (valid until the next call), final tells
  // whether it was the last record. False with error when the record is
  // refused.
  bool Open(gss_ctx_id_t handle, std::string_view& payload, bool& final, std::string& error);
  // Reads and drops what the client still sends of the request, so that it
  // sees the answer that follows; gives up at the first failure or time-out.
  void Drain();
  // The bytes read from the connection so far (beyond those received).
  size_t ReadFromClient() const { return unreceived_ - leftToRead_; }

 private:
  bool Fill(std::string& error);

  common::SealedRecordReader records_;
  // Received bytes not used yet: buffer_[begin_, end_).
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  // The frame NextToken found, dropped from the buffer by the next call.
  size_t frameLength_ = 0;
  std::string_view token_;
  bool opened_ = false;
  size_t leftToRead_;
  // What was still to read when the reader was made.
  size_t unreceived_;
  int client_;
  unsigned idleSeconds_;
};

}  // namespace vserver
