/*
 * A state machine that frames one message. Feed and FeedHead collect the head in head_ through
 * TakeHead until FindHeadEnd finds its end. SplitHead then cuts it into firstLine_ and header_,
 * and DecideBodyLength turns DecideBody's framing into body state. Body bytes reach storage_
 * through TakeBody, either appended or written in place through BodySpace and CommitBody. Every
 * state change goes through MoveTo, Fail records the reason first, and GetStatus reports kHead and
 * kBody as kNeedMore.
 */
#include "common/HttpMessageReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/HeaderFields.h"

namespace common {

namespace {

// A simple request such as "GET /a" has one space, while "GET /a HTTP/1.0" has two.
size_t CountBlanks(std::string_view line) { return std::count(line.begin(), line.end(), ' '); }

HttpMessageReader::BodyDecision Refused(const char* reason, bool tooLarge = false) {
  return HttpMessageReader::BodyDecision{HttpMessageReader::BodyFraming::kRefused, 0, reason, tooLarge};
}

HttpMessageReader::BodyDecision Framed(HttpMessageReader::BodyFraming framing, size_t length = 0) {
  return HttpMessageReader::BodyDecision{framing, length, "", false};
}

// The three characters after the first space must be digits: "HTTP/1.0 404 Not Found" gives 404.
// "HTTP/1.0 20" (space at 8, size 11) fails the 8 + 4 > 11 check and gives -1.
int StatusCode(const std::string& statusLine) {
  size_t blank = statusLine.find(' ');
  if (blank == std::string::npos || blank + 4 > statusLine.size()) return -1;
  int code = 0;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(statusLine[i]))) return -1;
    code = code * 10 + (statusLine[i] - '0');
  }
  return code;
}

}  // namespace

HttpMessageReader::HttpMessageReader(Kind kind, size_t maxHeader, size_t maxBody)
    : kind_(kind), maxHeader_(maxHeader), maxBody_(maxBody) {}

HttpMessageReader::Status HttpMessageReader::MoveTo(State next) {
  state_ = next;
  return GetStatus();
}

HttpMessageReader::Status HttpMessageReader::GetStatus() const {
  switch (state_) {
    case State::kComplete:
      return Status::kComplete;
    case State::kError:
      return Status::kError;
    case State::kHead:
    case State::kBody:
      break;
  }
  return Status::kNeedMore;
}

HttpMessageReader::Status HttpMessageReader::Fail(const char* reason, bool tooLarge) {
  error_ = reason;
  tooLarge_ = tooLarge;
  return MoveTo(State::kError);
}

HttpMessageReader::Status HttpMessageReader::Feed(const char* bytes, size_t length) {
  // FeedHead advances bytes past the head, so only what follows it reaches TakeBody. When the head
  // completes or refuses the message, those bytes are ignored.
  if (FeedHead(bytes, length) != Status::kNeedMore || state_ != State::kBody) return GetStatus();
  return TakeBody(bytes, length);
}

HttpMessageReader::Status HttpMessageReader::FeedHead(const char*& bytes, size_t& length) {
  if (state_ != State::kHead) return GetStatus();
  return TakeHead(bytes, length);
}

// Adds bytes to the head until the empty line that ends it; leaves bytes and
// length at what follows.
HttpMessageReader::Status HttpMessageReader::TakeHead(const char*& bytes, size_t& length) {
  // head_ never exceeds maxHeader_: at most room bytes are appended, and reaching the limit
  // without an end fails below. So later calls return before this line and the subtraction cannot
  // wrap.
  size_t room = maxHeader_ - head_.size();
  size_t take = std::min(length, room);
  head_.append(bytes, take);
  // Look for LF (CR) LF from just before the new bytes.
  size_t end = FindHeadEnd(scanned_ >= 2 ? scanned_ - 2 : 0);
  if (end != std::string::npos) {
    // Body bytes appended past the end are handed back. With 20 head bytes and take 100 (size 120)
    // and end 60, unused is 60, and bytes advance by 40.
    size_t unused = head_.size() - end;
    bytes += take - unused;
    length -= take - unused;
    head_.resize(end);
    return SplitHead(end);
  }
  scanned_ = head_.size();
  bytes += take;
  length -= take;
  // >= also refuses a head that exactly fills maxHeader_ without an end.
  if (head_.size() >= maxHeader_) return Fail("the header is too large", true);
  return GetStatus();
}

