/*
 * Implements one connection of the proxy engine. It is either a browser connection accepted with a
 * socket, an outgoing connection to an origin that reads responses, or a socketless dummy holding
 * an internal request. A select loop drives it: AddToFdSets picks the sets from state_, and
 * Process hands readiness to DoSend or DoRead. Outgoing text is queued in firstLine_, header_ and
 * data_, and is drained strictly in that order. Incoming heads are framed by head_; DecideLength
 * then chooses whether the body is read into data_. requestFault_ marks a refused browser request,
 * which is answered instead of forwarded.
 */
#include "engine/HttpConnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/HeaderFields.h"
#include "common/MessageIds.h"
#include "common/TokenTypes.h"
#include "engine/Velgrade.h"

namespace winsock = platform::winsock;
using common::HeaderFields;
using common::HttpMessageReader;
using common::kMsgConnectionClosed;
using common::kMsgConnectToServerFailed;
using common::kMsgCreateSocketFailed;
using common::kMsgNoDelayFailed;
using common::kMsgNonBlockingFailed;
using common::kMsgNotHttpRequest;
using common::kMsgReadFromHostFailed;
using common::kMsgRequestHeaderHasNul;
using common::kMsgRequestLengthUnusable;
using common::kMsgSocketError;
using common::kMsgWriteToHostFailed;
using common::TokenTypeName;

using namespace winsock;

