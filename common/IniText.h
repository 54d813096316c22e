#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The lines of an INI text, each read as a section header, a key line or
// anything else. The readers built on it (the Win32 profile functions, the
// long-value reader, the profile files of the session library and the
// server's configuration) differ in a few rules; Syntax states them, and
// everything else is common:
//
// - A line ends at LF; a CR before the LF, or a CR that ends the text, belongs
//   to the line end. A text that ends in a line end has no empty last line.
// - The characters of Syntax::indent at the start of a line are skipped
//   before it is read.
// - A section header begins with '['; its name is the text up to the last
//   ']' (to the line's end when there is none), Syntax::blanks removed at both
//   ends.
// - A key line holds '='; the key is the text before the first '=' and the
//   value the text after it, each with Syntax::blanks removed at both ends.
//
// Lines are kept exactly as written, so that a rewrite changes only the lines
// it means to change. Parsing never fails: any bytes form some text.
class IniText {
 public:
  enum class Kind { kSection, kKey, kOther };

  // Where a comment may begin. The comment runs to the line end.
  enum class Comments {
    // Only a line whose first character is a mark is a comment; a mark
    // elsewhere is part of the text.
    kLineStart,
    // Anywhere in a line that is not a section header.
    kKeyLines,
    // Anywhere in any line, section headers included.
    kAnywhere,
  };

  struct Syntax {
    std::string_view indent = " \t";
    std::string_view blanks = " \t\r\n";
    std::string_view commentMarks = ";";
    Comments comments = Comments::kKeyLines;
    // False: a key line needs a key ("=value" is another line).
    bool emptyKeys = true;
    // True: values and line contents keep their blanks; only CR and LF are
    // removed at their end.
    bool valueBlanks = false;
    // True: a UTF-8 byte order mark at the start of the first line is skipped.
    bool byteOrderMark = false;
    // A line longer than this (its line end included) is read as several
    // lines of at most this many bytes, all but the last without a line end.
    // 0: no limit.
    size_t maxLineLength = 0;
  };

  // What one line says. The views point into the line, which must outlive
  // them and stay unchanged.
  struct Entry {
    Kind kind = Kind::kOther;
    // The line without its indent, comment and trailing blanks (CR and LF
    // only, for values that keep their blanks).
    std::string_view content;
    // The section name or the key.
    std::string_view name;
    std::string_view value;
  };

  // The syntaxes of the readers built on this one.
  // Win32 profile files: comments only where a line begins with ';', keys
  // never empty, a byte order mark skipped.
  static Syntax Win32Profile();
  // Long values: ';' starts a comment anywhere but in a header; lines longer
  // than 2047 bytes are read in pieces.
  static Syntax LongValues();
  // The session library's profile files: lines may be indented by any blanks,
  // CR included; ';' starts a comment anywhere but in a header.
  static Syntax SessionProfile();
  // The server's configuration: blanks are those of isspace; ';' and '#'
  // start a comment anywhere.
  static Syntax ServerConfig();

  explicit IniText(const Syntax& syntax) : syntax_(syntax) {}

  // Replaces the lines by those of text.
  void Parse(std::string_view text);

  size_t Count() const { return lines_.size(); }
  // The line as written, without its line end.
  const std::string& Text(size_t index) const { return lines_[index].text; }
  // "\r\n", "\n", "\r" (at the end of the text) or "" (last line, or a piece
  // of a long line).
  const std::string& End(size_t index) const { return lines_[index].end; }
  // The line as written without its indent (and byte order mark).
  std::string_view Unindented(size_t index) const;
  Entry Read(size_t index) const;
  // The index of the first section header at or after from; Count() when
  // there is none.
  size_t NextSection(size_t from) const;

  // Editing: lines added here have no line end of their own.
  void Replace(size_t index, std::string text);
  void Insert(size_t index, std::string text);
  void Append(std::string text) { Insert(lines_.size(), std::move(text)); }
  void Erase(size_t first, size_t end);

  // Every line followed by lineEnd.
  std::string Serialize(std::string_view lineEnd) const;

 private:
  struct Line {
    std::string text;
    std::string end;
  };

  Entry ReadKeyLine(std::string_view line) const;
  std::string_view CutComment(std::string_view line) const;
  std::string_view TrimEnd(std::string_view line) const;

  Syntax syntax_;
  std::vector<Line> lines_;
};

}  // namespace common
