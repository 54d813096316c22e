/*
 * Checks the Base64 encoder and decoder in common against fixed vectors, long records, the
 * decoder's rules on blanks, line breaks and "=" padding, and bodies split over lines at arbitrary
 * points. Each decode goes through the Decoded helper, which turns the BinData result into a
 * std::string and reports the decoder's success flag. Encoding is also checked by decoding its
 * output back.
 */
#include "common/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "tests/support/SplitPoints.h"

using common::Base64Decode;
using common::Base64Encode;

namespace {

// Decodes text and returns the bytes as a std::string, so embedded zeros survive. The decoder's
// success result goes to *ok.
std::string Decoded(const char* text, bool* ok) {
  BinData out;
  *ok = Base64Decode(GString(text), out);
  return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetLength());
}

}  // namespace

// Covers the standard test vectors, including the empty input, in both directions. Lengths 1 and 2
// modulo 3 end in "==" and "=".
TEST(Base64, EncodesRfcVectors) {
  const char* cases[][2] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (const auto& row : cases) {
    EXPECT_EQ(Base64Encode(row[0], std::strlen(row[0])), row[1]) << row[0];
    bool ok = false;
    EXPECT_EQ(Decoded(row[1], &ok), row[0]);
    EXPECT_TRUE(ok);
  }
}

// Output length is 4 characters per started 3-byte group: 7180 bytes is 2394 groups, giving 9576
// characters, and 2068 bytes is 690 groups, giving 2760 characters. There are no CR or LF
// characters, and the result decodes back to the same record.
TEST(Base64, LongRecordsEncodeWithoutLineBreaks) {
  for (auto [bytes, chars] : {std::pair{7180u, 9576}, std::pair{2068u, 2760}}) {
    BinData record;
    record.SetLength(bytes);
    for (size_t i = 0; i < bytes; ++i) record.GetData()[i] = static_cast<uint8_t>(i * 7);
    GString text = Base64Encode(record);
    EXPECT_EQ(text.GetLength(), chars);
    EXPECT_EQ(text.Find('\n'), -1);
    EXPECT_EQ(text.Find('\r'), -1);
    BinData back;
    ASSERT_TRUE(Base64Decode(text, back));
    EXPECT_EQ(back, record);
  }
}

// Encodes the decoder's rules: blanks and line breaks are skipped, a leading "=" is ignored, "="
// after two characters ends a group, and ending inside a group fails. Text with no alphabet
// characters, like "!!!", succeeds with no bytes.
TEST(Base64, DecodingFollowsThePositionRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"Zm9v\r\nYmFy\r\n", true, "foobar"},  // a body split over lines
      {" Zm 9v\tYm Fy ", true, "foobar"},    // blanks anywhere are skipped
      {"=Zm9v", true, "foo"},                // "=" at position 0 is skipped
      {"QQ==", true, "A"},                   // "==" yields one byte
      {"QQ==QUI=", true, "AAB"},             // a group ended by "=" starts a new one
      {"Q=Q=", false, ""},                   // "=" at position 1
      {"Zm9vY", false, ""},                  // ends inside a group
      {"Zm9vYmE", false, ""},
      {"!!!", true, ""},
  };
  for (const auto& c : cases) {
    // ok starts as the opposite of the expected flag, so a decode that never sets it cannot pass
    // by accident.
    bool ok = !c.ok;
    std::string bytes = Decoded(c.text, &ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST(Base64, SplitBodiesDecodeLikeTheWhole) {
  const std::string whole = "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcw==";
  bool ok = false;
  const std::string expected = Decoded(whole.c_str(), &ok);
  ASSERT_TRUE(ok);
  // Joins the pieces of each delivery, empty ones included, with CRLF, so line breaks land at
  // every cut point. Each join must decode to the same bytes as the unbroken text.
  for (const Delivery& delivery : EveryDeliveryAndEmptyPieces(whole)) {
    std::string split;
    for (size_t piece = 0; piece < delivery.pieces.size(); ++piece) {
      if (piece > 0) split += "\r\n";
      split += delivery.pieces[piece];
    }
    EXPECT_EQ(Decoded(split.c_str(), &ok), expected) << delivery.name;
    EXPECT_TRUE(ok) << delivery.name;
  }
}
