#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// Frames one HTTP/1.0 message (a request or a response) from bytes fed in
// pieces of any size; the result does not depend on where the pieces were
// cut. It knows no sockets: its callers receive the bytes. The first line
// keeps its line end; the header keeps every line end, including the empty
// line that closes it. A request line without a version (a simple request)
// has no header.
//
// Bounded: a first line and header longer than maxHeader, or a body longer
// than maxBody, is an error, never a growing buffer. A request body is what
// Content-Length announces (none without it); a response body ends at its
// Content-Length or, without one, when the peer closes. Chunked transfer
// coding is refused: both sides speak HTTP/1.0.
//
// A caller that keeps the body itself (SetHeadOnly) uses the reader for the
// first line and header alone and asks it how the body is framed
// (DecideBody).
class HttpMessageReader {
 public:
  enum class Kind { kRequest, kResponse };
  enum class Status { kNeedMore, kComplete, kError };
  // How a body is framed: there is none, it has an announced length, it runs
  // until the peer closes, or the message is refused.
  enum class BodyFraming { kNone, kLength, kUntilClose, kRefused };
  struct BodyDecision {
    BodyFraming framing;
    // The announced length (kLength).
    size_t length;
    // Why the message is refused (kRefused), and whether a limit was passed.
    const char* reason;
    bool tooLarge;
  };
  // The rules on which the two sides differ; the defaults are the server's.
  struct BodyRules {
    // A header naming a transfer coding is refused; otherwise the coding is
    // not looked at and the body is framed by the other rules.
    bool refuseTransferCoding = true;
    // A response's body runs until the peer closes, whatever its status line
    // and header say.
    bool responsesUntilClose = false;
    // Leading zeros of a Content-Length do not count toward its digit limit.
    bool zeroPaddedLengths = false;
  };
  // The rules of a proxy that relays what it reads as it came: transfer
  // codings pass, answers run until the origin closes, and a length may be
  // zero-padded.
  static BodyRules RelayRules() { return BodyRules{false, true, true}; }

  HttpMessageReader(Kind kind, size_t maxHeader, size_t maxBody);

  // A response to a HEAD request carries no body.
  void SetAnswersHead(bool answersHead) { answersHead_ = answersHead; }
  // Keeps room bytes free in front of the body, so a caller can put its own
  // framing there and use framing and body as one block (FrontOfBody).
  // Before the first Feed.
  void SetBodyFrontRoom(size_t room) { frontRoom_ = room; }
  // Whether a body of announced length is allocated whole as soon as its
  // length is known (so it can be received in place), or grows with what
  // arrives (for untrusted peers that may announce more than they send).
  // On by default; before the first Feed.
  void SetPresize(bool presize) { presize_ = presize; }
  // The message is complete once its head is in: nothing about the body is
  // decided or kept, and the first line need not hold anything but a line
  // end. Before the first Feed.
  void SetHeadOnly() { headOnly_ = true; }
  // Before the first Feed.
  void SetBodyRules(const BodyRules& rules) { rules_ = rules; }
  // How the body of the message whose head is in is framed by the rules
  // (maxBody bounds an announced length). A response read until the peer
  // closes needs no head.
  BodyDecision DecideBody() const;

  // A request whose Content-Type is type (ignoring case) is complete, whatever
  // its length, once its header and the first prefix bytes of its body (or
  // the whole body when shorter) are in, or when the peer closes after its
  // header: Body() then holds the body bytes fed so far (at most the
  // announced length), and the caller reads the rest from the connection
  // itself (IsStreamed). Before the first Feed.
  void SetStreamedContentType(std::string type, size_t prefix) {
    streamedType_ = std::move(type);
    streamedPrefix_ = prefix;
  }
  bool IsStreamed() const { return streamed_; }

  // Takes received bytes. Bytes after a complete message are ignored.
  Status Feed(const char* bytes, size_t length);
  // Takes received bytes as far as the head goes: on return bytes and length
  // describe what follows the head (nothing while it is incomplete, all of
  // it once the message is complete or refused).
  Status FeedHead(const char*& bytes, size_t& length);
  // The peer closed: completes a response read to its end, fails anything cut.
  Status FinishInput();

  Status GetStatus() const;
  // True once the first line and header are in (FirstLine, Header).
  bool HasHead() const { return headDone_; }
  const std::string& FirstLine() const { return firstLine_; }
  const std::string& Header() const { return header_; }
  // The head received so far while it is incomplete (first line and header
  // as one text); empty once it is split into FirstLine and Header.
  const std::string& PartialHead() const { return head_; }
  std::string_view Body() const;
  // Hands over the storage; the body starts at offset in it. The reader is
  // spent afterwards.
  std::string TakeBody(size_t& offset);
  // The length bytes right in front of the body (within the front room),
  // or null when the room is smaller.
  char* FrontOfBody(size_t length);

  // Receiving in place: where the next body bytes of a message of known
  // length go and how many still fit (null and 0 when the body is not being
  // read so), then how many were written there.
  char* BodySpace(size_t& room);
  Status CommitBody(size_t length);
  // The bytes of the message held so far (head and body storage).
  size_t BufferedSize() const {
    return head_.capacity() + firstLine_.size() + header_.size() + storage_.capacity();
  }
  // Once the header is in: the body's announced length (0 for an answer
  // that has none), or SIZE_MAX when it runs until the peer closes.
  size_t GetBodyLength() const { return untilClose_ ? SIZE_MAX : bodyLength_; }
  // Why the message was refused; tooLarge when a limit was passed.
  const std::string& GetError() const { return error_; }
  bool IsTooLarge() const { return tooLarge_; }

 private:
  // Reading the head, reading the body, done, or refused.
  enum class State { kHead, kBody, kComplete, kError };

  // The one way the state changes; returns the status it gives.
  Status MoveTo(State next);
  Status Fail(const char* reason, bool tooLarge = false);
  Status TakeHead(const char*& bytes, size_t& length);
  size_t FindHeadEnd(size_t from) const;
  Status SplitHead(size_t end);
  Status DecideBodyLength();
  Status TakeStreamedBody(const char* bytes, size_t length);
  Status TakeBody(const char* bytes, size_t length);
  bool IsStreamedType() const;
  bool ParseLength(const std::string& text, size_t& out) const;

  Kind kind_;
  BodyRules rules_;
  size_t maxHeader_;
  size_t maxBody_;
  bool answersHead_ = false;
  bool headOnly_ = false;
  State state_ = State::kHead;
  bool headDone_ = false;
  bool untilClose_ = false;
  size_t bodyLength_ = 0;
  size_t scanned_ = 0;
  std::string head_;
  std::string firstLine_;
  std::string header_;
  // The front room, then the body (filled_ bytes of it so far).
  std::string storage_;
  size_t frontRoom_ = 0;
  bool presize_ = true;
  size_t filled_ = 0;
  std::string error_;
  bool tooLarge_ = false;
  std::string streamedType_;
  size_t streamedPrefix_ = 0;
  bool streamed_ = false;
};

}  // namespace common
