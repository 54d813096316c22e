/*
 * Tests a reader of framed records. Each frame is a length prefix and a token; the token, once the
 * caller unwraps it, starts with a header carrying a record index, a final flag and a 16-byte
 * stream id. Read drives the reader as a connection would: NextToken finds one whole frame in the
 * buffered bytes, Accept checks its header and yields the payload, the caller drops the frame's
 * bytes, and Finish judges what is left once input ends. The reader keeps state across calls, so
 * records must come as 0, 1, 2 and so on, on one stream, up to one final record.
 */
#include "common/SealedRecordReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/SplitPoints.h"

using common::SealedRecord;
using common::SealedRecordReader;

namespace {

using Result = SealedRecordReader::Result;

// kOtherStream swaps the first and last bytes of kStream, so the two ids hold the same bytes yet
// differ.
const uint8_t kStream[SealedRecord::kStreamIdLength] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kOtherStream[SealedRecord::kStreamIdLength] = {16, 2,  3,  4,  5,  6,  7,  8,
                                                             9,  10, 11, 12, 13, 14, 15, 1};

// One frame whose "token" is the record plaintext itself: the reader leaves
// unwrapping to its caller, so these tests unwrap by taking the token as is.
std::string Frame(uint64_t index, bool final, const std::string& payload, const uint8_t* stream = kStream) {
  // The header is written into a zero-filled buffer of its fixed length and the payload follows
  // it. The frame length counts header and payload but not the length field itself.
  std::string plain(SealedRecord::kHeaderLength, '\0');
  SealedRecord::WriteHeader(index, final, stream, reinterpret_cast<uint8_t*>(plain.data()));
  plain += payload;
  std::string frame(SealedRecord::kFrameLengthSize, '\0');
  SealedRecord::WriteFrameLength(static_cast<uint32_t>(plain.size()), reinterpret_cast<uint8_t*>(frame.data()));
  return frame + plain;
}

// Feeds the bytes in the given pieces (appended to one buffer, as a
// connection would) and returns the payloads, or the first failure.
struct Outcome {
  Result result = Result::kOk;
  std::string payload;
};

// A reader of an answer expects kStream; a reader of a request (adopt)
// takes the stream of the first record.
Outcome Read(const std::string& bytes, const std::vector<size_t>& cuts = {}, bool adopt = false) {
  // Without a stream, the reader takes the stream id of the first record it accepts; given
  // kStream, it refuses any other id.
  SealedRecordReader reader = adopt ? SealedRecordReader() : SealedRecordReader(kStream);
  Outcome outcome;
  std::string buffer;
  size_t at = 0;
  // Each cut is an ascending end offset into bytes. The full length is appended so that the last
  // piece is fed too.
  std::vector<size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (size_t end : ends) {
    buffer.append(bytes, at, end - at);
    at = end;
    // Drains every whole frame already buffered before the next piece arrives; kNeedMore means the
    // buffer holds only part of a frame.
    for (;;) {
      const uint8_t* token = nullptr;
      size_t length = 0;
      size_t frame = 0;
      Result result =
          reader.NextToken(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(), token, length, frame);
      if (result == Result::kNeedMore) break;
      if (result != Result::kOk) {
        outcome.result = result;
        return outcome;
      }
      const uint8_t* payload = nullptr;
      size_t payloadLength = 0;
      result = reader.Accept(token, length, payload, payloadLength);
      if (result != Result::kOk) {
        outcome.result = result;
        return outcome;
      }
      outcome.payload.append(reinterpret_cast<const char*>(payload), payloadLength);
      // frame is the whole frame length, prefix included, so erasing it moves the buffer to the
      // next frame. The payload has already been copied out by this point.
      buffer.erase(0, frame);
    }
  }
  // Finish is told how many unread bytes remain, so it can report bytes left after the final
  // record or a stream that lacks one.
  outcome.result = reader.Finish(buffer.size());
  return outcome;
}

// Four records with indices 0 to 3; one has an empty payload and only the last is marked final.
const std::string kWhole = Frame(0, false, "HTTP/1.0 200 OK\r\n") + Frame(1, false, "") +
                           Frame(2, false, "body ") + Frame(3, true, "end");

TEST(SealedRecordReader, ReadsRecordsInOrderToTheFinalOne) {
  Outcome outcome = Read(kWhole);
  EXPECT_EQ(outcome.result, Result::kOk);
  EXPECT_EQ(outcome.payload, "HTTP/1.0 200 OK\r\nbody end");
}

TEST(SealedRecordReader, RefusesEveryBrokenStream) {
  std::string f0 = Frame(0, false, "a");
  std::string f1 = Frame(1, false, "b");
  std::string f2 = Frame(2, true, "c");
  std::string badVersion = f1;
  // The byte right after the length field is the first header byte, the version, and 2 is refused
  // there; the byte after it holds flags, and 0x02 is not accepted.
  badVersion[SealedRecord::kFrameLengthSize] = 2;
  std::string badFlags = f1;
  badFlags[SealedRecord::kFrameLengthSize + 1] = 0x02;
  // This frame is refused from its length field alone; otherwise Read would get kNeedMore and end
  // in kTruncated.
  std::string tooLong = std::string("\x7F\xFF\xFF\xFF", 4) + "x";
  struct Case {
    const char* name;
    std::string bytes;
    Result expected;
  } cases[] = {
      {"dropped", f0 + f2, Result::kOutOfOrder},
      {"repeated", f0 + f0 + f1 + f2, Result::kOutOfOrder},
      {"reordered", f1 + f0 + f2, Result::kOutOfOrder},
      {"first missing", f1 + f2, Result::kOutOfOrder},
      {"another answer's record", f0 + Frame(1, false, "b", kOtherStream) + f2, Result::kWrongStream},
      {"unknown version", f0 + badVersion + f2, Result::kMalformed},
      {"unknown flag", f0 + badFlags + f2, Result::kMalformed},
      {"shorter than its header",
       f0 + std::string("\0\0\0\x05"
                        "abcde",
                        9),
       Result::kMalformed},
      {"empty frame", f0 + std::string(4, '\0'), Result::kFrameTooLong},
      {"frame too long", f0 + tooLong, Result::kFrameTooLong},
      {"after the final record", f0 + f1 + f2 + f0, Result::kAfterFinal},
      {"one byte after the final record", f0 + f1 + f2 + "x", Result::kAfterFinal},
      {"without its final record", f0 + f1, Result::kTruncated},
      {"nothing at all", "", Result::kTruncated},
  };
  // Each case runs twice, expecting kStream and adopting. The kOtherStream record fails both ways,
  // because the adopting reader has already taken kStream from record 0.
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.bytes).result, c.expected) << c.name;
    EXPECT_EQ(Read(c.bytes, {}, true).result, c.expected) << c.name << ", read as a request";
  }
}

