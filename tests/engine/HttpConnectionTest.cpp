/*
 * Tests HttpConnection on one end of a socket pair, with the other end kept open by the fixture.
 * It covers request framing, faults, HTTP/1.0 downgrade, header stripping and response sending.
 * Requests are fed through ConsumeReceived, often in every split EveryDelivery yields, and read
 * back through the accessors into a Framed snapshot. Sending goes through a function replaced with
 * SetSendFunction. That setting is static, so each test resets it to nullptr. Each test deletes
 * the connections it creates, and the fixture closes the peer ends.
 */
#include "engine/HttpConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "engine/Velgrade.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/SplitPoints.h"

namespace winsock = platform::winsock;
using engine::HttpConnection;
using engine::Velgrade;

namespace {

using enginetest::Recorder;
using enginetest::TempFolder;

class HttpConnectionTest : public ::testing::Test {
 protected:
  // Members start in declaration order, so folder_ and recorder_ exist before engine_ takes their
  // path and callbacks.
  HttpConnectionTest() : engine_(folder_.Path().c_str(), recorder_.Callbacks(), &recorder_) {}

  // A connection reading a request, on one end of a socket pair.
  HttpConnection* NewRequestReader() {
    // pair[0] goes to the connection and pair[1] stays with the fixture, which closes it in its
    // destructor.
    int pair[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    peers_.push_back(pair[1]);
    sockaddr_in peer{};
    peer.sin_addr.s_addr = htonl(0x7F000001);
    peer.sin_port = htons(4321);
    return new HttpConnection(&engine_, pair[0], peer);
  }

  ~HttpConnectionTest() override {
    for (int fd : peers_) close(fd);
  }

  TempFolder folder_;
  Recorder recorder_;
  Velgrade engine_;
  std::vector<int> peers_;
};

// Everything a framed request exposes, plus Feed's result, so a split delivery must match the
// whole one field by field.
struct Framed {
  HttpConnection::State state;
  std::string firstLine;
  std::string header;
  std::string data;
  long contentLength;
  bool ok;

