/*
 * Tests HttpMessageReader, which frames an HTTP request or response fed in arbitrary pieces. It
 * splits the input into first line, header and body, bounded by the head and body limits given to
 * its constructor. Tests run each text through every delivery from SplitPoints and require the
 * same result as feeding it whole. Other tests cover streamed record bodies, in-place receiving, a
 * head-only mode in which the caller takes the bytes after the head, and BodyDecision under relay
 * rules versus the default rules.
 */
#include "common/HttpMessageReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/SplitPoints.h"

using common::HttpMessageReader;

namespace {

// Collects what a reader reports after its input ends, so whole and split runs can be compared
// field by field.
struct Framed {
  HttpMessageReader::Status status;
  std::string firstLine;
  std::string header;
  std::string body;
};

// Feeds the pieces in turn, then the close when close is set.
Framed Frame(HttpMessageReader::Kind kind, const std::vector<std::string_view>& pieces, bool close,
             bool presize = true) {
  // Head limit 256 and body limit 64. presize chooses between allocating the body at its announced
  // length up front and growing it as bytes arrive.
  HttpMessageReader reader(kind, 256, 64);
  reader.SetPresize(presize);
  for (std::string_view piece : pieces) reader.Feed(piece.data(), piece.size());
  // FinishInput signals the peer's close, which ends bodies framed by the close and turns
  // unfinished ones into errors.
  if (close) reader.FinishInput();
  return Framed{reader.GetStatus(), reader.FirstLine(), reader.Header(), std::string(reader.Body())};
}

// Runs the same text whole and through every delivery, with and without presizing. All four
// results must agree: complete, incomplete, wrong-length, close-framed, chunked and malformed
// messages alike.
TEST(HttpMessageReaderTest, SameResultWhereverTheInputIsCut) {
  struct Case {
    HttpMessageReader::Kind kind;
    const char* text;
    bool close;
  } cases[] = {
      {HttpMessageReader::Kind::kRequest, "GET /a HTTP/1.0\r\nHost: h\r\n\r\n", false},
      {HttpMessageReader::Kind::kRequest, "POST /t HTTP/1.0\r\nContent-Length: 5\r\n\r\nhelloextra", false},
      {HttpMessageReader::Kind::kRequest, "GET /old\r\n", false},
      {HttpMessageReader::Kind::kRequest, "GET / HTTP/1.0\n\n", false},
      {HttpMessageReader::Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 99\r\n\r\n", false},
      {HttpMessageReader::Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 4x\r\n\r\n", false},
      {HttpMessageReader::Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nab", true},
      {HttpMessageReader::Kind::kResponse, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nuntil close", true},
      {HttpMessageReader::Kind::kResponse, "HTTP/1.1 204 No Content\r\n\r\n", false},
      {HttpMessageReader::Kind::kResponse, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {HttpMessageReader::Kind::kResponse, "garbage\r\n\r\n", true},
      {HttpMessageReader::Kind::kResponse, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", true},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    Framed whole = Frame(c.kind, {text}, c.close);
    // Every delivery, with the body allocated at once and grown as it comes.
    for (bool presize : {true, false}) {
      for (const Delivery& delivery : EveryDelivery(text)) {
        Framed split = Frame(c.kind, delivery.pieces, c.close, presize);
        std::string where = text + " " + delivery.name + (presize ? "" : " growing");
        EXPECT_EQ(whole.status, split.status) << where;
        EXPECT_EQ(whole.firstLine, split.firstLine) << where;
        EXPECT_EQ(whole.header, split.header) << where;
        EXPECT_EQ(whole.body, split.body) << where;
      }
    }
  }
}

// A request with the streamed content type counts as complete as soon as its head and the first
// 100 body bytes are in, even though its 1000-byte length exceeds the body limit of 64. The
// content type is matched without regard to case.
TEST(HttpMessageReaderTest, AStreamedRequestIsCompleteWithItsFirstBytesWhateverItsLength) {
  // Longer than the reader's body limit (64): the records are read by the
  // worker from the connection, not held here: from the first 100 bytes on.
  const std::string head =
      "POST /velgrade HTTP/1.0\r\nContent-Type: Application/X-Velgrade-Records\r\n"
      "Content-Length: 1000\r\n\r\n";
  std::string body(1000, 'r');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string text = head + body + "beyond";
  auto reader = [] {
    auto made = std::make_unique<HttpMessageReader>(HttpMessageReader::Kind::kRequest, 256, 64);
    made->SetPresize(false);
    made->SetStreamedContentType("application/x-Velgrade-records", 100);
    return made;
  };
  for (const Delivery& delivery : EveryDelivery(text)) {
    auto split = reader();
    // What was fed with the first 100 bytes stays too, up to the length.
    size_t fed = 0;
    for (std::string_view piece : delivery.pieces) {
      split->Feed(piece.data(), piece.size());
      if (fed < head.size() + 100) fed += piece.size();
    }
    ASSERT_EQ(split->GetStatus(), HttpMessageReader::Status::kComplete) << delivery.name;
    EXPECT_TRUE(split->IsStreamed());
    EXPECT_EQ(split->GetBodyLength(), 1000u);
    EXPECT_EQ(split->FirstLine() + split->Header(), head);
    // Example: a head of h bytes delivered with everything else in one piece gives fed = h + 1006,
    // so held is min(1006, 1000) = 1000.
    size_t held = std::min(fed - head.size(), body.size());
    EXPECT_EQ(std::string(split->Body()), body.substr(0, held)) << delivery.name;
    // Closed before the first bytes were in: the worker finds the cut.
    size_t cut = delivery.pieces.front().size();
    auto closed = reader();
    closed->Feed(text.data(), std::min(cut, head.size() + 99));
    closed->FinishInput();
    EXPECT_EQ(closed->GetStatus(),
              cut < head.size() ? HttpMessageReader::Status::kError : HttpMessageReader::Status::kComplete)
        << "closed at " << cut;
  }
  HttpMessageReader other(HttpMessageReader::Kind::kRequest, 256, 64);
  other.SetStreamedContentType("application/x-Velgrade-records", 100);
  // A different content type is not streamed, so the announced 99 bytes exceed the limit of 64 and
  // the head fails as too large.
  std::string token =
      "POST /velgrade HTTP/1.0\r\nContent-Type: application/x-Velgrade\r\nContent-Length: 99\r\n\r\n";
  EXPECT_EQ(other.Feed(token.data(), token.size()), HttpMessageReader::Status::kError);
  EXPECT_FALSE(other.IsStreamed());
  EXPECT_TRUE(other.IsTooLarge());
}

TEST(HttpMessageReaderTest, FramesAndBounds) {
  // Splits inside the method name. Bytes past Content-Length are not part of the body.
  Framed post = Frame(HttpMessageReader::Kind::kRequest,
                      {"POS", "T /t HTTP/1.0\r\nContent-Length: 5\r\n\r\nhelloextra"}, false);
  EXPECT_EQ(HttpMessageReader::Status::kComplete, post.status);
  EXPECT_EQ("POST /t HTTP/1.0\r\n", post.firstLine);
  EXPECT_EQ("Content-Length: 5\r\n\r\n", post.header);
  EXPECT_EQ("hello", post.body);
  // An empty first piece is harmless, and a request line without a version is complete with no
  // header.
  EXPECT_EQ(HttpMessageReader::Status::kComplete,
            Frame(HttpMessageReader::Kind::kRequest, {"", "GET /old\r\n"}, false).status);

  HttpMessageReader big(HttpMessageReader::Kind::kRequest, 256, 64);
  // An announced length of 65 fails at the head, before any body arrives.
  std::string text = "POST / HTTP/1.0\r\nContent-Length: 65\r\n\r\n";
  big.Feed(text.data(), text.size());
  EXPECT_EQ(HttpMessageReader::Status::kError, big.GetStatus());
  EXPECT_TRUE(big.IsTooLarge());

  HttpMessageReader endless(HttpMessageReader::Kind::kRequest, 256, 64);
  std::string line(300, 'a');
  // A 300-character line with no end exceeds the 256-byte head limit.
  endless.Feed(line.data(), line.size());
  EXPECT_EQ(HttpMessageReader::Status::kError, endless.GetStatus());
  EXPECT_TRUE(endless.IsTooLarge());

  HttpMessageReader head(HttpMessageReader::Kind::kResponse, 256, 64);
  // An answer to HEAD has no body, so it is complete despite Content-Length 1000.
  head.SetAnswersHead(true);
  std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n";
  head.Feed(answer.data(), answer.size());
  EXPECT_EQ(HttpMessageReader::Status::kComplete, head.GetStatus());

  // With no length the body runs until close, so 65 bytes exceed the body limit.
  HttpMessageReader unbounded(HttpMessageReader::Kind::kResponse, 256, 64);
  std::string open = "HTTP/1.0 200 OK\r\n\r\n" + std::string(65, 'x');
  unbounded.Feed(open.data(), open.size());
  EXPECT_TRUE(unbounded.IsTooLarge());
}

TEST(HttpMessageReaderTest, ReceivesInPlaceWithRoomInFront) {
  HttpMessageReader reader(HttpMessageReader::Kind::kResponse, 256, 64);
  // Reserves 20 bytes before the body for the caller to fill later.
  reader.SetBodyFrontRoom(20);
  std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nab";
  reader.Feed(head.data(), head.size());
  size_t room = 0;
  // BodySpace hands out the remaining 4 of the 6 announced bytes, and CommitBody(4) takes them in
  // place and completes the message.
  char* space = reader.BodySpace(room);
  ASSERT_NE(nullptr, space);
  ASSERT_EQ(4u, room);
  std::memcpy(space, "cdef", 4);
  EXPECT_EQ(HttpMessageReader::Status::kComplete, reader.CommitBody(4));
  EXPECT_EQ("abcdef", reader.Body());
  // FrontOfBody returns the reserved bytes just before the body, and only up to the 20 reserved.
  EXPECT_EQ(nullptr, reader.FrontOfBody(21));
  char* front = reader.FrontOfBody(3);
  ASSERT_NE(nullptr, front);
  std::memcpy(front, "xyz", 3);
  EXPECT_EQ("xyzabcdef", std::string_view(front, 9));
  size_t offset = 0;
  // TakeBody hands over the storage, and offset gives where the body starts within it, after any
  // front room.
  std::string taken = reader.TakeBody(offset);
  EXPECT_EQ("abcdef", taken.substr(offset));
}

// Feeds the pieces to a head-only reader as a connection would: once the head
// is in, the rest of that piece and every later piece are the caller's.
struct HeadAndRest {
  HttpMessageReader::Status status;
  std::string firstLine;
  std::string header;
  std::string rest;
};

// FeedHead consumes only head bytes and leaves bytes and length pointing at what is left. Once the
// head is in, that remainder and all later pieces go to rest. Body limit 0 shows the body is never
// held.
HeadAndRest FrameHead(HttpMessageReader::Kind kind, const std::vector<std::string_view>& pieces) {
  HttpMessageReader reader(kind, 64, 0);
  reader.SetHeadOnly();
  std::string rest;
  for (std::string_view piece : pieces) {
    const char* bytes = piece.data();
    size_t length = piece.size();
    if (!reader.HasHead()) reader.FeedHead(bytes, length);
    if (reader.HasHead()) rest.append(bytes, length);
  }
  return HeadAndRest{reader.GetStatus(), reader.FirstLine(), reader.Header(), rest};
}

// Across every delivery, the head is split out the same way and each byte after it reaches the
// caller, even for a blank status line, a versionless request or a chunked body.
TEST(HttpMessageReaderTest, AHeadOnlyReaderLeavesTheBodyToItsCallerWhereverTheInputIsCut) {
  struct Case {
    HttpMessageReader::Kind kind;
    std::string text;
    std::string firstLine;
    std::string header;
    std::string rest;
  } cases[] = {
      {HttpMessageReader::Kind::kResponse, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef",
       "HTTP/1.0 200 OK\r\n", "Content-Length: 2\r\n\r\n", "abcdef"},
      // No status line to speak of: the caller decides what that means.
      {HttpMessageReader::Kind::kResponse, "\r\nX: y\n\nbody", "\r\n", "X: y\n\n", "body"},
      {HttpMessageReader::Kind::kRequest, "GET /x\r\nmore", "GET /x\r\n", "", "more"},
      {HttpMessageReader::Kind::kRequest, "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n",
       "POST / HTTP/1.0\r\n", "Transfer-Encoding: chunked\r\n\r\n", "0\r\n"},
  };
  for (const Case& c : cases) {
    for (const Delivery& delivery : EveryDelivery(c.text)) {
      HeadAndRest framed = FrameHead(c.kind, delivery.pieces);
      EXPECT_EQ(HttpMessageReader::Status::kComplete, framed.status) << c.text << " " << delivery.name;
      EXPECT_EQ(c.firstLine, framed.firstLine) << c.text << " " << delivery.name;
      EXPECT_EQ(c.header, framed.header) << c.text << " " << delivery.name;
      EXPECT_EQ(c.rest, framed.rest) << c.text << " " << delivery.name;
    }
  }
}

TEST(HttpMessageReaderTest, AHeadOnlyReaderShowsTheUnfinishedHeadAndBoundsIt) {
  HttpMessageReader reader(HttpMessageReader::Kind::kRequest, 64, 0);
  reader.SetHeadOnly();
  // The head stops mid-line, so all bytes are taken, the status is kNeedMore, and PartialHead
  // shows them.
  std::string start = "GET / HTTP/1.0\r\nHo";
  const char* bytes = start.data();
  size_t length = start.size();
  EXPECT_EQ(HttpMessageReader::Status::kNeedMore, reader.FeedHead(bytes, length));
  EXPECT_EQ(0u, length);
  EXPECT_FALSE(reader.HasHead());
  EXPECT_EQ(start, reader.PartialHead());
  // 64 more bytes push the unfinished head past its 64-byte limit.
  std::string endless(64, 'a');
  bytes = endless.data();
  length = endless.size();
  EXPECT_EQ(HttpMessageReader::Status::kError, reader.FeedHead(bytes, length));
  EXPECT_TRUE(reader.IsTooLarge());
}

// The decision a head-only reader with the relay rules gives once the
// head of text is in, fed in the pieces of delivery.
HttpMessageReader::BodyDecision DecideByRelayRules(HttpMessageReader::Kind kind, const Delivery& delivery) {
  // The body limit 0xFFFFFBFF equals 4294966271, the largest length the relay rules accept. Pieces
  // after the head are not fed, so only the head decides.
  HttpMessageReader reader(kind, 256, 0xFFFFFBFF);
  reader.SetHeadOnly();
  reader.SetBodyRules(HttpMessageReader::RelayRules());
  for (std::string_view piece : delivery.pieces) {
    const char* bytes = piece.data();
    size_t length = piece.size();
    if (!reader.HasHead()) reader.FeedHead(bytes, length);
  }
  return reader.DecideBody();
}

// Relay rules take a request's Content-Length as the framing and refuse anything else in that
// header. Leading zeros and a transfer coding are allowed. Responses always run until close.
TEST(HttpMessageReaderTest, DecidesTheBodyByTheRelayRulesWhereverTheInputIsCut) {
  using Framing = HttpMessageReader::BodyFraming;
  using Kind = HttpMessageReader::Kind;
  struct Case {
    Kind kind;
    std::string text;
    Framing framing;
    size_t length;
  } cases[] = {
      {Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 12\r\n\r\nbody", Framing::kLength, 12},
      {Kind::kRequest, "POST / HTTP/1.0\r\nX-Content-Length: 12\r\n\r\n", Framing::kNone, 0},
      {Kind::kRequest, "GET / HTTP/1.0\r\n\r\n", Framing::kNone, 0},
      {Kind::kRequest, "GET /x\r\n", Framing::kNone, 0},
      {Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", Framing::kLength, 0},
      // Leading zeros do not make a length too long.
      {Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 00000000000000000000005\r\n\r\n", Framing::kLength, 5},
      {Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 4294966271\r\n\r\n", Framing::kLength, 4294966271u},
      // A transfer coding is passed on: the length decides.
      {Kind::kRequest, "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       Framing::kLength, 3},
      {Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 4294966272\r\n\r\n", Framing::kRefused, 0},
      {Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", Framing::kRefused,
       0},
      {Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", Framing::kRefused, 0},
      {Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length: 1 2\r\n\r\n", Framing::kRefused, 0},
      {Kind::kRequest, "POST / HTTP/1.0\r\nContent-Length:\r\n\r\n", Framing::kRefused, 0},
      // Answers run until the origin closes, whatever they announce.
      {Kind::kResponse, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nab", Framing::kUntilClose, 0},
      {Kind::kResponse, "HTTP/1.0 204 No Content\r\n\r\n", Framing::kUntilClose, 0},
      {Kind::kResponse, "garbage\r\nContent-Length: x\r\n\r\n", Framing::kUntilClose, 0},
  };
  for (const Case& c : cases) {
    for (const Delivery& delivery : EveryDelivery(c.text)) {
      HttpMessageReader::BodyDecision decision = DecideByRelayRules(c.kind, delivery);
      EXPECT_EQ(c.framing, decision.framing) << c.text << " " << delivery.name;
      EXPECT_EQ(c.length, decision.length) << c.text << " " << delivery.name;
    }
  }
}

// A response whose head has not finished still gets kUntilClose.
TEST(HttpMessageReaderTest, AResponseCutBeforeItsHeaderRunsUntilCloseByTheRelayRules) {
  Delivery cut{"cut", {std::string_view("HTTP/1.0 200 OK\r\nContent-Le")}};
  HttpMessageReader::BodyDecision decision = DecideByRelayRules(HttpMessageReader::Kind::kResponse, cut);
  EXPECT_EQ(HttpMessageReader::BodyFraming::kUntilClose, decision.framing);
}

// Without relay rules the reader refuses padded lengths and transfer codings with an error. It is
// not a size error, so IsTooLarge stays false.
TEST(HttpMessageReaderTest, TheServersRulesRefuseWhatTheRelayRulesPass) {
  const std::string padded = "POST / HTTP/1.0\r\nContent-Length: 00000000000000000000005\r\n\r\n";
  const std::string coded = "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n";
  for (const std::string& text : {padded, coded}) {
    HttpMessageReader reader(HttpMessageReader::Kind::kRequest, 256, 64);
    EXPECT_EQ(HttpMessageReader::Status::kError, reader.Feed(text.data(), text.size())) << text;
    EXPECT_FALSE(reader.IsTooLarge()) << text;
  }
}

}  // namespace