TEST(SealedRecordReader, AReaderOfARequestTakesTheStreamOfItsFirstRecord) {
  std::string other = Frame(0, false, "a", kOtherStream) + Frame(1, true, "b", kOtherStream);
  // Without adopting, the very first record already fails. In the last call the streams are mixed,
  // so the adopting reader refuses the second record.
  EXPECT_EQ(Read(other).result, Result::kWrongStream);
  Outcome request = Read(other, {}, true);
  EXPECT_EQ(request.result, Result::kOk);
  EXPECT_EQ(request.payload, "ab");
  EXPECT_EQ(Read(Frame(0, false, "a", kOtherStream) + Frame(1, true, "b"), {}, true).result,
            Result::kWrongStream);
}

TEST(SealedRecordReader, AnAnswerCutAtAnyPointIsTruncated) {
  // Every cut, from 0 up to one byte short of the end and including cuts on frame boundaries,
  // leaves the final record unread, so Finish reports kTruncated.
  for (size_t cut = 0; cut < kWhole.size(); ++cut) {
    EXPECT_EQ(Read(kWhole.substr(0, cut)).result, Result::kTruncated) << "cut at " << cut;
  }
}

TEST(SealedRecordReader, TheOutcomeDoesNotDependOnWhereTheBytesWereSplit) {
  Outcome whole = Read(kWhole);
  for (const Delivery& delivery : EveryDelivery(kWhole)) {
    std::vector<size_t> cuts;
    size_t at = 0;
    // The cuts are the running end offsets of every piece but the last; Read adds the total length
    // itself.
    for (size_t piece = 0; piece + 1 < delivery.pieces.size(); ++piece) {
      at += delivery.pieces[piece].size();
      cuts.push_back(at);
    }
    Outcome split = Read(kWhole, cuts);
    EXPECT_EQ(split.result, whole.result) << delivery.name;
    EXPECT_EQ(split.payload, whole.payload) << delivery.name;
  }
}

TEST(SealedRecordReader, AFailureIsFinal) {
  SealedRecordReader reader(kStream);
  std::string wrong = Frame(1, false, "x");
  const uint8_t* token = nullptr;
  size_t length = 0;
  size_t frame = 0;
  // Record 1 is well framed, so NextToken succeeds; Accept then refuses it as out of order,
  // because 0 was expected first.
  ASSERT_EQ(reader.NextToken(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size(), token, length, frame),
            Result::kOk);
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
  EXPECT_EQ(reader.Accept(token, length, payload, payloadLength), Result::kOutOfOrder);
  std::string right = Frame(0, true, "x");
  // After a failure, every later call repeats that result, even for a well-formed record 0 and at
  // Finish.
  EXPECT_EQ(reader.NextToken(reinterpret_cast<const uint8_t*>(right.data()), right.size(), token, length, frame),
            Result::kOutOfOrder);
  EXPECT_EQ(reader.Finish(0), Result::kOutOfOrder);
}

TEST(SealedRecord, StreamIdsTravelAsThirtyTwoHexDigits) {
  char text[2 * SealedRecord::kStreamIdLength];
  SealedRecord::FormatStreamId(kStream, text);
  // The buffer holds exactly 32 characters, two lowercase hex digits per byte, with no room for a
  // terminator.
  EXPECT_EQ(std::string(text, sizeof text), "0102030405060708090a0b0c0d0e0f10");
  uint8_t back[SealedRecord::kStreamIdLength] = {};
  // Parsing takes upper-case digits and trims the blanks and line end around the id. The bad
  // inputs show it wants exactly 32 hex digits, none missing, extra, invalid or split by a blank.
  const char* field = " 0102030405060708090A0B0C0D0E0F10\r\n";
  EXPECT_TRUE(SealedRecord::ParseStreamId(field, std::strlen(field), back));
  EXPECT_EQ(std::memcmp(back, kStream, sizeof back), 0);
  for (const char* bad : {"", "0102030405060708090a0b0c0d0e0f1", "0102030405060708090a0b0c0d0e0f100",
                          "0102030405060708090a0b0c0d0e0fxz", "01020304 05060708090a0b0c0d0e0f10"}) {
    EXPECT_FALSE(SealedRecord::ParseStreamId(bad, std::strlen(bad), back)) << bad;
  }
}

}  // namespace