// Where the head ends (just after its closing empty line, or after the
// request line of a simple request), looking at line feeds from from on;
// npos while it has not ended.
size_t HttpMessageReader::FindHeadEnd(size_t from) const {
  // firstEnd is the first LF of the whole head, so the simple-request rule applies to the first
  // line only.
  size_t firstEnd = head_.find('\n');
  for (size_t i = from; i < head_.size(); ++i) {
    if (head_[i] != '\n') continue;
    // A request line without a version (HTTP/0.9) has no header.
    if (i == firstEnd && kind_ == Kind::kRequest && CountBlanks(std::string_view(head_).substr(0, i)) < 2)
      return i + 1;
    size_t next = i + 1;
    if (next < head_.size() && head_[next] == '\r') ++next;
    // LF LF or LF CR LF closes the head; a CR LF CR LF end is caught at its LF CR LF tail.
    if (next < head_.size() && head_[next] == '\n') return next + 1;
  }
  return std::string::npos;
}

HttpMessageReader::Status HttpMessageReader::SplitHead(size_t end) {
  // An LF is present, since FindHeadEnd only returns after one. For a simple request end is
  // lineEnd + 1 and header_ comes out empty.
  size_t lineEnd = head_.find('\n');
  firstLine_ = head_.substr(0, lineEnd + 1);
  header_ = head_.substr(lineEnd + 1, end - lineEnd - 1);
  head_.clear();
  // Frees the head buffer, whose capacity BufferedSize counts.
  head_.shrink_to_fit();
  headDone_ = true;
  if (headOnly_) return MoveTo(State::kComplete);
  if (firstLine_.find_first_not_of(" \t\r\n") == std::string::npos) return Fail("the first line is empty");
  return DecideBodyLength();
}

HttpMessageReader::Status HttpMessageReader::DecideBodyLength() {
  BodyDecision decision = DecideBody();
  if (decision.framing == BodyFraming::kRefused) return Fail(decision.reason, decision.tooLarge);
  untilClose_ = decision.framing == BodyFraming::kUntilClose;
  bodyLength_ = decision.length;
  // The front room exists from here on, so Body and FrontOfBody can address it even when there is
  // no body.
  storage_.assign(frontRoom_, '\0');
  if (IsStreamedType()) {
    // The caller receives the body from the connection after the prefix.
    streamed_ = true;
    // Without a Content-Length, bodyLength_ is 0, so the prefix becomes 0 and the request
    // completes at once.
    streamedPrefix_ = std::min(bodyLength_, streamedPrefix_);
    return MoveTo(streamedPrefix_ == 0 ? State::kComplete : State::kBody);
  }
  // A known length is stored at once, so the body can be received in place.
  if (!untilClose_ && presize_) storage_.resize(frontRoom_ + bodyLength_);
  return MoveTo(!untilClose_ && bodyLength_ == 0 ? State::kComplete : State::kBody);
}

HttpMessageReader::BodyDecision HttpMessageReader::DecideBody() const {
  // Decided before any header is read, so a relaying proxy can frame responses without a head.
  if (kind_ == Kind::kResponse && rules_.responsesUntilClose) return Framed(BodyFraming::kUntilClose);
  std::string value;
  // Any Transfer-Encoding value is refused, not only chunked.
  if (rules_.refuseTransferCoding && HeaderFields::GetField(header_, "Transfer-Encoding", value))
    return Refused("chunked or other transfer codings are not supported");
  size_t length = 0;
  bool hasLength = HeaderFields::GetField(header_, "Content-Length", value);
  if (hasLength && !ParseLength(value, length)) return Refused("the Content-Length is not a number");
  if (kind_ == Kind::kResponse) {
    int code = StatusCode(firstLine_);
    if (code < 100) return Refused("the status line is not HTTP");
    // Answers to HEAD, 1xx, 204 and 304 have no body, even with a Content-Length.
    if (answersHead_ || code < 200 || code == 204 || code == 304) return Framed(BodyFraming::kNone);
    // A response without a length runs until close, but a request without one has no body.
    if (!hasLength) return Framed(BodyFraming::kUntilClose);
  }
  if (!hasLength) return Framed(BodyFraming::kNone);
  // A streamed body does not pass through the reader: its length is not bounded here.
  if (length > maxBody_ && !IsStreamedType()) return Refused("the body is too large", true);
  return Framed(BodyFraming::kLength, length);
}

