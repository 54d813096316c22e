/*
 * Tests GString, a counted character string. It covers the shared empty buffer, embedded zeros,
 * appending from its own text, searching and cutting, byte-order comparison, and Format's
 * 4095-character cap. It also covers the GetBuffer/ReleaseBuffer protocol and wiping. Like the
 * BinData tests, it uses FreedBlocks to check that released buffers are zeroed, and it checks that
 * characters left past a shortened text read as zero.
 */
#include "common/GString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "tests/common/FreedBlocks.h"

// Every empty string points at the same buffer, including one emptied after holding text.
TEST(GString, EmptyStringsShareOneBuffer) {
  GString a;
  GString b("");
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_TRUE(a.IsEmpty());
  a.Append("x");
  a.Empty();
  EXPECT_EQ(a.Text(), b.Text());
}

TEST(GString, BuildsFromBytesWithEmbeddedZero) {
  // The length comes from the count, not from the first zero, and a terminator still follows the
  // last character.
  GString s("a\0b", 3);
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(s.GetAt(2), 'b');
  EXPECT_EQ(s.Text()[3], '\0');
}

TEST(GString, AppendsItsOwnText) {
  GString s("abc");
  // Each pass appends the string to itself, doubling it: 3 characters times 2^6 is 192.
  for (int i = 0; i < 6; ++i) s.Append(s.Text(), s.Size());
  EXPECT_EQ(s.GetLength(), 3 * 64);
  EXPECT_EQ(s.Left(6), "abcabc");
}

TEST(GString, FindsAndCuts) {
  GString s("Content-Length: 12\r\n");
  // In "Content-Length: 12\r\n", ':' is at 14 and "Length" at 8. Find is case-sensitive, while
  // FindNoCase is not. The last '\n' is at 19, and absent characters give -1.
  EXPECT_EQ(s.Find(':'), 14);
  EXPECT_EQ(s.Find("Length"), 8);
  EXPECT_EQ(s.Find("length"), -1);
  EXPECT_EQ(s.FindNoCase("LENGTH"), 8);
  EXPECT_EQ(s.ReverseFind('\n'), 19);
  EXPECT_EQ(s.Find('x'), -1);
  EXPECT_EQ(s.Mid(16), "12\r\n");
  // Mid and Left clamp counts past the end rather than failing.
  EXPECT_EQ(s.Mid(100), "");
  EXPECT_EQ(s.Left(7), "Content");
  EXPECT_EQ(s.Left(100), s);
  // Mid(15) gives " 12\r\n", and Trim strips the space and the line break on both ends. A text of
  // only blanks trims to empty.
  GString t = s.Mid(15);
  t.Trim();
  EXPECT_EQ(t, "12");
  t = "  \t ";
  t.Trim();
  EXPECT_TRUE(t.IsEmpty());
}

TEST(GString, ComparesInByteOrder) {
  EXPECT_LT(GString("ab").Compare("b"), 0);
  EXPECT_GT(GString("ab").Compare("a"), 0);
  EXPECT_EQ(GString("ab").Compare("ab"), 0);
  // Compares raw bytes, so 'A' (65) sorts before 'a' (97).
  EXPECT_LT(GString("A").Compare("a"), 0);
  EXPECT_NE(GString("a"), GString("A"));
  EXPECT_EQ(GString("Server") + " " + GString("One"), "Server One");
}

TEST(GString, LowersAndSetsCharacters) {
  GString s("MiXeD");
  s.MakeLower();
  EXPECT_EQ(s, "mixed");
  s.SetAt(0, 'M');
  // SetAt past the end is ignored, and GetAt past the end returns '\0'.
  s.SetAt(99, 'x');
  EXPECT_EQ(s, "Mixed");
  EXPECT_EQ(s.GetAt(99), '\0');
}

TEST(GString, FormatCutsAt4095Characters) {
  GString s;
  s.Format("%s-%d", "n", 42);
  EXPECT_EQ(s, "n-42");
  std::string big(5000, 'x');
  s.Format("%s", big.c_str());
  // Output longer than the cap is cut to 4095 characters.
  EXPECT_EQ(s.GetLength(), 4095);
  s.Format("%s", s.Text());  // formatting from its own text is safe
  EXPECT_EQ(s.GetLength(), 4095);
}

TEST(GString, WipeOverwritesWithZeroCharacters) {
  GString s("secret");
  const char* buffer = s.Text();
  s.Wipe();
  // Wipe writes the character '0' over each character in the same buffer, keeping the length.
  EXPECT_EQ(s.Text(), buffer);
  EXPECT_EQ(s, "000000");
}

TEST(GString, BufferRoundTrip) {
  GString s("ab");
  // GetBuffer(10) keeps the current text and gives room for 10 characters plus a terminator.
  char* p = s.GetBuffer(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), "ab");
  std::snprintf(p, 11, "0123456789");
  // ReleaseBuffer with no count measures the text up to its terminator, and an explicit count of 4
  // cuts it to "0123".
  s.ReleaseBuffer();
  EXPECT_EQ(s, "0123456789");
  p = s.GetBuffer(0);
  s.ReleaseBuffer(4);
  EXPECT_EQ(s, "0123");
}

// Each row releases the buffer a different way, and the freed block at the old address must be all
// zeros (any size).
TEST(GString, EveryBufferIsZeroedBeforeItIsFreed) {
  struct Row {
    const char* name;
    void (*release)(GString& secret);
  } rows[] = {
      {"empty", [](GString& s) { s.Empty(); }},
      {"growth", [](GString& s) { s.Append(std::string(100, 'x').c_str()); }},
      {"move assignment", [](GString& s) { s = GString("other"); }},
      {"text assignment", [](GString& s) { s = "other"; }},
      {"destruction",
       [](GString& s) {
         // Destroys and rebuilds in place, so the loop's later destruction acts on a valid empty
         // string.
         s.~GString();
         new (&s) GString;
       }},
  };
  for (const Row& row : rows) {
    FreedBlocks freed;
    GString secret("password");
    const char* buffer = secret.Text();
    row.release(secret);
    EXPECT_TRUE(freed.FreedZeroed(buffer)) << row.name;
  }
}

TEST(GString, CharactersLeftBehindAShorterTextAreZeroed) {
  struct Row {
    const char* name;
    const char* before;
    void (*shorten)(GString& s);
    const char* after;
  } rows[] = {
      {"copy into the same buffer", "password",
       [](GString& s) {
         GString shorter("xy");
         s = shorter;
       },
       "xy"},
      {"trim", "  pin   ", [](GString& s) { s.Trim(); }, "pin"},
  };
  for (const Row& row : rows) {
    GString s(row.before);
    row.shorten(s);
    int size = static_cast<int>(std::strlen(row.before));
    // Opens room for the original length so the characters left from the longer text can be
    // inspected, from the new terminator up to the old one.
    const char* buffer = s.GetBuffer(size);
    ASSERT_NE(buffer, nullptr) << row.name;
    EXPECT_STREQ(buffer, row.after) << row.name;
    for (int i = static_cast<int>(std::strlen(row.after)); i <= size; ++i)
      EXPECT_EQ(buffer[i], '\0') << row.name << i;
    s.ReleaseBuffer();
  }
}
