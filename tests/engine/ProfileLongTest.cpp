/*
 * Checks the long-value profile reader and writer against small ini files, each written into a
 * fresh temporary folder. Reads go through the Read helper, which passes "DEFAULT" as the
 * fallback, so a result equal to it means the key was not found or could not be used. Lines named
 * _continue_ extend the value above them when reading, and they are removed together with that
 * value when writing. The write cases compare the whole file text afterwards, so they fix where
 * lines are inserted and which line endings survive.
 */
#include "engine/ProfileLong.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/EngineTestSupport.h"

using engine::GetProfileStringLong;
using engine::GetProfileStringLongText;
using engine::WriteProfileStringLong;

namespace {

using enginetest::TempFolder;

// Fills a zeroed buffer of the given size from a.ini in the folder, so the size limits how long a
// value may be before the default is kept instead.
std::string Read(const TempFolder& folder, const char* section, const char* key, size_t size = 256) {
  std::string buffer(size, '\0');
  GetProfileStringLong(section, key, "DEFAULT", buffer.data(), size, (folder.Path() + "a.ini").c_str());
  // Building the string from c_str stops at the first NUL, which drops the unused zero bytes of
  // the buffer.
  return buffer.c_str();
}

TEST(ProfileLongTest, ReadingTable) {
  struct Case {
    const char* file;
    const char* section;
    const char* key;
    const char* expected;
  };
  // Taken in order, these cases show that continuations join even across a blank line, and that
  // names are matched without case and with blanks trimmed. They also show that CRLF endings are
  // accepted and that ';' starts a comment. Finally, an empty first value, a continuation after
  // another key or section, and a missing section or key each give the default.
  const Case cases[] = {
      {"[S]\nurl=http://a\n_continue_=/b\n_continue_=/c\n_continue_=/d\n", "S", "url", "http://a/b/c/d"},
      {"[S]\nurl=one\n\n_continue_=two\nnext=x\n", "S", "url", "onetwo"},
      {"[s]\nURL = value \n", "S", "url", "value"},
      {"  [ Section One ]\r\nKey=v\r\n", "section one", "KEY", "v"},
      {"[S]\nurl=a;comment\n", "S", "url", "a"},
      {"[S]\nurl=\n_continue_=x\n", "S", "url", "DEFAULT"},
      {"[S]\nurl=a\nother=b\n_continue_=c\n", "S", "url", "a"},
      {"[S]\nurl=a\n[T]\n_continue_=c\n", "S", "url", "a"},
      {"[T]\nurl=a\n", "S", "url", "DEFAULT"},
      {"[S]\nother=a\n", "S", "url", "DEFAULT"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("a.ini", c.file);
    // The file text is streamed on failure so the failing case can be found in the table.
    EXPECT_EQ(c.expected, Read(folder, c.section, c.key)) << c.file;
  }
}

TEST(ProfileLongTest, ValueLongerThanBufferLeavesDefault) {
  TempFolder folder;
  folder.Write("a.ini", "[S]\nk=0123456789\n");
  // Ten characters need 11 bytes with the terminator, so size 10 leaves the default and size 11
  // gets the whole value.
  EXPECT_EQ("DEFAULT", Read(folder, "S", "k", 10));
  EXPECT_EQ("0123456789", Read(folder, "S", "k", 11));
}

TEST(ProfileLongTest, MissingFileGivesDefaultAndFalse) {
  char buffer[16];
  // A file that cannot be opened makes the call return false while still copying the default into
  // the buffer.
  EXPECT_FALSE(GetProfileStringLong("S", "k", "d", buffer, sizeof buffer, "/nonexistent/velgrade.ini"));
  EXPECT_STREQ("d", buffer);
}

TEST(ProfileLongTest, ApplicationReaderKeepsLeadingBlanks) {
  TempFolder folder;
  folder.Write("a.ini", "[S]\nk=  spaced\n");
  // This reader takes the file path first and, unlike GetProfileStringLong, keeps the blanks after
  // '='.
  EXPECT_STREQ("  spaced", GetProfileStringLongText((folder.Path() + "a.ini").c_str(), "S", "k", "d").Text());
}

TEST(ProfileLongTest, WritingTable) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // The cases show these behaviours. A new value drops old continuations, and a null value deletes
  // the key with its continuations. A missing section is appended after a newline is supplied. A
  // key is added at the end of its section, found without case. In the sixth case, the header
  // loses its leading blanks but keeps CRLF, while the rewritten line ends in LF.
  const Case cases[] = {
      {"[S]\nurl=a\n_continue_=b\n_continue_=c\nx=1\n", "S", "url", "new", "[S]\nurl=new\nx=1\n"},
      {"[S]\nurl=a\n_continue_=b\nx=1\n", "S", "URL", nullptr, "[S]\nx=1\n"},
      {"[A]\na=1\n", "S", "k", "v", "[A]\na=1\n[S]\nk=v\n"},
      {"[A]\na=1", "S", "k", "v", "[A]\na=1\n[S]\nk=v\n"},
      {"[S]\na=1\n[T]\n  t=2\n", "s", "k", "v", "[S]\na=1\nk=v\n[T]\n  t=2\n"},
      {"  [S]\r\n  a=1\r\n", "S", "a", "2", "[S]\r\na=2\n"},
      {"[T]\nt=1\n[S]\na=1\n", "S", "b", "2", "[T]\nt=1\n[S]\na=1\nb=2\n"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.Write("a.ini", c.before);
    std::string path = folder.Path() + "a.ini";
    EXPECT_TRUE(WriteProfileStringLong(path.c_str(), c.section, c.key, c.value)) << c.before;
    EXPECT_EQ(c.after, folder.Read("a.ini")) << c.before;
  }
}

TEST(ProfileLongTest, WritingNeverAddsBlankLines) {
  TempFolder folder;
  folder.Write("a.ini", "[A]\na=1\n\n[B]\nb=1\n[C]\nc=1\n");
  std::string path = folder.Path() + "a.ini";
  for (const char* section : {"C", "A", "B", "D", "A"}) {
    EXPECT_TRUE(WriteProfileStringLong(path.c_str(), section, "k", "v"));
  }
  // Trace: C gets k after c=1, and A gets it after its blank line, just before [B]. B gets it
  // after b=1, and D is appended as a new section. The second write to A replaces the existing
  // k=v, so no duplicate appears.
  EXPECT_EQ("[A]\na=1\n\nk=v\n[B]\nb=1\nk=v\n[C]\nc=1\nk=v\n[D]\nk=v\n", folder.Read("a.ini"));
}

TEST(ProfileLongTest, WritingKeepsLinesLongerThanTheReaderReadsAtOnce) {
  TempFolder folder;
  const std::string certificate = "cert=" + std::string(5000, 'A') + "\n";
  folder.Write("a.ini", "[S]\n" + certificate + "a=1\n" + certificate);
  std::string path = folder.Path() + "a.ini";
  EXPECT_TRUE(WriteProfileStringLong(path.c_str(), "S", "a", "2"));
  // Both 5005-character lines must come back unchanged, and only the line for key a is rewritten.
  EXPECT_EQ("[S]\n" + certificate + "a=2\n" + certificate, folder.Read("a.ini"));
}

TEST(ProfileLongTest, MissingFileIsNotCreated) {
  TempFolder folder;
  std::string path = folder.Path() + "none.ini";
  // Writing does not create a file, and folder.Read gives an empty string for a file that does not
  // exist.
  EXPECT_FALSE(WriteProfileStringLong(path.c_str(), "S", "k", "v"));
  EXPECT_EQ("", folder.Read("none.ini"));
}

}  // namespace