// Decimal digits only, at most 18 of them (not counting leading zeros when
// the rules allow them).
bool HttpMessageReader::ParseLength(const std::string& text, size_t& out) const {
  // With padding allowed, "000123" gives start 3, and only its 3 digits count toward 18. An
  // all-zero text gives npos, clamped to size, so it counts as 0 digits.
  size_t start = rules_.zeroPaddedLengths ? std::min(text.find_first_not_of('0'), text.size()) : 0;
  if (text.empty() || text.size() - start > 18) return false;
  size_t value = 0;
  // Every character is parsed, zeros included; a sign, a blank or any other non-digit fails.
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  out = value;
  return true;
}

// Every byte of a streamed body given is kept: the caller has taken it from
// the connection already.
HttpMessageReader::Status HttpMessageReader::TakeStreamedBody(const char* bytes, size_t length) {
  // Capped by the announced length, not by the prefix. With prefix 10, length 1000 and a 300-byte
  // piece, all 300 bytes are stored and the message is complete.
  size_t take = std::min(length, bodyLength_ - filled_);
  storage_.append(bytes, take);
  filled_ += take;
  return MoveTo(filled_ >= streamedPrefix_ ? State::kComplete : State::kBody);
}

HttpMessageReader::Status HttpMessageReader::TakeBody(const char* bytes, size_t length) {
  // An empty piece leaves the state as it is.
  if (state_ != State::kBody || length == 0) return GetStatus();
  if (streamed_) return TakeStreamedBody(bytes, length);
  if (untilClose_ || !presize_) {
    // Until close, every byte is taken; for a known length, at most what remains.
    size_t take = untilClose_ ? length : std::min(length, bodyLength_ - filled_);
    // filled_ stays at or below maxBody_ on this path, so the difference cannot wrap. A piece that
    // would pass it is refused whole, and none of it is stored.
    if (take > maxBody_ - filled_) return Fail("the body is too large", true);
    storage_.append(bytes, take);
    filled_ += take;
    return MoveTo(!untilClose_ && filled_ == bodyLength_ ? State::kComplete : State::kBody);
  }
  size_t room = 0;
  char* space = BodySpace(room);
  size_t take = std::min(length, room);
  std::memcpy(space, bytes, take);
  return CommitBody(take);
}

bool HttpMessageReader::IsStreamedType() const {
  std::string type;
  // The whole value must match, so "text/plain; charset=x" does not match "text/plain". An empty
  // type turns streaming off.
  return kind_ == Kind::kRequest && !streamedType_.empty() &&
         HeaderFields::GetField(header_, "Content-Type", type) && HeaderFields::EqualsNoCase(type, streamedType_);
}

char* HttpMessageReader::BodySpace(size_t& room) {
  room = 0;
  // Only a presized body of known length that is being read is received in place.
  if (state_ != State::kBody || untilClose_ || !presize_ || streamed_) return nullptr;
  room = bodyLength_ - filled_;
  return storage_.data() + frontRoom_ + filled_;
}

HttpMessageReader::Status HttpMessageReader::CommitBody(size_t length) {
  if (state_ != State::kBody) return GetStatus();
  // A count larger than the room is clamped, so filled_ never passes bodyLength_.
  filled_ += std::min(length, bodyLength_ - filled_);
  return MoveTo(filled_ == bodyLength_ ? State::kComplete : State::kBody);
}

std::string_view HttpMessageReader::Body() const {
  // Before DecideBodyLength sets up the storage there is no body to show.
  if (storage_.size() < frontRoom_) return std::string_view();
  return std::string_view(storage_).substr(frontRoom_, filled_);
}

std::string HttpMessageReader::TakeBody(size_t& offset) {
  offset = frontRoom_;
  // Presized storage can be longer than what arrived, so it is cut to front room plus the filled
  // bytes.
  storage_.resize(std::min(storage_.size(), frontRoom_ + filled_));
  filled_ = 0;
  return std::move(storage_);
}

char* HttpMessageReader::FrontOfBody(size_t length) {
  if (length > frontRoom_ || storage_.size() < frontRoom_) return nullptr;
  // With front room 16 and length 4, the result points at offset 12.
  return storage_.data() + frontRoom_ - length;
}

HttpMessageReader::Status HttpMessageReader::FinishInput() {
  if (state_ == State::kComplete || state_ == State::kError) return GetStatus();
  // A streamed request's reader finds out itself that its body was cut.
  if (headDone_ && (untilClose_ || streamed_)) return MoveTo(State::kComplete);
  return Fail(headDone_ ? "the connection closed before the whole body arrived"
                        : "the connection closed before the header was complete");
}

}  // namespace common
