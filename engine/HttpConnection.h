#pragma once

#include <cstdint>
#include <ctime>

#include "common/BinData.h"
#include "common/GString.h"
#include "common/HttpMessageReader.h"
#include "platform/WinSock.h"

#include <netinet/in.h>

namespace engine {

class Velgrade;

// One end of a proxied exchange: a TCP socket (or none, for an internal
// request) with the HTTP/1.0 message being read or written on it. It frames
// messages (the first line and header through an HttpMessageReader, the body
// by the rules of its side, received in place so its owner can pass it on
// while it arrives), sends queued bytes as far as the socket accepts them and
// reports failures as text; it never blocks and knows nothing about security.
//
// The connection owns its socket and closes it on destruction. It holds the
// engine it was made for by reference (the socket options and the log are
// reached through it); the engine must outlive it.
class HttpConnection {
 public:
  enum class State {
    kCreateFailed,
    kConnectAgain,    // connect in progress, must be repeated
    kConnecting,      // connect issued, waiting for writability
    kSendingRequest,  // sending first line, header, data
    kReadingHeader,   // reading first line and header
    kHeaderComplete,  // deciding the body length
    kReadingBody,
    kComplete,  // a request received, or a response received
    kSendingResponse,
    kResponseSent,
  };

  // The size of one receive.
  static constexpr int kReceiveSize = 32768;
  // What one read of a body takes at most, received in place.
  static constexpr int kBodyReceiveSize = 262144;
  // At most this much of the data joins the first line and header in one
  // send.
  static constexpr size_t kGatherLimit = 65536;
  // Request and status lines plus header lines longer than this in all end
  // the connection: a peer that never finishes its header must not use up
  // memory.
  static constexpr size_t kHeaderLimit = 1024 * 1024;
  // The largest body a message may carry.
  static constexpr uint32_t kBodyLimit = 0xFFFFFBFF;

  // A connection the engine accepted from a browser; it takes the socket.
  // Starts reading a request.
  HttpConnection(Velgrade* engine, platform::winsock::SOCKET socket, const sockaddr_in& peer);

  // A connection to destination. On failure error receives the text
  // (messages 2099 to 2102) and the state stays kCreateFailed.
  HttpConnection(Velgrade* engine, const sockaddr_in& destination, GString& error);

  // An internal connection without a socket holding a complete request: the
  // request line (with its line end) and the body.
  HttpConnection(Velgrade* engine, const char* requestLine, const BinData& body);

  virtual ~HttpConnection();

  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Adds the socket to the sets its state waits on; raises largest.
  void AddToFdSets(platform::winsock::SOCKET& largest, platform::winsock::FdSet& read,
                   platform::winsock::FdSet& write, platform::winsock::FdSet& except) const;

  // Does the I/O the sets allow. False when the connection has failed or
  // ended; error then holds the reason (or is empty when there is none).
  bool Process(const platform::winsock::FdSet& read, const platform::winsock::FdSet& write,
               const platform::winsock::FdSet& except, GString& error);

  // Queues a response: header becomes the whole header text, body (may be
  // null) the data unless the request being answered is a HEAD request.
  void SendResponse(const char* header, const BinData* body);

  // Queues a token message: requestLine (may be null) becomes the first line,
  // the header names its type and length, the token's bytes (taken over)
  // become the data. The state does not change.
  void SendToken(const char* requestLine, BinData&& token, int tokenType);

  // Names the type of an internal connection's body in its header, which
  // holds the body's length and type alone.
  void SetInternalBodyType(const char* contentType);

  // The request a connection to a destination sends once it is connected:
  // the first line, the header and the data, replacing what was queued.
  void QueueRequest(const GString& requestLine, const GString& header, const BinData& body);
  // The header of a request whose header is known only after its first
  // line was queued (a body produced while it is sent).
  void QueueRequestHeader(const GString& header);

  // The first line and header of the response to the browser, replacing
  // what the request had there; the data is left as it is.
  void QueueResponseHead(const GString& line, const GString& header);
  // Queues a whole response: its first line, header and body (taken over);
  // the content length becomes the body's and the response starts to go.
  void QueueResponse(const GString& line, const GString& header, BinData&& body);
  // Takes the bytes of from (a relayed body) onto the end of the data, as
  // many as kBodyLimit leaves room for, removing them from from; the content
  // length becomes the data's.
  void TakeBodyFrom(BinData& from);
  // The data was edited in place: header replaces the header, and the
  // content length becomes the data's.
  void BodyEdited(const GString& header);
  // Drops the data.
  void ClearBody();
  // The content length becomes the data's and what is queued starts to go to
  // the browser (kSendingResponse).
  void StartSendingResponse();
  // Nothing more goes to the browser (kResponseSent): the connection ends
  // once the browser closes.
  void EndResponse();
  // Test seam: a connection to a destination whose request has gone reads
  // the response.
  void StartReadingResponse();

