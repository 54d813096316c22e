/*
 * Tests of the INI reader and writer. A sample with CRLF and LF endings, comments, a line without
 * '=', a padded section name and _continue_ lines is looked up case-insensitively by section and
 * key. Feeding the same text in two pieces at every cut must serialize exactly like parsing it
 * whole. Set replaces keys whatever their case, and Serialize splits long values into continuation
 * lines that read back intact. Feed refuses text beyond kMaxTextLength.
 */
#include "session/IniDocument.h"

#include <gtest/gtest.h>

#include <string>

using session::IniDocument;

namespace {

// _continue_ lines append to the latest key's value even after a blank line or a line without '=',
// and the last line has no newline.
constexpr char kSample[] =
    "; a comment line\r\n"
    "[Options]\r\n"
    "  EncryptWith = CAST128 ; trailing comment\r\n"
    "[profile]\n"
    "Certificate=AAAA\n"
    "_continue_=BBBB\n"
    "\n"
    "no equals sign here\n"
    "_continue_=CCCC\n"
    "Other=x\n"
    "_continue_=DDDD\n"
    "[ Empty ]\n"
    "Last=end";

struct Lookup {
  const char* section;
  const char* key;
  const char* value;  // null: not found
};

// The "xDDDD" row shows that a continuation attaches to the most recent key, not the first one in
// the section.
const Lookup kLookups[] = {
    {"options", "encryptwith", "CAST128"}, {"PROFILE", "certificate", "AAAABBBBCCCC"},
    {"profile", "Other", "xDDDD"},         {"Empty", "Last", "end"},
    {"profile", "Missing", nullptr},       {"nowhere", "Certificate", nullptr},
};

void ExpectLookups(const IniDocument& ini) {
  for (const Lookup& row : kLookups) {
    std::string value;
    bool found = ini.Get(row.section, row.key, value);
    EXPECT_EQ(row.value != nullptr, found) << row.section << "/" << row.key;
    if (found && row.value != nullptr) {
      EXPECT_EQ(row.value, value) << row.section << "/" << row.key;
    }
  }
}

TEST(IniDocumentTest, ReadsSectionsKeysCommentsAndContinuations) {
  IniDocument ini;
  // sizeof counts the terminating zero, so one is taken off.
  ASSERT_TRUE(ini.Parse(kSample, sizeof kSample - 1));
  ExpectLookups(ini);
}

TEST(IniDocumentTest, GivesTheSameResultWhereverTheTextIsSplit) {
  const std::string text(kSample);
  IniDocument whole;
  ASSERT_TRUE(whole.Parse(text.data(), text.size()));
  // The cut runs from 0 through size, so an empty first piece and an empty second piece are both
  // tried.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    IniDocument split;
    ASSERT_TRUE(split.Feed(text.data(), cut));
    ASSERT_TRUE(split.Feed(text.data() + cut, text.size() - cut));
    // Finish is needed to take in the last line, which has no newline.
    split.Finish();
    EXPECT_EQ(whole.Serialize(), split.Serialize()) << "cut at " << cut;
  }
}

TEST(IniDocumentTest, WritesLongValuesAsContinuationLines) {
  IniDocument ini;
  std::string longValue(200, 'q');
  // A distinct byte at 150 makes misordered or dropped pieces change the value.
  longValue[150] = 'Z';
  ini.Set("options", "EncryptWith", "CAST128");
  ini.Set("profile", "Certificate", longValue);
  ini.Set("OPTIONS", "encryptwith", "AES");  // replaces, whatever the case
  std::string text = ini.Serialize();
  // Names keep the case of the first Set while the value comes from the last, and sections are
  // separated by a blank line.
  EXPECT_EQ(0u, text.find("[options]\nEncryptWith=AES\n\n[profile]\nCertificate="));
  size_t longest = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  // The allowed width is kPieceLength plus 12, the length of "Certificate=", the longest key
  // prefix written.
  EXPECT_LE(longest, IniDocument::kPieceLength + sizeof("Certificate=") - 1);
  IniDocument again;
  ASSERT_TRUE(again.Parse(text.data(), text.size()));
  std::string value;
  ASSERT_TRUE(again.Get("profile", "certificate", value));
  EXPECT_EQ(longValue, value);
}

TEST(IniDocumentTest, RefusesOversizedText) {
  IniDocument ini;
  // Exactly kMaxTextLength bytes are accepted, and one more byte is refused.
  std::string big(IniDocument::kMaxTextLength, 'a');
  EXPECT_TRUE(ini.Feed(big.data(), big.size()));
  EXPECT_FALSE(ini.Feed("b", 1));
}

}  // namespace
