/*
 * Tests the plaintext layout of a secure message. A header of at least twelve bytes holds its own
 * length, a version byte and the lengths of two parts; part 1, part 2 and a body that runs to the
 * end follow it. Parse splits a whole plaintext into views or into copies, and MeasureHead tells
 * from the header alone how many bytes the header and both parts take. Build and WriteHeader
 * produce the same layout, while MessageId and ErrorText map each result to what the user is
 * shown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/MessageIds.h"
#include "common/SecureMessage.h"
#include "tests/support/PlaintextHeader.h"
#include "tests/support/SplitPoints.h"

using common::SecureMessage;

namespace {

using Result = SecureMessage::Result;

const uint8_t* Bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

std::string Text(const BinData& data) {
  return std::string(reinterpret_cast<const char*>(data.GetData()), data.GetLength());
}

struct ParseCase {
  const char* name;
  std::string bytes;
  Result result;
  std::string part1;
  std::string part2;
  std::string body;
};

// Both readers (views into the plaintext, and copies) give the same result
// and the same parts for every plaintext.
TEST(SecureMessageTest, ParseTable) {
  // PlaintextHeader takes the header length, version, part 1 length and part 2 length, and only
  // version 0 is accepted. Huge lengths are refused rather than wrapping when summed. A header
  // length of 14 leaves two bytes, here "xx", between the fixed fields and part 1, and they are
  // skipped.
  const ParseCase cases[] = {
      {"no bytes", "", Result::kNoData, "", "", ""},
      {"eleven bytes", std::string(11, '\0'), Result::kNoData, "", "", ""},
      {"version byte 1", PlaintextHeader(12, 1, 0, 0), Result::kWrongVersion, "", "", ""},
      {"all parts empty", PlaintextHeader(12, 0, 0, 0), Result::kOk, "", "", ""},
      {"empty parts and a body", PlaintextHeader(12, 0, 0, 0) + "BODY", Result::kOk, "", "", "BODY"},
      {"empty part 1", PlaintextHeader(12, 0, 0, 2) + "deBODY", Result::kOk, "", "de", "BODY"},
      {"three parts", PlaintextHeader(12, 0, 3, 2) + "abcdeBODY", Result::kOk, "abc", "de", "BODY"},
      {"binary body", PlaintextHeader(12, 0, 1, 0) + std::string("a\0\r\n\xff", 5), Result::kOk, "a", "",
       std::string("\0\r\n\xff", 4)},
      {"part 1 past the end", PlaintextHeader(12, 0, 4, 0) + "abc", Result::kCorrupted, "", "", ""},
      {"part 2 past the end", PlaintextHeader(12, 0, 0, 4) + "abc", Result::kCorrupted, "", "", ""},
      {"lengths add up past the end", PlaintextHeader(12, 0, 2, 2) + "abc", Result::kCorrupted, "", "", ""},
      {"huge lengths do not wrap", PlaintextHeader(12, 0, 0xFFFFFFFF, 0xFFFFFFFF) + "abc", Result::kCorrupted, "",
       "", ""},
      {"header length past the end", PlaintextHeader(200, 0, 0, 0), Result::kCorrupted, "", "", ""},
      {"header length one past the end", PlaintextHeader(13, 0, 0, 0), Result::kCorrupted, "", "", ""},
      {"a longer header is skipped", PlaintextHeader(14, 0, 1, 1) + "xxabz", Result::kOk, "a", "b", "z"},
  };
  for (const ParseCase& row : cases) {
    std::string_view view1, view2, viewBody;
    EXPECT_EQ(SecureMessage::Parse(Bytes(row.bytes), row.bytes.size(), view1, view2, viewBody), row.result)
        << row.name;
    GString part1;
    GString part2;
    BinData body;
    // ASSERT here, because if the copying reader disagrees, the copies are not worth comparing
    // below.
    ASSERT_EQ(SecureMessage::Parse(Bytes(row.bytes), row.bytes.size(), part1, part2, body), row.result)
        << row.name;
    // On failure only the result must agree; the parts are not checked.
    if (row.result != Result::kOk) continue;
    EXPECT_EQ(view1, row.part1) << row.name;
    EXPECT_EQ(view2, row.part2) << row.name;
    EXPECT_EQ(viewBody, row.body) << row.name;
    EXPECT_EQ(std::string(part1.Text(), part1.Size()), row.part1) << row.name;
    EXPECT_EQ(std::string(part2.Text(), part2.Size()), row.part2) << row.name;
    EXPECT_EQ(Text(body), row.body) << row.name;
  }
  std::string_view view1, view2, viewBody;
  // A null pointer with a nonzero length is reported as kNoData rather than read.
  EXPECT_EQ(SecureMessage::Parse(nullptr, 12, view1, view2, viewBody), Result::kNoData);
}

TEST(SecureMessageTest, MeasureHeadTable) {
  struct MeasureCase {
    const char* name;
    std::string bytes;
    Result result;
    uint64_t headLength;
  } cases[] = {
      {"eleven bytes", std::string(11, '\0'), Result::kNoData, 0},
      {"version byte 1", PlaintextHeader(12, 1, 0, 0), Result::kWrongVersion, 0},
      {"header length below twelve", PlaintextHeader(11, 0, 0, 0), Result::kCorrupted, 0},
      {"header only", PlaintextHeader(12, 0, 0, 0), Result::kOk, 12},
      {"parts not yet received", PlaintextHeader(12, 0, 3, 2), Result::kOk, 17},
      {"a longer header", PlaintextHeader(14, 0, 1, 1), Result::kOk, 16},
      {"largest lengths", PlaintextHeader(255, 0, 0xFFFFFFFF, 0xFFFFFFFF), Result::kOk, 255 + 2 * 0xFFFFFFFFull},
  };
  // The head is the header length plus both part lengths, e.g. 12 + 3 + 2 = 17, and no part bytes
  // need to be present. It is 64-bit, so 255 + 2 * 0xFFFFFFFF fits, and a header length below
  // twelve is corrupted.
  for (const MeasureCase& row : cases) {
    // headLength starts at 99 so that each failing row shows it is set to 0 rather than left
    // alone.
    uint64_t headLength = 99;
    EXPECT_EQ(SecureMessage::MeasureHead(Bytes(row.bytes), row.bytes.size(), headLength), row.result) << row.name;
    EXPECT_EQ(headLength, row.headLength) << row.name;
  }
}

// Both writers give the same bytes, which read back to the parts.
TEST(SecureMessageTest, BuildThenParseGivesTheParts) {
  std::string binaryBody("\0\1\2body\r\n\0", 10);
  std::string built;
  ASSERT_TRUE(SecureMessage::Build("GET / HTTP/1.0\r\n", "A: b\r\n\r\n", binaryBody, built));
  // The built plaintext is a twelve-byte version-0 header with lengths 16 and 8, then both parts
  // and the body unchanged.
  EXPECT_EQ(built, PlaintextHeader(12, 0, 16, 8) + "GET / HTTP/1.0\r\nA: b\r\n\r\n" + binaryBody);
  BinData message;
  ASSERT_TRUE(SecureMessage::Build("GET / HTTP/1.0\r\n", "A: b\r\n\r\n",
                                   BinData(binaryBody.data(), binaryBody.size()), message));
  EXPECT_EQ(Text(message), built);

  std::string empty;
  ASSERT_TRUE(SecureMessage::Build("", "", "", empty));
  EXPECT_EQ(empty, PlaintextHeader(12, 0, 0, 0));
  // Default-constructed strings and data build the same header-only plaintext as empty literals.
  ASSERT_TRUE(SecureMessage::Build(GString(), GString(), BinData(), message));
  EXPECT_EQ(Text(message), empty);

  char header[SecureMessage::kHeaderLength];
  // WriteHeader fills exactly kHeaderLength bytes, the same twelve bytes as a version-0 header.
  SecureMessage::WriteHeader(16, 8, header);
  EXPECT_EQ(std::string(header, sizeof header), PlaintextHeader(12, 0, 16, 8));
}

// However the plaintext arrives, the head is measured the same once its
// header is in, and the parts read from it do not change.
TEST(SecureMessageTest, HeadMeasuredTheSameAtEverySplitPoint) {
  // The head length is 12 + 5 + 8 = 25.
  const std::string message = PlaintextHeader(12, 0, 5, 8) + "GET /" + "A: b\r\n\r\n" + "body";
  for (const Delivery& delivery : EveryDelivery(message)) {
    std::string held;
    for (std::string_view piece : delivery.pieces) {
      held.append(piece);
      uint64_t headLength = 0;
      Result measured = SecureMessage::MeasureHead(Bytes(held), held.size(), headLength);
      // Until twelve bytes are held, the header is incomplete and the result is kNoData; from then
      // on the head measures 25, however much else has arrived.
      EXPECT_EQ(measured, held.size() < 12 ? Result::kNoData : Result::kOk) << delivery.name;
      if (measured == Result::kOk) {
        EXPECT_EQ(headLength, 25u) << delivery.name;
      }
    }
    std::string_view part1, part2, body;
    // Parsing only the first 25 bytes gives both parts and an empty body; the "body" bytes past
    // the head are left out.
    ASSERT_EQ(SecureMessage::Parse(Bytes(held), 25, part1, part2, body), Result::kOk) << delivery.name;
    EXPECT_EQ(part1, "GET /");
    EXPECT_EQ(part2, "A: b\r\n\r\n");
    EXPECT_TRUE(body.empty());
  }
}

// What each side tells its user for a refused plaintext.
TEST(SecureMessageTest, MessagesForRefusedPlaintexts) {
  struct MessageCase {
    Result result;
    unsigned id;
    const char* text;
  } cases[] = {
      {Result::kOk, 0, ""},
      {Result::kNoData, 2106, "Received security token contains no data."},
      {Result::kWrongVersion, 2108, "Incompatible Velgrade version used."},
      {Result::kCorrupted, 2109, "Received security token contains corrupted data."},
      {Result::kNoMemory, 2110, "Unable to allocate memory for contents of received security token."},
  };
  // kOk maps to id 0 and empty text; each refusal has its own id and text.
  for (const MessageCase& row : cases) {
    EXPECT_EQ(SecureMessage::MessageId(row.result), row.id) << row.text;
    EXPECT_STREQ(SecureMessage::ErrorText(row.result), row.text);
  }
}

}  // namespace
