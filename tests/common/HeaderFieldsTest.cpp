/*
 * Tests HeaderFields helpers that compare, find, remove and add header lines in raw HTTP header
 * text, and the log names TokenTypeName gives. Name matching is case-insensitive and treats '-'
 * and '_' alike, except where FindLine prefers an exact spelling. The editing helpers return new
 * text rather than changing their input.
 */
#include "common/HeaderFields.h"

#include <gtest/gtest.h>

#include <string>

#include "common/TokenTypes.h"

using common::HeaderFields;
using common::TokenTypeName;

namespace {

TEST(HeaderFieldsTest, NamesCompareAsWebServersReadThem) {
  // Names match regardless of case and of '-' versus '_', but only as whole names.
  EXPECT_TRUE(HeaderFields::SameName("X-Velgrade-Signature", "x_velgrade_SIGNATURE"));
  EXPECT_FALSE(HeaderFields::SameName("X-Velgrade-Signature", "X-Velgrade-Signatures"));
  // Without drops every line carrying the name in any spelling, including one with leading blanks
  // and a space before the colon.
  EXPECT_EQ("Host: a\r\n",
            HeaderFields::Without("X_Velgrade_Signature: valid\r\nHost: a\r\n x-velgrade-signature : v\r\n",
                                  {"X-Velgrade-Signature"}));
  // Every line needs a colon and a non-empty name. An empty value, as in "X:", is allowed.
  EXPECT_TRUE(HeaderFields::LinesAreFields("Host: a\r\nX:\r\n\r\n"));
  EXPECT_FALSE(HeaderFields::LinesAreFields("Host: a\r\nNoColon\r\n\r\n"));
  EXPECT_FALSE(HeaderFields::LinesAreFields(": empty name\r\n"));
}

TEST(HeaderFieldsTest, GetFieldMatchesTheWholeNameOnly) {
  std::string value;
  // A name that only ends with the wanted one does not match. The value is trimmed, so "  7 "
  // becomes "7".
  EXPECT_FALSE(HeaderFields::GetField("X-Content-Length: 5\r\n\r\n", "Content-Length", value));
  ASSERT_TRUE(
      HeaderFields::GetField("X-Content-Length: 5\r\ncontent-length :  7 \r\n\r\n", "Content-Length", value));
  EXPECT_EQ("7", value);
}

// An exact spelling at a line start wins over an earlier case-only match, so "b" is found. Without
// one, a case-insensitive match after leading blanks is used.
TEST(HeaderFieldsTest, FindLinePrefersTheExactSpellingAtALineStart) {
  struct Case {
    const char* header;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"Content-Type: text/html\r\n\r\n", true, "text/html"},
      {"content-type: a\r\nContent-Type: b\r\n\r\n", true, "b"},
      {"  CONTENT-TYPE:  c \r\n\r\n", true, "c"},
      {"X-Content-Type: d\r\n\r\n", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    GString value;
    EXPECT_EQ(c.found, HeaderFields::FindLine(c.header, "Content-Type:", &value)) << c.header;
    EXPECT_STREQ(c.value, value.Text()) << c.header;
  }
}

TEST(HeaderFieldsTest, RemoveLinesAndPrependEditTheText) {
  EXPECT_STREQ("Host: h\r\n\r\n",
               HeaderFields::RemoveLines("CONNECTION: close\r\nHost: h\r\n\r\n", "Connection:").Text());
  // Prepending to empty text also adds the closing blank line.
  EXPECT_STREQ("A: 1\r\n\r\n", HeaderFields::Prepend("", "A:", "1").Text());
  EXPECT_STREQ("A: 1\r\nB: 2\r\n\r\n", HeaderFields::Prepend("B: 2\r\n\r\n", "A:", "1").Text());
  EXPECT_TRUE(HeaderFields::StartsWithNoCase("head / HTTP/1.0", "HEAD "));
  // Text shorter than the prefix never matches.
  EXPECT_FALSE(HeaderFields::StartsWithNoCase("HEA", "HEAD "));
}

TEST(TokenTypesTest, NamesForTheLog) {
  EXPECT_STREQ("INIT", TokenTypeName(1));
  EXPECT_STREQ("WRAP", TokenTypeName(5));
  // Numbers without a name give the placeholder "*Unknown*".
  EXPECT_STREQ("*Unknown*", TokenTypeName(4));
}

}  // namespace