namespace engine {

namespace {

// Reasons a browser's request is refused (message numbers).

// True when byte may begin a request: the first letter of a method name.
bool CanBeginRequest(char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

// Frames the first line and header of what a connection reads and decides
// how its body is framed; the body is the connection's own. A response runs
// until the origin closes; a request's transfer coding is passed on as it
// came.
HttpMessageReader HeadReader(HttpMessageReader::Kind kind) {
  // The reader's limit sits one byte above kHeaderLimit. ReadHead then applies kHeaderLimit itself
  // to the head it takes.
  HttpMessageReader reader(kind, HttpConnection::kHeaderLimit + 1, HttpConnection::kBodyLimit);
  reader.SetHeadOnly();
  reader.SetBodyRules(HttpMessageReader::RelayRules());
  return reader;
}

GString DottedPeer(const sockaddr_in& address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
  GString text;
  text.Format("%u.%u.%u.%u:%d", b[0], b[1], b[2], b[3], ntohs(address.sin_port));
  return text;
}

bool StartsWith(const GString& text, const char* prefix) {
  // Only the prefix's length is compared. A shorter text stops at its terminating NUL and does not
  // match.
  return std::strncmp(text.Text(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Accepted browser connection. Socket option failures are only logged, and lastReceived_ starts
// the idle clock used by IsRequestOverdue.
HttpConnection::HttpConnection(Velgrade* engine, SOCKET socket, const sockaddr_in& peer)
    : engine_(*engine),
      head_(HeadReader(HttpMessageReader::Kind::kRequest)),
      peer_(DottedPeer(peer)),
      lastReceived_(time(nullptr)),
      socket_(socket),
      state_(State::kReadingHeader) {
  GString ignored;
  ApplySocketOptions(false, ignored);
  engine_.Log(kLogSocketEvents, "Accepted connection from <%s>\n", peer_.Text());
}

// Outgoing connection. Any failure sets error and returns early, so callers must test error before
// using the object.
HttpConnection::HttpConnection(Velgrade* engine, const sockaddr_in& destination, GString& error)
    : engine_(*engine),
      head_(HeadReader(HttpMessageReader::Kind::kResponse)),
      peer_(DottedPeer(destination)),
      expectsBody_(1),
      readsResponses_(1),
      destination_(destination) {
  error.Empty();
  socket_ = winsock::socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ == INVALID_SOCKET) {
    error = Velgrade::LoadMessage(kMsgCreateSocketFailed, Velgrade::GetSocketErrorText(WSAGetLastError()).Text());
    return;
  }
  ApplySocketOptions(true, error);
  if (!error.IsEmpty()) return;
  int result = winsock::connect(socket_, reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
  int code = result == 0 ? 0 : WSAGetLastError();
  // A non-blocking connect normally reports would-block, meaning the connect is under way.
  // In-progress instead leads DoSend to call connect again.
  if (code == 0 || code == WSAEWOULDBLOCK) {
    state_ = State::kConnecting;
  } else if (code == WSAEINPROGRESS) {
    state_ = State::kConnectAgain;
  } else {
    error = Velgrade::LoadMessage(kMsgConnectToServerFailed, Velgrade::GetSocketErrorText(code).Text());
    return;
  }
  engine_.Log(kLogSocketEvents, "Initiated connection to <%s>\n", peer_.Text());
}

// Dummy connection with no socket. It is complete at once, and its header is built from
// contentLength_, which is set before the body of this constructor runs.
HttpConnection::HttpConnection(Velgrade* engine, const char* requestLine, const BinData& body)
    : engine_(*engine),
      head_(HeadReader(HttpMessageReader::Kind::kRequest)),
      firstLine_(requestLine),
      data_(body),
      contentLength_(static_cast<long>(body.GetLength())),
      state_(State::kComplete) {
  SetInternalBodyType("application/octet-stream");
  engine_.Log(kLogSocketEvents, "Initialized outgoing dummy connection\n");
}

void HttpConnection::Abort() {
  if (socket_ == INVALID_SOCKET) return;
  // Linger on with a zero timeout makes the closesocket in the destructor reset the connection
  // instead of closing it gracefully.
  linger reset{};
  reset.l_onoff = 1;
  reset.l_linger = 0;
  if (setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset) != 0) {
    engine_.Log(kLogSocketData, "Cannot reset the connection to <%s>\n", peer_.Text());
  }
}

HttpConnection::~HttpConnection() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

// When failuresAreFatal is set, the first failure fills error and the second option is not
// attempted. Otherwise each failure is logged and setup carries on.
void HttpConnection::ApplySocketOptions(bool failuresAreFatal, GString& error) {
  if (engine_.GetNoDelaySockets() && SetNoDelay(socket_, true) != 0) {
    GString code = Velgrade::GetSocketErrorText(WSAGetLastError());
    if (failuresAreFatal) {
      error = Velgrade::LoadMessage(kMsgNoDelayFailed, code.Text());
      return;
    }
    engine_.Log(kLogSocketEvents, "Error %s setting no-delay mode.", code.Text());
  }
  if (engine_.GetNonBlockingSockets() && SetNonBlocking(socket_, true) != 0) {
    GString code = Velgrade::GetSocketErrorText(WSAGetLastError());
    if (failuresAreFatal) {
      error = Velgrade::LoadMessage(kMsgNonBlockingFailed, code.Text());
      return;
    }
    engine_.Log(kLogSocketEvents, "Error %s putting socket in non-blocking mode.", code.Text());
  }
}

void HttpConnection::AddToFdSets(SOCKET& largest, FdSet& read, FdSet& write, FdSet& except) const {
  if (socket_ == INVALID_SOCKET || state_ == State::kCreateFailed) return;
  // Everything queued has gone but more body is promised. Watching for writability would wake at
  // once with nothing to send, so only errors are watched.
  bool waitingForBody = state_ == State::kSendingRequest && moreToSend_ && firstLine_.IsEmpty() &&
                        header_.IsEmpty() && data_.IsEmpty();
  if (waitingForBody) {
    FdAdd(socket_, &except);
    if (socket_ > largest) largest = socket_;
    return;
  }
  switch (state_) {
    case State::kConnectAgain:
    case State::kConnecting:
    case State::kSendingRequest:
    case State::kSendingResponse:
      FdAdd(socket_, &write);
      FdAdd(socket_, &except);
      break;
    case State::kComplete:
      // A finished origin response is not watched. A finished browser request stays in the read
      // set so a close or stray bytes are noticed, and kResponseSent takes the default branch the
      // same way.
      if (readsResponses_) return;
      [[fallthrough]];
    default:
      FdAdd(socket_, &read);
      FdAdd(socket_, &except);
      break;
  }
  if (socket_ > largest) largest = socket_;
}

// Returns false when the connection should be dropped; error then holds the reason, if one is
// known.
bool HttpConnection::Process(const FdSet& read, const FdSet& write, const FdSet& except, GString& error) {
  if (socket_ == INVALID_SOCKET) return true;
  bool inRead = FdIsSet(socket_, &read);
  bool inWrite = FdIsSet(socket_, &write);
  bool inExcept = FdIsSet(socket_, &except);
  bool result = true;
  switch (state_) {
    case State::kConnectAgain:
    case State::kConnecting:
    case State::kSendingRequest:
    case State::kSendingResponse:
      if (!inExcept && !inWrite) return true;
      result = DoSend(inExcept, error);
      break;
    case State::kReadingHeader:
    case State::kHeaderComplete:
    case State::kReadingBody:
      if (!inExcept && !inRead) return true;
      result = DoRead(inExcept, inRead, error);
      break;
    case State::kComplete:
    case State::kResponseSent:
      if (inExcept || inRead) {
        result = DoRead(inExcept, inRead, error);
        // Once a message is complete, any failed read is reported as the connection closing,
        // replacing the reason DoRead gave.
        if (!result) error = Velgrade::LoadMessage(kMsgConnectionClosed);
      } else if (inWrite) {
        GetSocketError(socket_, &error);
        result = false;
      }
      break;
    default:
      return true;
  }
  if (!result && !error.IsEmpty()) engine_.Log(kLogSocketEvents, "%s\n", error.Text());
  return result;
}

bool HttpConnection::DoSend(bool inExceptSet, GString& error) {
  if (inExceptSet) {
    int code = GetSocketError(socket_, nullptr);
    // An exception on a connecting socket means the connect failed. Codes that name no real
    // failure are reported as a refused connection.
    if (code == 0 || code == WSAENOTCONN || code == WSAEWOULDBLOCK) code = WSAECONNREFUSED;
    bool connecting = state_ == State::kConnectAgain || state_ == State::kConnecting;
    error = Velgrade::LoadMessage(connecting ? kMsgConnectToServerFailed : kMsgWriteToHostFailed,
                                  Velgrade::GetSocketErrorText(code).Text());
    return false;
  }
  if (state_ == State::kConnectAgain) {
    int result = winsock::connect(socket_, reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
    int code = result == 0 ? 0 : WSAGetLastError();
    // The connect is still pending, so the attempt is repeated on the next writable signal.
    if (code == WSAEINPROGRESS || code == WSAEWOULDBLOCK || code == WSAEALREADY) {
      engine_.Log(kLogSocketEvents, "Non-fatal error from 2nd connect call: <%s>. Will retry.\n",
                  Velgrade::GetSocketErrorText(code).Text());
      return true;
    }
    // WSAEISCONN means the earlier attempt has already connected.
    if (code != 0 && code != WSAEISCONN) {
      error = Velgrade::LoadMessage(kMsgConnectToServerFailed, Velgrade::GetSocketErrorText(code).Text());
      return false;
    }
    state_ = State::kConnecting;
  }
  if (state_ == State::kConnecting) {
    engine_.Log(kLogSocketEvents, "Connection to <%s> ready.\n", peer_.Text());
    state_ = State::kSendingRequest;
    // A response to HEAD carries no body, whatever its header says.
    if (HeaderFields::StartsWithNoCase(firstLine_.Text(), "HEAD ")) expectsBody_ = 0;
    engine_.Log(kLogHttpCommands, "Sending command to <%s>: %s", peer_.Text(), firstLine_.Text());
    engine_.Log(kLogHttpHeaders, "** Start Header **\n%s%s** End Header **\n", firstLine_.Text(), header_.Text());
  }
  // In any other state there is nothing to send, and the connection ends.
  if (state_ != State::kSendingRequest && state_ != State::kSendingResponse) return false;
  if (!SendPending(error)) return false;
  // Only when every part has drained and no more body is promised does the state move on.
  if (firstLine_.IsEmpty() && header_.IsEmpty() && data_.IsEmpty() && !moreToSend_) FinishSending();
  return true;
}

void HttpConnection::FinishSending() {
  // After a request is sent, the origin's response header is read next.
  state_ = state_ == State::kSendingRequest ? State::kReadingHeader : State::kResponseSent;
}

namespace {

// Process-wide test seam that replaces send for every connection; it has no lock.
HttpConnection::SendFunction g_send = nullptr;

int SendBytes(SOCKET socket, const char* bytes, int length) {
  if (g_send != nullptr) return g_send(socket, bytes, length);
  return winsock::send(socket, bytes, length, 0);
}

// Sends as much of text as the socket takes and drops that part.
int SendText(SOCKET socket, GString& text) {
  int n = SendBytes(socket, text.Text(), text.GetLength());
  // Keeps the unsent tail. A zero or negative result leaves the text untouched.
  if (n > 0) text = text.Mid(n);
  return n;
}

}  // namespace

void HttpConnection::SetSendFunction(SendFunction function) { g_send = function; }

int HttpConnection::SendHeadTogether() {
  size_t lineLength = firstLine_.Size();
  size_t headerLength = header_.Size();
  size_t dataLength = std::min<size_t>(data_.GetLength(), kGatherLimit);
  BinData gather;
  // If the buffer cannot be allocated, 0 is returned and nothing is sent. FinishSend treats that
  // as success, so sending is tried again on the next writable signal.
  if (gather.SetLength(lineLength + headerLength + dataLength) != 0) return 0;
  uint8_t* at = gather.GetData();
  std::memcpy(at, firstLine_.Text(), lineLength);
  std::memcpy(at + lineLength, header_.Text(), headerLength);
  if (dataLength != 0) std::memcpy(at + lineLength + headerLength, data_.GetData(), dataLength);
  int n = SendBytes(socket_, reinterpret_cast<const char*>(at), static_cast<int>(gather.GetLength()));
  if (n <= 0) return n;
  int left = n;
  int take = std::min(left, firstLine_.GetLength());
  if (take > 0) {
    firstLine_ = firstLine_.Mid(take);
    engine_.Log(kLogSocketData, "Sent %d bytes of command to <%s>\n", take, peer_.Text());
    left -= take;
  }
  take = std::min(left, header_.GetLength());
  if (take > 0) {
    header_ = header_.Mid(take);
    engine_.Log(kLogSocketData, "Sent %d bytes of header to <%s>\n", take, peer_.Text());
    left -= take;
  }
  if (left > 0) {
    data_.RemoveFirst(static_cast<size_t>(left));
    engine_.Log(kLogSocketData, "Sent %d bytes of data to <%s>\n", left, peer_.Text());
  }
  return n;
}

bool HttpConnection::SendPending(GString& error) {
  int n = 0;
  bool sent = false;
  // The first line, the header and the start of the data leave in one send
  // (one segment for a small message) when more than one of them is queued.
  int queued = !firstLine_.IsEmpty() + !header_.IsEmpty() + !data_.IsEmpty();
  if (queued > 1) {
    n = SendHeadTogether();
    sent = true;
    // On a buffer shortage the parts are sent separately below, where the data send can shrink;
    // any other result ends the attempt here.
    if (n < 0 && WSAGetLastError() == WSAENOBUFS) {
      n = 0;
      sent = false;
    } else {
      return FinishSend(sent, n, error);
    }
  }
  if (!firstLine_.IsEmpty()) {
    n = SendText(socket_, firstLine_);
    sent = true;
    if (n > 0) engine_.Log(kLogSocketData, "Sent %d bytes of command to <%s>\n", n, peer_.Text());
  }
  // Each later part is tried only when the earlier ones have fully gone and no send has failed,
  // which keeps the order on the wire.
  if (n >= 0 && firstLine_.IsEmpty() && !header_.IsEmpty()) {
    n = SendText(socket_, header_);
    sent = true;
    if (n > 0) engine_.Log(kLogSocketData, "Sent %d bytes of header to <%s>\n", n, peer_.Text());
  }
  if (n >= 0 && firstLine_.IsEmpty() && header_.IsEmpty() && !data_.IsEmpty()) {
    n = SendWithBackoff();
    sent = true;
  }
  return FinishSend(sent, n, error);
}

bool HttpConnection::FinishSend(bool sent, int n, GString& error) {
  // Would-block is not an error: the bytes stay queued until the socket is writable again.
  if (sent && n < 0) {
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      error = Velgrade::LoadMessage(kMsgWriteToHostFailed, Velgrade::GetSocketErrorText(code).Text());
      return false;
    }
  }
  return true;
}

int HttpConnection::SendWithBackoff() {
  // send takes an int length, so the data length is capped at the largest int.
  int length = static_cast<int>(std::min<size_t>(data_.GetLength(), 0x7FFFFFFF));
  const char* bytes = reinterpret_cast<const char*>(data_.GetData());
  int n = SendBytes(socket_, bytes, length);
  // On a buffer shortage the amount is halved and retried, for example 64000, then 32000, then
  // 16000. If the length reaches 0 the loop stops, and the last failure is returned.
  while (n <= 0 && WSAGetLastError() == WSAENOBUFS) {
    engine_.Log(kLogSocketData,
                "Got %s trying to send %d bytes of data to <%s> - trying again but only sending %d\n\n",
                Velgrade::GetSocketErrorText(WSAENOBUFS).Text(), length, peer_.Text(), length / 2);
    length /= 2;
    if (length == 0) break;
    n = SendBytes(socket_, bytes, length);
  }
  if (n > 0) {
    engine_.Log(kLogSocketData, "Sent %d bytes of data to <%s>\n", n, peer_.Text());
    data_.RemoveFirst(static_cast<size_t>(n));
  }
  return n;
}

bool HttpConnection::DoRead(bool inExceptSet, bool inReadSet, GString& error) {
  int code = 0;
  if (inExceptSet) {
    code = GetSocketError(socket_, nullptr);
    // Nothing pending and nothing to read: the exception was not an error.
    if (code == 0 && !inReadSet) return true;
  }
  char stack[kReceiveSize];
  char* buffer = stack;
  int size = kReceiveSize;
  // A body is received straight into its buffer, not copied there after,
  // and in larger steps.
  if (state_ == State::kReadingBody && requestFault_ == 0) {
    size_t length = data_.GetLength();
    size_t needed = length + kBodyReceiveSize;
    if (needed > data_.GetCapacity()) data_.Reserve(std::max(needed, length * 2));
    uint8_t* spare = data_.Spare(kBodyReceiveSize);
    if (spare != nullptr) {
      buffer = reinterpret_cast<char*>(spare);
      size = kBodyReceiveSize;
    }
  }
  int n = 0;
  if (code == 0) {
    n = winsock::recv(socket_, buffer, size, 0);
    if (n < 0) {
      code = WSAGetLastError();
    } else {
      engine_.Log(kLogSocketData, "Read %d bytes of data from <%s>\n", n, peer_.Text());
    }
  }
  // Nothing is available yet; the socket is polled again later.
  if (code == WSAEWOULDBLOCK) {
    engine_.Log(kLogSocketData, "Ignoring error %s reading from <%s>\n",
                Velgrade::GetSocketErrorText(code).Text(), peer_.Text());
    return true;
  }
  if (code != 0) {
    error =
        Velgrade::LoadMessage(kMsgReadFromHostFailed, Velgrade::GetSocketErrorText(code).Text(), peer_.Text());
    return false;
  }
  if (!ConsumeReceived(buffer, n)) {
    // A receive of zero bytes with no other reason given means the peer closed the connection.
    if (error.IsEmpty() && n == 0) error = Velgrade::LoadMessage(kMsgConnectionClosed);
    return false;
  }
  return true;
}

// Returns false when the connection should end. The states are tested in sequence, so one receive
// can finish the head and have its length decided in the same call.
bool HttpConnection::ConsumeReceived(const char* bytes, int n) {
  bool closed = n == 0;
  if (n > 0) lastReceived_ = time(nullptr);
  // A refused request is answered whatever else the browser sends.
  if (requestFault_ != 0) return !closed;
  // Only a browser's very first bytes are checked, since nothing is buffered yet. A first byte
  // that is not a letter, such as a digit or control byte, refuses the request.
  if (state_ == State::kReadingHeader && !readsResponses_ && head_.PartialHead().empty() && n > 0) {
    CheckRequestStart(bytes, n);
    if (requestFault_ != 0) return true;
  }
  if (state_ == State::kReadingHeader) {
    if (closed) {
      // A browser that closes before its request is complete has gone away;
      // what it sent is not passed on.
      if (!readsResponses_) return false;
      // An origin that closes mid-head still has its partial head framed as a truncated response.
      truncated_ = true;
      TakePartialHead();
      state_ = State::kHeaderComplete;
    } else {
      if (!ReadHead(bytes, n)) return false;
      if (requestFault_ != 0) return true;
    }
  }
  if (state_ == State::kHeaderComplete) {
    DecideLength();
    return true;
  }
  if (state_ == State::kReadingBody) {
    if (closed) {
      // A browser that closes before its announced body is complete has
      // gone away; half a body is not passed on.
      if (!readsResponses_ && contentLength_ > 0) return false;
      state_ = State::kComplete;
      return true;
    }
    // Past kBodyLimit, this chunk is dropped and the message counts as complete with what is
    // already held.
    if (data_.GetLength() + static_cast<size_t>(n) > kBodyLimit) {
      engine_.Log(kLogHttpCommands, "Error!  Got more data than we can handle (%u bytes) from <%s>\n", kBodyLimit,
                  peer_.Text());
      state_ = State::kComplete;
      return true;
    }
    AppendBody(bytes, n);
    // A body that runs until close (length -1) never completes here; only the close ends it.
    if (contentLength_ > 0 && bodyReceived_ >= static_cast<size_t>(contentLength_)) {
      state_ = State::kComplete;
    }
    return true;
  }
  if (state_ == State::kComplete || state_ == State::kResponseSent) {
    // A peer that has closed reads as zero bytes for ever: it is gone.
    if (closed) return false;
    if (state_ == State::kResponseSent) return true;
    // Once a request is complete, only CR and LF bytes are tolerated; any other byte ends the
    // connection.
    for (int i = 0; i < n; ++i) {
      if (bytes[i] != '\r' && bytes[i] != '\n') return false;
    }
    return true;
  }
  return true;
}

// On return, bytes and n describe what follows the head. FeedHead advances bytes past what it
// consumed.
bool HttpConnection::ReadHead(const char*& bytes, int& n) {
  const char* start = bytes;
  size_t left = static_cast<size_t>(n);
  if (head_.FeedHead(bytes, left) == HttpMessageReader::Status::kError) return false;
  n = static_cast<int>(left);
  // A NUL would end the text wherever it is read as a string: the request
  // the origin gets would not be the one the browser sent.
  bool nulInside = !readsResponses_ && std::memchr(start, '\0', static_cast<size_t>(bytes - start)) != nullptr;
  if (!head_.HasHead()) {
    if (nulInside) SetRequestFault(kMsgRequestHeaderHasNul);
    return true;
  }
  TakeHead();
  if (firstLine_.Size() + header_.Size() > kHeaderLimit) return false;
  if (nulInside) {
    SetRequestFault(kMsgRequestHeaderHasNul);
  } else if (!readsResponses_ && header_.IsEmpty()) {
    // A request line without a version: the request is complete.
    state_ = State::kComplete;
    if (n > 0) {
      engine_.Log(kLogHttpCommands,
                  "Note to developer: old-style command from <%s> had header/data following "
                  "it:\n** Start Header **\n%s%.*s** End Header **\n",
                  peer_.Text(), firstLine_.Text(), n, bytes);
    }
  } else {
    // Bytes received in the same segment as the head start the body.
    data_.Assign(bytes, static_cast<size_t>(n));
    bodyReceived_ = data_.GetLength();
    state_ = State::kHeaderComplete;
  }
  // The leftover bytes now sit in data_, and zeroing n stops the caller from appending them a
  // second time.
  n = 0;
  return true;
}

void HttpConnection::TakeHead() {
  firstLine_ = GString(head_.FirstLine().data(), head_.FirstLine().size());
  header_ = GString(head_.Header().data(), head_.Header().size());
}

void HttpConnection::TakePartialHead() {
  const std::string& partial = head_.PartialHead();
  size_t feed = partial.find('\n');
  // Example: "GET / HTTP/1.1\r\nHost: a" gives the first line "GET / HTTP/1.1\r\n" and the header
  // "Host: a". Without an LF, everything goes to the header.
  size_t lineLength = feed == std::string::npos ? 0 : feed + 1;
  firstLine_ = GString(partial.data(), lineLength);
  header_ = GString(partial.data() + lineLength, partial.size() - lineLength);
}

void HttpConnection::DecideLength() {
  HttpMessageReader::BodyDecision body = head_.DecideBody();
  // A request alone can be refused: its Content-Length is not a usable length.
  if (body.framing == HttpMessageReader::BodyFraming::kRefused) {
    SetRequestFault(kMsgRequestLengthUnusable);
    return;
  }
  // -1 marks a body that runs until the peer closes.
  contentLength_ =
      body.framing == HttpMessageReader::BodyFraming::kUntilClose ? -1 : static_cast<long>(body.length);
  const char* kind = readsResponses_ ? "response" : "command";
  engine_.Log(kLogHttpCommands, "Received %s from <%s> with length %ld: %s", kind, peer_.Text(), contentLength_,
              firstLine_.Text());
  if (firstLine_.IsEmpty()) engine_.Log(kLogHttpCommands, "*** Empty %s! ***\n", kind);
  engine_.Log(kLogHttpHeaders, "** Start Header **\n%s%s** End Header **\n", firstLine_.Text(), header_.Text());
  if (!data_.IsEmpty() && engine_.IsLogged(kLogHttpData)) {
    engine_.Log(kLogHttpData, "** Start Data (first 128 bytes only) **\n%.*s\n** End Data **\n",
                static_cast<int>(std::min<size_t>(data_.GetLength(), 128)),
                reinterpret_cast<const char*>(data_.GetData()));
  }
  // Example: Content-Length 10 with all 10 bytes arriving alongside the head goes straight to
  // kComplete.
  bool complete =
      contentLength_ == 0 || (contentLength_ > 0 && data_.GetLength() >= static_cast<size_t>(contentLength_));
  state_ = complete ? State::kComplete : State::kReadingBody;
}

void HttpConnection::CheckRequestStart(const char* bytes, int n) {
  if (n > 0 && !CanBeginRequest(bytes[0])) SetRequestFault(kMsgNotHttpRequest);
}

void HttpConnection::SetRequestFault(int messageId) {
  // The first fault is kept and later ones do not replace it. Setting state_ to complete makes the
  // engine answer the request now.
  if (requestFault_ == 0) requestFault_ = messageId;
  // What arrived of an unfinished head is kept for the page that answers.
  if (state_ == State::kReadingHeader && !head_.HasHead()) TakePartialHead();
  // What was read is not forwarded, and a binary request is not quoted.
  if (messageId == kMsgNotHttpRequest) {
    firstLine_.Empty();
    header_.Empty();
  }
  data_.SetLength(0);
  contentLength_ = 0;
  state_ = State::kComplete;
}

bool HttpConnection::IsRequestOverdue(time_t now, int limit) const {
  bool reading =
      state_ == State::kReadingHeader || state_ == State::kHeaderComplete || state_ == State::kReadingBody;
  // Only a browser connection still receiving its request can be overdue. lastReceived_ moves on
  // every non-empty receive, so limit is idle time. Example: last receive at 100, now 130, limit
  // 30 is overdue.
  return reading && !readsResponses_ && socket_ != INVALID_SOCKET && now - lastReceived_ >= limit;
}

void HttpConnection::AppendBody(const char* bytes, int n) {
  // Grow by doubling, so that a long body is not copied at every receive.
  size_t length = data_.GetLength();
  size_t needed = length + static_cast<size_t>(n);
  // An empty buffer is not reserved here; its first append sizes it. bodyReceived_ counts only
  // appends that succeed.
  if (length > 0 && needed > data_.GetCapacity()) data_.Reserve(std::max(needed, length * 2));
  if (data_.Append(bytes, static_cast<size_t>(n)) == 0) bodyReceived_ += static_cast<size_t>(n);
}

void HttpConnection::SendResponse(const char* header, const BinData* body) {
  header_ = header;
  // firstLine_ is tested for HEAD before it is emptied below; a HEAD request gets only the header.
  if (body != nullptr && !HeaderFields::StartsWithNoCase(firstLine_.Text(), "HEAD ")) {
    data_ = *body;
  } else {
    data_.SetLength(0);
  }
  firstLine_.Empty();
  state_ = State::kSendingResponse;
}

void HttpConnection::SendToken(const char* requestLine, BinData&& token, int tokenType) {
  // A null request line keeps the line already queued. Content-Length is taken from the token
  // before it is moved.
  if (requestLine != nullptr) firstLine_ = requestLine;
  header_.Format("%s %s\r\n%s %ld\r\n\r\n", "Content-Type:", "application/x-Velgrade",
                 "Content-Length:", static_cast<long>(token.GetLength()));
  data_ = std::move(token);
  if (engine_.IsLogged(kLogTokens)) {
    engine_.Log(kLogTokens, "Sending %s token (type %d) of length %ld to <%s>\n", TokenTypeName(tokenType),
                tokenType, static_cast<long>(data_.GetLength()), peer_.Text());
  }
}

bool HttpConnection::Downgrade(bool isRequest, GString& error) {
  if (firstLine_.IsEmpty()) {
    error = "Can't downgrade empty request/response!";
    return false;
  }
  if (isRequest) {
    int last = firstLine_.ReverseFind(' ');
    if (last < 0) {
      error = "Improperly formatted command line";
      return false;
    }
    // With a single space the line has no version, so it is marked as a simple request and left
    // unchanged.
    if (last == firstLine_.Find(' ')) {
      simpleRequest_ = 1;
      return true;
    }
    GString version = firstLine_.Mid(last + 1);
    if (StartsWith(version, "HTTP/1.0")) return true;
    if (StartsWith(version, "HTTP/1")) {
      // Example: "GET /x HTTP/1.1\r\n" becomes "GET /x HTTP/1.0\r\n".
      firstLine_ = firstLine_.Left(last) + " HTTP/1.0\r\n";
      return true;
    }
    error = "Improperly formatted request line or unsupported HTTP protocol version";
    return false;
  }
  if (StartsWith(firstLine_, "HTTP/1.0")) return true;
  if (StartsWith(firstLine_, "HTTP/1")) {
    int blank = firstLine_.Find(' ');
    // Example: "HTTP/1.1 200 OK" has its first space at 8 and becomes "HTTP/1.0 200 OK". A shorter
    // version such as "HTTP/1 200" is rejected.
    if (blank < 8) {
      error = "Improperly formatted response line";
      return false;
    }
    firstLine_ = GString("HTTP/1.0") + firstLine_.Mid(blank);
    return true;
  }
  error = "Improperly formatted response line or unsupported HTTP protocol version";
  return false;
}

void HttpConnection::StripConnectionHeaders() {
  // Each header named here is removed before the message is passed on.
  header_ = HeaderFields::RemoveLines(header_, "Connection:");
  header_ = HeaderFields::RemoveLines(header_, "Proxy-Connection:");
}

bool HttpConnection::GetRequestUri(GString& uri) const {
  int blank = firstLine_.Find(' ');
  if (blank < 0) return false;
  // Takes the second space-separated word, or the rest of the line when there is no third.
  // Example: "GET /a?b HTTP/1.0\r\n" gives "/a?b".
  uri = firstLine_.Mid(blank + 1);
  int next = uri.Find(' ');
  if (next >= 0) uri = uri.Left(next);
  uri.Trim();
  return true;
}

int HttpConnection::GetSocketError(SOCKET socket, GString* error) {
  int code = 0;
  code = winsock::GetSocketError(socket);
  if (error != nullptr)
    *error = Velgrade::LoadMessage(kMsgSocketError, Velgrade::GetSocketErrorText(code).Text());
  return code;
}

void HttpConnection::SetInternalBodyType(const char* contentType) {
  // contentLength_ must already hold the body length when this runs.
  header_.Format("%s %ld\r\n%s %s\r\n\r\n", "Content-Length:", contentLength_, "Content-Type:", contentType);
}

void HttpConnection::QueueRequest(const GString& requestLine, const GString& header, const BinData& body) {
  firstLine_ = requestLine;
  header_ = header;
  data_ = body;
}

void HttpConnection::QueueRequestHeader(const GString& header) { header_ = header; }

void HttpConnection::QueueResponseHead(const GString& line, const GString& header) {
  firstLine_ = line;
  header_ = header;
}

void HttpConnection::QueueResponse(const GString& line, const GString& header, BinData&& body) {
  QueueResponseHead(line, header);
  data_ = std::move(body);
  StartSendingResponse();
}

void HttpConnection::TakeBodyFrom(BinData& from) {
  // An empty body takes the whole buffer. Otherwise at most the room left below kBodyLimit is
  // appended, and the rest stays in from. Example: 900 held, limit 1000, 300 offered appends 100
  // and leaves 200.
  if (data_.IsEmpty()) {
    data_ = std::move(from);
  } else {
    size_t room = kBodyLimit - data_.GetLength();
    size_t count = from.GetLength() < room ? from.GetLength() : room;
    if (data_.Append(from.GetData(), count) == 0) from.RemoveFirst(count);
  }
  contentLength_ = static_cast<long>(data_.GetLength());
}

void HttpConnection::BodyEdited(const GString& header) {
  // The caller's header must already give the new length.
  contentLength_ = static_cast<long>(data_.GetLength());
  header_ = header;
}

void HttpConnection::ClearBody() { data_.SetLength(0); }

void HttpConnection::StartSendingResponse() {
  contentLength_ = static_cast<long>(data_.GetLength());
  state_ = State::kSendingResponse;
}

void HttpConnection::EndResponse() { state_ = State::kResponseSent; }

void HttpConnection::StartReadingResponse() { state_ = State::kReadingHeader; }

bool HttpConnection::HasReadHeader() const {
  // Both sending states come only after a request head was read, so they count as well.
  return state_ == State::kHeaderComplete || state_ == State::kReadingBody || state_ == State::kComplete ||
         state_ == State::kSendingResponse || state_ == State::kResponseSent;
}

}  // namespace engine