  bool operator==(const Framed& other) const {
    return state == other.state && firstLine == other.firstLine && header == other.header && data == other.data &&
           contentLength == other.contentLength && ok == other.ok;
  }
};

// The data is copied by length, so zero bytes inside the body are compared too.
Framed Snapshot(const HttpConnection& connection, bool ok) {
  return Framed{
      connection.GetState(),
      connection.FirstLine().Text(),
      connection.Header().Text(),
      std::string(reinterpret_cast<const char*>(connection.Data().GetData()), connection.Data().GetLength()),
      connection.GetContentLength(),
      ok};
}

// Feeds the pieces in turn, stopping at the first refusal.
bool Feed(HttpConnection& connection, const std::vector<std::string_view>& pieces) {
  for (std::string_view piece : pieces) {
    // A refusal stops the feed, so later pieces never reach a connection that has already ended.
    if (!connection.ConsumeReceived(piece.data(), static_cast<int>(piece.size()))) return false;
  }
  return true;
}

const char kPost[] =
    "POST http://example.test/form HTTP/1.1\r\nHost: example.test\r\ncontent-length: 11\r\n\r\nhello world";

TEST_F(HttpConnectionTest, RequestFramedTheSameWholeSplitAndBytewise) {
  std::string request = kPost;
  HttpConnection* whole = NewRequestReader();
  bool ok = Feed(*whole, {request});
  Framed expected = Snapshot(*whole, ok);
  delete whole;
  EXPECT_EQ(HttpConnection::State::kComplete, expected.state);
  EXPECT_EQ("POST http://example.test/form HTTP/1.1\r\n", expected.firstLine);
  EXPECT_EQ("Host: example.test\r\ncontent-length: 11\r\n\r\n", expected.header);
  EXPECT_EQ("hello world", expected.data);
  EXPECT_EQ(11, expected.contentLength);

  // Each split delivery must frame exactly as the whole request did.
  for (const Delivery& delivery : EveryDelivery(request)) {
    HttpConnection* connection = NewRequestReader();
    bool fed = Feed(*connection, delivery.pieces);
    EXPECT_EQ(expected, Snapshot(*connection, fed)) << delivery.name;
    delete connection;
  }
}

TEST_F(HttpConnectionTest, ContentLengthIsFoundByItsFieldNameOnly) {
  // X-Content-Length merely contains the field name, so no body is expected: length 0 and no
  // fault.
  const std::string request = "POST http://h/ HTTP/1.0\r\nX-Content-Length: 5\r\n\r\n";
  for (const Delivery& delivery : EveryDelivery(request)) {
    HttpConnection* connection = NewRequestReader();
    EXPECT_TRUE(Feed(*connection, delivery.pieces)) << delivery.name;
    EXPECT_EQ(HttpConnection::State::kComplete, connection->GetState()) << delivery.name;
    EXPECT_EQ(0, connection->GetContentLength()) << delivery.name;
    EXPECT_EQ(0, connection->GetRequestFault()) << delivery.name;
    delete connection;
  }
}

TEST_F(HttpConnectionTest, RequestWithoutLengthCompletesAtEmptyLine) {
  HttpConnection* connection = NewRequestReader();
  EXPECT_TRUE(Feed(*connection, {"GET http://h/ HTTP/1.0\r\nAccept: */*\r\n"}));
  EXPECT_EQ(HttpConnection::State::kReadingHeader, connection->GetState());
  EXPECT_TRUE(Feed(*connection, {"\r\n"}));
  EXPECT_EQ(HttpConnection::State::kComplete, connection->GetState());
  EXPECT_EQ(0, connection->GetContentLength());
  delete connection;
}

TEST_F(HttpConnectionTest, SimpleRequestCompletesAtOnceAndTakesOnlyLineEnds) {
  HttpConnection* connection = NewRequestReader();
  // A request line without a version completes at once, with no header to wait for.
  EXPECT_TRUE(Feed(*connection, {"GET /index.html\r\n"}));
  EXPECT_EQ(HttpConnection::State::kComplete, connection->GetState());
  GString error;
  EXPECT_TRUE(connection->Downgrade(true, error));
  EXPECT_EQ(1, connection->IsSimpleRequest());
  // Afterwards only CR and LF bytes are accepted; any other byte ends the connection.
  EXPECT_TRUE(Feed(*connection, {"\r\n\n\r"}));
  EXPECT_FALSE(Feed(*connection, {"x"}));
  delete connection;
}

TEST_F(HttpConnectionTest, BrowserThatClosesIsGoneInEveryReadingState) {
  // Half a header, a complete request and a sent response: a read of zero
  // bytes ends the connection instead of being read again for ever.
  HttpConnection* partial = NewRequestReader();
  EXPECT_TRUE(Feed(*partial, {"GET http://h/ HTTP/1.0\r\nHost: h\r\n"}));
  EXPECT_FALSE(partial->ConsumeReceived("", 0));
  delete partial;

  HttpConnection* halfBody = NewRequestReader();
  EXPECT_TRUE(Feed(*halfBody, {"POST http://h/ HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc"}));
  EXPECT_EQ(HttpConnection::State::kReadingBody, halfBody->GetState());
  EXPECT_FALSE(halfBody->ConsumeReceived("", 0));
  delete halfBody;

  HttpConnection* complete = NewRequestReader();
  EXPECT_TRUE(Feed(*complete, {"GET http://h/ HTTP/1.0\r\n\r\n"}));
  EXPECT_FALSE(complete->ConsumeReceived("", 0));
  delete complete;

  // After EndResponse, stray bytes are accepted, but a zero-byte read still ends it.
  HttpConnection* answered = NewRequestReader();
  answered->EndResponse();
  EXPECT_TRUE(answered->ConsumeReceived("junk", 4));
  EXPECT_FALSE(answered->ConsumeReceived("", 0));
  delete answered;
}

TEST_F(HttpConnectionTest, EndlessHeaderEndsTheConnection) {
  HttpConnection* connection = NewRequestReader();
  std::string piece(32768, 'a');
  bool alive = true;
  // Up to 64 pieces of 32768 bytes, 2 MiB in all, without a line end; the connection must refuse
  // some piece before the loop runs out.
  for (int i = 0; i < 64 && alive; ++i) alive = Feed(*connection, {piece});
  EXPECT_FALSE(alive);
  delete connection;
}

TEST_F(HttpConnectionTest, DowngradeTable) {
  struct Case {
    bool request;
    const char* line;
    bool ok;
    const char* result;  // the first line afterwards, or the error text
  };
  const Case cases[] = {
      {true, "GET http://h/ HTTP/1.1\r\n", true, "GET http://h/ HTTP/1.0\r\n"},
      {true, "GET http://h/ HTTP/1.0\r\n", true, "GET http://h/ HTTP/1.0\r\n"},
      {true, "GET /only-path\r\n", true, "GET /only-path\r\n"},
      {true, "GET http://h/ HTTP/2\r\n", false,
       "Improperly formatted request line or unsupported HTTP protocol version"},
      {true, "GARBAGE\r\n", false, "Improperly formatted command line"},
      {true, "", false, "Can't downgrade empty request/response!"},
      {false, "HTTP/1.1 200 OK\r\n", true, "HTTP/1.0 200 OK\r\n"},
      {false, "HTTP/1.0 404 Not Found\r\n", true, "HTTP/1.0 404 Not Found\r\n"},
      {false, "HTTP/2 200 OK\r\n", false,
       "Improperly formatted response line or unsupported HTTP protocol version"},
      {false, "HTTP/1 200 OK\r\n", false, "Improperly formatted response line"},
  };
  for (const Case& c : cases) {
    HttpConnection* connection = NewRequestReader();
    // QueueResponseHead is used here only to put the case's line in place as the first line.
    connection->QueueResponseHead(c.line, GString());
    GString error;
    EXPECT_EQ(c.ok, connection->Downgrade(c.request, error)) << c.line;
    // On success the rewritten first line is compared, and on failure the error text.
    EXPECT_STREQ(c.result, c.ok ? connection->FirstLine().Text() : error.Text()) << c.line;
    delete connection;
  }
}

TEST_F(HttpConnectionTest, HeadResponseIsSentWithoutBody) {
  HttpConnection* connection = NewRequestReader();
  EXPECT_TRUE(Feed(*connection, {"HEAD http://h/ HTTP/1.0\r\n\r\n"}));
  BinData body("page", 4);
  // For a HEAD request the body is dropped, and the first line is empty once the response is
  // queued.
  connection->SendResponse("HTTP/1.0 200 OK\r\n\r\n", &body);
  EXPECT_EQ(HttpConnection::State::kSendingResponse, connection->GetState());
  EXPECT_TRUE(connection->Data().IsEmpty());
  EXPECT_TRUE(connection->FirstLine().IsEmpty());
  delete connection;
}

TEST_F(HttpConnectionTest, StripConnectionHeadersInAnyCase) {
  HttpConnection* connection = NewRequestReader();
  connection->QueueResponseHead(
      GString(),
      "Host: h\r\nconnection: close\r\nPROXY-CONNECTION: Keep-Alive\r\nKeep-Alive: 300\r\n"
      "Proxy-Connection: x\r\n\r\n");
  connection->StripConnectionHeaders();
  // Connection and Proxy-Connection are removed in any letter case, and Keep-Alive stays.
  EXPECT_STREQ("Host: h\r\nKeep-Alive: 300\r\n\r\n", connection->Header().Text());
  delete connection;
}

TEST_F(HttpConnectionTest, RequestUri) {
  struct Case {
    const char* line;
    bool ok;
    const char* uri;
  };
  const Case cases[] = {
      {"GET http://h:81/a?b=/d HTTP/1.0\r\n", true, "http://h:81/a?b=/d"},
      {"GET /x\r\n", true, "/x"},
      {"NOBLANK\r\n", false, ""},
  };
  for (const Case& c : cases) {
    HttpConnection* connection = NewRequestReader();
    connection->QueueResponseHead(c.line, GString());
    GString uri;
    EXPECT_EQ(c.ok, connection->GetRequestUri(uri));
    if (c.ok) {
      EXPECT_STREQ(c.uri, uri.Text());
    }
    delete connection;
  }
}

TEST_F(HttpConnectionTest, ResponseIsReadUntilCloseWhateverItsLength) {
  // The listener never accepts; the connection completes through the listen backlog, which is
  // enough for the outgoing constructor.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::listen(listener, 1));
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  GString error;
  HttpConnection out(&engine_, address, error);
  EXPECT_TRUE(error.IsEmpty()) << error.Text();
  EXPECT_EQ(1, out.ExpectsBody());
  out.StartReadingResponse();
  // The stated length of 2 is ignored (length -1), and all six bytes are kept.
  EXPECT_TRUE(Feed(out, {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef"}));
  EXPECT_EQ(HttpConnection::State::kReadingBody, out.GetState());
  EXPECT_EQ(-1, out.GetContentLength());
  EXPECT_TRUE(Feed(out, {"gh"}));
  // Here a zero-byte read is the close that completes the response, so 8 bytes end up in Data.
  EXPECT_TRUE(out.ConsumeReceived("", 0));
  EXPECT_EQ(HttpConnection::State::kComplete, out.GetState());
  EXPECT_EQ(8u, out.Data().GetLength());
  ::close(listener);
}

std::vector<int> g_sendLengths;

// Fails with WSAENOBUFS for anything longer than one byte, recording each length tried.
int RefuseUntilOneByte(winsock::SOCKET, const char*, int length) {
  g_sendLengths.push_back(length);
  if (length > 1) {
    winsock::WSASetLastError(winsock::WSAENOBUFS);
    return -1;
  }
  return length;
}

TEST_F(HttpConnectionTest, SendWithoutBuffersIsRetriedWithHalfTheLength) {
  HttpConnection* connection = NewRequestReader();
  std::string body(1000, 'b');
  connection->QueueResponse(GString(), GString(), BinData(body.data(), body.size()));
  g_sendLengths.clear();
  HttpConnection::SetSendFunction(RefuseUntilOneByte);
  winsock::FdSet none;
  winsock::FdSet writable;
  winsock::FdZero(&none);
  winsock::FdZero(&writable);
  winsock::FdAdd(connection->GetSocket(), &writable);
  GString error;
  EXPECT_TRUE(connection->Process(none, writable, none, error)) << error.Text();
  HttpConnection::SetSendFunction(nullptr);
  // Halving by integer division from 1000 reaches 1, which is sent, leaving 999 bytes queued.
  EXPECT_EQ((std::vector<int>{1000, 500, 250, 125, 62, 31, 15, 7, 3, 1}), g_sendLengths);
  EXPECT_EQ(999u, connection->Data().GetLength());
  delete connection;
}

std::string g_wire;

// Takes at most ten bytes per call, so the message leaves in several partial sends.
int TenBytesAtATime(winsock::SOCKET, const char* bytes, int length) {
  int n = length < 10 ? length : 10;
  g_wire.append(bytes, static_cast<size_t>(n));
  return n;
}

TEST_F(HttpConnectionTest, PartialSendsKeepTheMessageInOrder) {
  HttpConnection* connection = NewRequestReader();
  connection->QueueResponse("HTTP/1.0 200 OK\r\n", "Content-Type: text/plain\r\n\r\n",
                            BinData("0123456789abcdef", 16));
  std::string expected = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n0123456789abcdef";
  g_wire.clear();
  HttpConnection::SetSendFunction(TenBytesAtATime);
  winsock::FdSet none;
  winsock::FdSet writable;
  winsock::FdZero(&none);
  winsock::FdZero(&writable);
  winsock::FdAdd(connection->GetSocket(), &writable);
  // The pass cap keeps a connection that never leaves kSendingResponse from looping for ever.
  for (int pass = 0; pass < 100 && connection->GetState() == HttpConnection::State::kSendingResponse; ++pass) {
    GString error;
    ASSERT_TRUE(connection->Process(none, writable, none, error)) << error.Text();
  }
  HttpConnection::SetSendFunction(nullptr);
  EXPECT_EQ(HttpConnection::State::kResponseSent, connection->GetState());
  EXPECT_EQ(expected, g_wire);
  delete connection;
}

TEST_F(HttpConnectionTest, InternalConnectionHoldsACompleteRequest) {
  BinData body("abc", 3);
  // An internal connection is built complete, with a header that states the body's length and a
  // fixed content type.
  HttpConnection connection(&engine_, "POST http://h/x HTTP/1.0\r\n", body);
  EXPECT_EQ(HttpConnection::State::kComplete, connection.GetState());
  EXPECT_TRUE(connection.IsInternal());
  EXPECT_STREQ("Content-Length: 3\r\nContent-Type: application/octet-stream\r\n\r\n", connection.Header().Text());
  EXPECT_EQ(3, connection.GetContentLength());
}

}  // namespace

namespace {

// Each case is fed in every split. Faulty ones must be accepted, marked with their fault and
// completed at once with no data kept, even without a header end. The cases are zero bytes in a
// header or request line, bad Content-Length values and the eleven-byte case. A zero byte inside a
// body is no fault.
TEST_F(HttpConnectionTest, RequestsThatCannotBeForwardedAsTheyCameAreMarkedFaultyAtOnce) {
  struct Case {
    std::string bytes;
    int fault;
  };
  const Case cases[] = {
      {std::string("GET http://h/ HTTP/1.0\r\nX-A: a\0b\r\n\r\n", 36), 2170},
      {std::string("GET http://h/\0 HTTP/1.0\r\n", 25), 2170},
      {std::string("GET http://h/ HTTP/1.0\r\nX-A: a\0", 31), 2170},
      {"POST http://h/ HTTP/1.0\r\nContent-Length: -1\r\n\r\n", 2171},
      {"POST http://h/ HTTP/1.0\r\nContent-Length: 100000000000000000000\r\n\r\n", 2171},
      {"POST http://h/ HTTP/1.0\r\nContent-Length: 4294966272\r\n\r\n", 2171},
      {"POST http://h/ HTTP/1.0\r\nContent-Length: 12abc\r\n\r\n", 2171},
      {"POST http://h/ HTTP/1.0\r\nContent-Length:\r\n\r\n", 2171},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 2173},
      {"POST http://h/ HTTP/1.0\r\nContent-Length: 3\r\n\r\na\0c", 0},
  };
  for (const Case& c : cases) {
    for (const Delivery& delivery : EveryDelivery(c.bytes)) {
      HttpConnection* connection = NewRequestReader();
      bool fed = Feed(*connection, delivery.pieces);
      EXPECT_TRUE(fed);
      EXPECT_EQ(c.fault, connection->GetRequestFault()) << "case " << &c - cases << " " << delivery.name;
      if (c.fault != 0) {
        EXPECT_EQ(HttpConnection::State::kComplete, connection->GetState());
        EXPECT_TRUE(connection->Data().IsEmpty());
      }
      delete connection;
    }
  }
}

// A new connection with a five-second allowance is overdue five seconds later, and still is once
// it holds a partial request. A complete request is never overdue, even at sixty seconds.
TEST_F(HttpConnectionTest, OnlyAnIncompleteBrowserRequestBecomesOverdue) {
  time_t now = time(nullptr);
  HttpConnection* idle = NewRequestReader();
  EXPECT_FALSE(idle->IsRequestOverdue(now, 5));
  EXPECT_TRUE(idle->IsRequestOverdue(now + 5, 5));
  EXPECT_TRUE(Feed(*idle, {"GET http://h/ HTTP/1.0\r\n"}));
  EXPECT_TRUE(idle->IsRequestOverdue(now + 6, 5));
  EXPECT_TRUE(Feed(*idle, {"\r\n"}));
  EXPECT_FALSE(idle->IsRequestOverdue(now + 60, 5));
  delete idle;
}

}  // namespace
