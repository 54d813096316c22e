/*
 * Checks how IniText parses text into lines under four preset syntaxes and a default one, how it
 * splits lines and keeps their ends, how it edits lines and serializes them back, and how the
 * continuation helpers spread a long value over several keys and read one piece back. ReadFirst
 * turns the first parsed line into a short string, so one table row can show what each syntax
 * reads from the same raw line.
 */
#include "common/IniText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/IniContinuation.h"

using common::IniText;
using common::ReadContinuation;
using common::WriteContinuedValue;

namespace {

// The first line of text as "[name] content", "name=value" or "(content)".
std::string ReadFirst(const std::string& text, const IniText::Syntax& syntax) {
  IniText lines(syntax);
  lines.Parse(text);
  // Parsing empty text gives zero lines, but a blank line is still a line: the all-blank row of
  // the table reads as kOther with empty content.
  if (lines.Count() == 0) return "no line";
  IniText::Entry entry = lines.Read(0);
  std::string content(entry.content);
  switch (entry.kind) {
    case IniText::Kind::kSection:
      return "[" + std::string(entry.name) + "] " + content;
    case IniText::Kind::kKey:
      return std::string(entry.name) + "=" + std::string(entry.value);
    // kOther falls through to the parenthesized form, which also covers comments and blank lines.
    // For example, "; k=v" keeps its content under Win32Profile, while the other syntaxes read it
    // with empty content.
    case IniText::Kind::kOther:
      break;
  }
  return "(" + content + ")";
}

TEST(IniTextTest, EachReaderReadsOddLinesByItsOwnRules) {
  struct Case {
    std::string line;
    const char* win32;
    const char* longValue;
    const char* session;
    const char* server;
  };
  // Each row gives one raw line and what each syntax reads from it. A section still parses without
  // its closing "]", and "[a]b]x" closes at the last "]". Only ServerConfig treats "#" lines as
  // comments and cuts a section name at ";". Only Win32Profile keeps the text after ";" in a
  // value, skips the three leading bytes of the twelfth row and refuses an empty key name. The
  // first two syntaxes keep a leading "\r" as content.
  const Case cases[] = {
      {"  [ Sec ]  \r\n", "[Sec] [ Sec ]", "[Sec] [ Sec ]", "[Sec] [ Sec ]", "[Sec] [ Sec ]"},
      {"[Sec", "[Sec] [Sec", "[Sec] [Sec", "[Sec] [Sec", "[Sec] [Sec"},
      {"[a]b]x", "[a]b] [a]b]x", "[a]b] [a]b]x", "[a]b] [a]b]x", "[a]b] [a]b]x"},
      {"[A;B] ; note", "[A;B] [A;B] ; note", "[A;B] [A;B] ; note", "[A;B] [A;B] ; note", "[A] [A"},
      {" key = value ; note", "key=value ; note", "key=value", "key=value", "key=value"},
      {"; k=v", "(; k=v)", "()", "()", "()"},
      {"# k=v", "# k=v", "# k=v", "# k=v", "()"},
      {"=v", "(=v)", "=v", "=v", "=v"},
      {"a=b=c", "a=b=c", "a=b=c", "a=b=c", "a=b=c"},
      {"no equals", "(no equals)", "(no equals)", "(no equals)", "(no equals)"},
      {"\r[A]", "(\r[A])", "(\r[A])", "[A] [A]", "[A] [A]"},
      {"\xEF\xBB\xBF[A]", "[A] [A]", "(\xEF\xBB\xBF[A])", "(\xEF\xBB\xBF[A])", "(\xEF\xBB\xBF[A])"},
      {"k=\"q\"", "k=\"q\"", "k=\"q\"", "k=\"q\"", "k=\"q\""},
      {"   \t ", "()", "()", "()", "()"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.win32, ReadFirst(c.line, IniText::Win32Profile())) << c.line;
    EXPECT_EQ(c.longValue, ReadFirst(c.line, IniText::LongValues())) << c.line;
    EXPECT_EQ(c.session, ReadFirst(c.line, IniText::SessionProfile())) << c.line;
    EXPECT_EQ(c.server, ReadFirst(c.line, IniText::ServerConfig())) << c.line;
  }
}

TEST(IniTextTest, KeepsNulBytesInValues) {
  IniText lines(IniText::SessionProfile());
  // The explicit length of 6 keeps the embedded NUL from ending the literal early.
  lines.Parse(std::string("k=a\0b\n", 6));
  EXPECT_EQ(std::string("a\0b", 3), std::string(lines.Read(0).value));
}

TEST(IniTextTest, SplitsLinesAndKeepsTheirEnds) {
  struct Case {
    std::string text;
    size_t limit;
    std::vector<std::string> lines;  // each line, then its end
  };
  // A bare "\r" ends a line only at the end of the text; inside the text it stays in the line, and
  // only "\r\n" ends it. A limit cuts an over-long line into pieces of at most that many bytes
  // with empty ends, e.g. "abcdefg" with limit 4 gives "abcd" then "efg". In the last row the cut
  // falls between "\r" and "\n", so the "\r" stays in the text and the lone "\n" becomes a line of
  // its own.
  const Case cases[] = {
      {"", 0, {}},
      {"\n", 0, {"", "\n"}},
      {"a\r\nb\nc\r", 0, {"a", "\r\n", "b", "\n", "c", "\r"}},
      {"a\r\rb\r\r\nc", 0, {"a\r\rb\r", "\r\n", "c", ""}},
      {"abcdefg\nhi\n", 4, {"abcd", "", "efg", "\n", "hi", "\n"}},
      {"abc\r\ndef", 4, {"abc\r", "", "", "\n", "def", ""}},
  };
  for (const Case& c : cases) {
    IniText::Syntax syntax;
    // A limit of zero, as in most rows, cuts nothing.
    syntax.maxLineLength = c.limit;
    IniText lines(syntax);
    lines.Parse(c.text);
    std::vector<std::string> got;
    for (size_t i = 0; i < lines.Count(); ++i) {
      got.push_back(lines.Text(i));
      got.push_back(lines.End(i));
    }
    EXPECT_EQ(c.lines, got) << c.text;
  }
}

TEST(IniTextTest, ValuesMayKeepTheirBlanks) {
  IniText::Syntax syntax;
  // With valueBlanks, the value keeps the blanks around it up to the ";", while the name is still
  // trimmed.
  syntax.valueBlanks = true;
  IniText lines(syntax);
  lines.Parse(" k =  spaced  ;note\r\n");
  EXPECT_EQ("k", lines.Read(0).name);
  EXPECT_EQ("  spaced  ", lines.Read(0).value);
}

TEST(IniTextTest, EditsLinesAndWritesThemBack) {
  IniText lines(IniText::Win32Profile());
  // After parsing, the lines are 0 "[A]" (its three leading bytes dropped under this syntax), 1 "
  // x=1", 2 "[B]" and 3 "y=2".
  lines.Parse("\xEF\xBB\xBF[A]\r\n  x=1\r\n[B]\r\ny=2");
  EXPECT_EQ("x=1", lines.Unindented(1));
  EXPECT_EQ(2u, lines.NextSection(1));
  EXPECT_EQ(4u, lines.NextSection(3));
  lines.Replace(1, "x=5");
  lines.Insert(2, "z=3");
  // Erase(0, 1) removes the one "[A]" line. Serialize then writes every line with the given end,
  // including "y=2", which had none.
  lines.Erase(0, 1);
  lines.Append("[C]");
  EXPECT_EQ("x=5\nz=3\n[B]\ny=2\n[C]\n", lines.Serialize("\n"));
}

TEST(IniContinuationTest, WritesAndReadsLongValues) {
  // With a limit of 3, the value is cut into three-byte pieces: the first keeps the key and each
  // later piece goes under "_continue_". A limit of 0 writes the value whole, and an empty value
  // still writes the key.
  EXPECT_EQ("k=abc\n_continue_=def\n_continue_=g\n", WriteContinuedValue("k", "abcdefg", 3));
  EXPECT_EQ("k=abcdefg\n", WriteContinuedValue("k", "abcdefg", 0));
  EXPECT_EQ("k=\n", WriteContinuedValue("k", "", 3));
  std::string_view piece;
  // Only the exact lowercase key directly followed by "=" matches, and the piece keeps any blank
  // after the "=".
  EXPECT_TRUE(ReadContinuation("_continue_= x", piece));
  EXPECT_EQ(" x", piece);
  EXPECT_FALSE(ReadContinuation("_continue_ =x", piece));
  EXPECT_FALSE(ReadContinuation("_CONTINUE_=x", piece));
}

}  // namespace
