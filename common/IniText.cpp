/*
 * Splits INI text into lines, each holding its text and its line end separately, and classifies a
 * line only when Read is asked. Read strips the byte order mark and indent, cuts comments by the
 * Syntax, and returns a section, key or other entry. Replace, Insert and Erase edit the line list
 * by index. Serialize writes each line's text with one given line end, so the line ends that were
 * read are not written back. The presets change only the fields they set.
 */
#include "common/IniText.h"

#include <algorithm>

namespace common {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view TrimLeft(std::string_view text, std::string_view set) {
  size_t start = text.find_first_not_of(set);
  return text.substr(start == std::string_view::npos ? text.size() : start);
}

std::string_view TrimRight(std::string_view text, std::string_view set) {
  size_t last = text.find_last_not_of(set);
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view Trim(std::string_view text, std::string_view set) { return TrimRight(TrimLeft(text, set), set); }

// The length of the next line, its line end included: up to and with the
// next LF, at most limit bytes (0: no limit).
size_t NextLineLength(std::string_view text, size_t limit) {
  // With limit 2047, a line of 5000 bytes becomes lines of 2047, 2047 and 906 bytes. The pieces
  // cut by the limit have no line end.
  size_t reach = limit == 0 ? text.size() : std::min(limit, text.size());
  size_t lineFeed = text.substr(0, reach).find('\n');
  return lineFeed == std::string_view::npos ? reach : lineFeed + 1;
}

// The length of the line end of line; atTextEnd when nothing follows it.
size_t LineEndLength(std::string_view line, bool atTextEnd) {
  size_t length = !line.empty() && line.back() == '\n' ? 1 : 0;
  bool endsLine = length == 1 || atTextEnd;
  // A CR counts only before an LF or at the text's end: "a\r\n" gives 2 and a final "a\r" gives 1.
  // A piece cut by the limit that ends in CR gives 0.
  if (endsLine && line.size() > length && line[line.size() - length - 1] == '\r') ++length;
  return length;
}

}  // namespace

IniText::Syntax IniText::Win32Profile() {
  Syntax syntax;
  syntax.comments = Comments::kLineStart;
  syntax.emptyKeys = false;
  syntax.byteOrderMark = true;
  return syntax;
}

IniText::Syntax IniText::LongValues() {
  Syntax syntax;
  syntax.maxLineLength = 2047;
  return syntax;
}

IniText::Syntax IniText::SessionProfile() {
  Syntax syntax;
  syntax.indent = " \t\r\n";
  return syntax;
}

IniText::Syntax IniText::ServerConfig() {
  Syntax syntax;
  syntax.indent = " \t\n\v\f\r";
  syntax.blanks = syntax.indent;
  syntax.commentMarks = ";#";
  syntax.comments = Comments::kAnywhere;
  return syntax;
}

void IniText::Parse(std::string_view text) {
  lines_.clear();
  while (!text.empty()) {
    std::string_view line = text.substr(0, NextLineLength(text, syntax_.maxLineLength));
    text.remove_prefix(line.size());
    // text.empty() marks the last line, so a lone CR at the very end counts as its line end.
    size_t body = line.size() - LineEndLength(line, text.empty());
    lines_.push_back(Line{std::string(line.substr(0, body)), std::string(line.substr(body))});
  }
}

std::string_view IniText::Unindented(size_t index) const {
  std::string_view line = lines_[index].text;
  // The byte order mark is stripped only from the first line, and only when the syntax allows it.
  if (index == 0 && syntax_.byteOrderMark && line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    line.remove_prefix(kByteOrderMark.size());
  }
  return TrimLeft(line, syntax_.indent);
}

std::string_view IniText::CutComment(std::string_view line) const {
  // Cuts at the first mark anywhere, inside a value too: with marks ";#", "url=a#b" becomes
  // "url=a".
  return line.substr(0, line.find_first_of(syntax_.commentMarks));
}

std::string_view IniText::TrimEnd(std::string_view line) const {
  // With valueBlanks, only CR and LF are trimmed, so trailing spaces of a value are kept.
  return TrimRight(line, syntax_.valueBlanks ? "\r\n" : syntax_.blanks);
}

IniText::Entry IniText::Read(size_t index) const {
  std::string_view line = Unindented(index);
  // Comments are cut before sections are recognized, so "[s] ; note" reads as a section.
  if (syntax_.comments == Comments::kAnywhere) line = CutComment(line);
  if (!line.empty() && line.front() == '[') {
    std::string_view name = line.substr(1);
    // The name runs to the last ']'. Without one, rfind gives npos and "[abc" names "abc".
    name = name.substr(0, name.rfind(']'));
    return Entry{Kind::kSection, TrimEnd(line), Trim(name, syntax_.blanks), {}};
  }
  if (syntax_.comments != Comments::kLineStart) return ReadKeyLine(CutComment(line));
  // With kLineStart, a line that begins with a mark is kept whole as kOther, and marks later in a
  // key line stay in its value.
  if (!line.empty() && syntax_.commentMarks.find(line.front()) != std::string_view::npos) {
    return Entry{Kind::kOther, TrimEnd(line), {}, {}};
  }
  return ReadKeyLine(line);
}

IniText::Entry IniText::ReadKeyLine(std::string_view line) const {
  std::string_view content = TrimEnd(line);
  // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
  size_t equals = content.find('=');
  if (equals == std::string_view::npos) return Entry{Kind::kOther, content, {}, {}};
  std::string_view key = Trim(content.substr(0, equals), syntax_.blanks);
  // A line such as "=x" is kOther unless the syntax allows empty keys.
  if (key.empty() && !syntax_.emptyKeys) return Entry{Kind::kOther, content, {}, {}};
  std::string_view value = content.substr(equals + 1);
  if (!syntax_.valueBlanks) value = Trim(value, syntax_.blanks);
  return Entry{Kind::kKey, content, key, value};
}

size_t IniText::NextSection(size_t from) const {
  while (from < lines_.size() && Read(from).kind != Kind::kSection) ++from;
  return from;
}

void IniText::Replace(size_t index, std::string text) { lines_[index].text = std::move(text); }

void IniText::Insert(size_t index, std::string text) {
  // The inserted line has an empty stored end, which Serialize ignores anyway.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), Line{std::move(text), {}});
}

void IniText::Erase(size_t first, size_t end) {
  // The range is half-open: lines first up to end - 1 are removed.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first),
               lines_.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string IniText::Serialize(std::string_view lineEnd) const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    // The end is added after every line, the last one included, so text that had no final line end
    // gains one.
    text += lineEnd;
  }
  return text;
}

}  // namespace common