  // Rewrites the first line to HTTP/1.0. False with error set when it cannot.
  bool Downgrade(bool isRequest, GString& error);

  // Removes the Connection and Proxy-Connection lines from the header.
  void StripConnectionHeaders();

  // The request URI: the text after the first blank of the first line, cut
  // before the next blank, trimmed. False when the first line has no blank.
  bool GetRequestUri(GString& uri) const;

  // The pending error of a socket; error (may be null) receives message 2098.
  static int GetSocketError(platform::winsock::SOCKET socket, GString* error);

  // Makes the coming close of the socket a reset, so the peer sees the
  // connection fail instead of a complete message.
  void Abort();

  const GString& GetPeer() const { return peer_; }
  platform::winsock::SOCKET GetSocket() const { return socket_; }
  State GetState() const { return state_; }
  // True once the first line and header have been read (and the body is
  // being read, or the message is complete).
  bool HasReadHeader() const;
  const GString& FirstLine() const { return firstLine_; }
  const GString& Header() const { return header_; }
  // The body: what was received and not yet taken, or what is queued to be
  // sent. Its owner may take bytes out of it and append bytes to it.
  BinData& Data() { return data_; }
  const BinData& Data() const { return data_; }
  long GetContentLength() const { return contentLength_; }
  int IsSimpleRequest() const { return simpleRequest_; }
  int ReadsResponses() const { return readsResponses_; }
  int ExpectsBody() const { return expectsBody_; }
  // True when the peer closed a response before its header ended.
  bool IsTruncated() const { return truncated_; }
  // The body bytes received so far, including those the owner has taken
  // out of Data() already.
  size_t GetBodyReceived() const { return bodyReceived_; }
  // While set, a request being sent is not complete when its queued bytes
  // have gone: its owner is still producing the body, and the connection
  // waits (without polling for room) until more is queued or this is
  // cleared.
  void SetMoreToSend(bool more) { moreToSend_ = more; }

  // Why a browser's request cannot be forwarded as it came, as the message
  // number of the reason (0 when nothing is wrong): a header holding a NUL,
  // a Content-Length that is not a usable length, bytes that cannot begin a
  // request. Such a request is complete at once: nothing more is read.
  int GetRequestFault() const { return requestFault_; }
  // Marks the request as faulty (a fault already found is kept) and complete.
  void SetRequestFault(int messageId);
  // True for a browser connection still reading its request that has
  // received nothing for limit seconds or more before now.
  bool IsRequestOverdue(time_t now, int limit) const;
  // True for an internal connection (one without a socket).
  bool IsInternal() const {
    return socket_ == platform::winsock::INVALID_SOCKET && state_ != State::kCreateFailed;
  }

  // Feeds received bytes to the reading states as one receive would; n = 0
  // means the peer closed. Returns what DoRead would. Used by the receive
  // path and by the framing tests.
  bool ConsumeReceived(const char* bytes, int n);

  // Test seam: the function every send goes through (null restores the
  // socket's own). It returns the count sent, or -1 with the WSA error set.
  using SendFunction = int (*)(platform::winsock::SOCKET socket, const char* bytes, int length);
  static void SetSendFunction(SendFunction function);

 private:
  void ApplySocketOptions(bool failuresAreFatal, GString& error);
  bool DoSend(bool inExceptSet, GString& error);
  bool DoRead(bool inExceptSet, bool inReadSet, GString& error);
  bool SendPending(GString& error);
  int SendHeadTogether();
  bool FinishSend(bool sent, int n, GString& error);
  int SendWithBackoff();
  bool ReadHead(const char*& bytes, int& n);
  void TakeHead();
  void TakePartialHead();
  void DecideLength();
  void AppendBody(const char* bytes, int n);
  void CheckRequestStart(const char* bytes, int n);
  void FinishSending();

  Velgrade& engine_;
  // Frames the first line and header; firstLine_ and header_ receive them.
  common::HttpMessageReader head_;
  GString peer_;
  int expectsBody_ = 0;
  int readsResponses_ = 0;
  int simpleRequest_ = 0;
  GString firstLine_;
  BinData data_;
  long contentLength_ = 0;
  bool truncated_ = false;
  size_t bodyReceived_ = 0;
  bool moreToSend_ = false;
  int requestFault_ = 0;
  // When the last bytes arrived (or the connection was accepted).
  time_t lastReceived_ = 0;
  GString header_;
  sockaddr_in destination_{};
  platform::winsock::SOCKET socket_ = platform::winsock::INVALID_SOCKET;
  State state_ = State::kCreateFailed;
};

}  // namespace engine
