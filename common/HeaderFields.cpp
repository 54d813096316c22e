/*
 * Reads and edits HTTP header text in two styles. The GString helpers (RemoveLines, FindLine,
 * Prepend) match a line by its leading bytes, colon included. The string_view helpers (GetField,
 * Without, LinesAreFields) go through ForEachLine, which splits each line into a trimmed name
 * before its first colon and a trimmed value after it. No state is shared, and each call walks the
 * text from its start. Names are compared per byte through tolower on unsigned bytes, and SameName
 * also maps '_' to '-'.
 */
#include "common/HeaderFields.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace common {

namespace {

// Takes the text from start up to the next LF, without the LF, or up to the terminating NUL when
// there is no LF, and trims it.
GString RestOfLine(const char* start) {
  const char* end = std::strchr(start, '\n');
  GString value = end != nullptr ? GString(start, static_cast<size_t>(end - start)) : GString(start);
  value.Trim();
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls visit(name, value, line) for every line, name and value trimmed (the
// whole line is the name when it has no colon); visit returns false to stop.
template <typename Visit>
void ForEachLine(std::string_view header, Visit visit) {
  while (!header.empty()) {
    size_t end = header.find('\n');
    std::string_view line = header.substr(0, end);
    // A text that ends in LF yields no extra empty line: "a\n" gives the line "a", then header
    // becomes empty and the loop ends.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    // Only one CR before the LF is dropped. For "a: b\r\r\n" the value still loses the second CR
    // through TrimView, but line keeps it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first colon splits the line: "Host: a:80" gives the name "Host" and the value "a:80".
    size_t colon = line.find(':');
    std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!visit(TrimView(name), TrimView(value), line)) return;
  }
}

// A byte below 0x20 other than tab, or DEL: a line that could be read as two
// lines (a lone CR) or cut short by the receiver.
bool HasControl(std::string_view line) {
  for (char c : line) {
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

// Each piece keeps its own LF, so kept lines are appended unchanged. The prefix must begin the
// line exactly, with no leading blanks skipped, unlike the second pass of FindLine.
GString HeaderFields::RemoveLines(const GString& header, const char* prefix) {
  size_t prefixLength = std::strlen(prefix);
  GString result;
  const char* line = header.Text();
  while (*line != '\0') {
    const char* feed = std::strchr(line, '\n');
    // A last line without LF takes the rest of the string, so line then reaches the NUL and the
    // loop ends.
    size_t length = feed != nullptr ? static_cast<size_t>(feed - line) + 1 : std::strlen(line);
    if (strncasecmp(line, prefix, prefixLength) != 0) result.Append(line, length);
    line += length;
  }
  return result;
}

bool HeaderFields::FindLine(const GString& header, const char* prefix, GString* value) {
  size_t prefixLength = std::strlen(prefix);
  const char* text = header.Text();
  // First pass: an exact-case match counts only at the text's start or right after an LF. So
  // "X-Content-Type:" in mid-line is not taken for "Content-Type:".
  for (const char* at = std::strstr(text, prefix); at != nullptr; at = std::strstr(at + 1, prefix)) {
    if (at == text || at[-1] == '\n') {
      if (value != nullptr) *value = RestOfLine(at + prefixLength);
      return true;
    }
  }
  // The second pass runs only when no exact match begins a line. It skips leading spaces and tabs,
  // compares ignoring case, and the first line in text order wins.
  const char* line = text;
  while (*line != '\0') {
    const char* start = line;
    while (*start == ' ' || *start == '\t') ++start;
    if (strncasecmp(start, prefix, prefixLength) == 0) {
      if (value != nullptr) *value = RestOfLine(start + prefixLength);
      return true;
    }
    const char* feed = std::strchr(line, '\n');
    if (feed == nullptr) break;
    line = feed + 1;
  }
  return false;
}

// Prepend("", "Host:", "x") gives "Host: x\r\n\r\n". With a non-empty header, header follows the
// new line as given.
GString HeaderFields::Prepend(const GString& header, const char* prefix, const char* value) {
  GString result(prefix);
  result += ' ';
  result += value;
  result += "\r\n";
  result += header.IsEmpty() ? GString("\r\n") : header;
  return result;
}

bool HeaderFields::EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool HeaderFields::StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool HeaderFields::SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Lengths already match, so the bytes are compared pairwise: "X_Forwarded_For" equals
    // "x-forwarded-for".
    char x = a[i] == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    char y = b[i] == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (x != y) return false;
  }
  return true;
}

// Blank lines are skipped. The first other line without a colon, or with only blanks before it,
// stops the walk with false. An empty header gives true.
bool HeaderFields::LinesAreFields(std::string_view header) {
  bool fields = true;
  ForEachLine(header, [&](std::string_view name, std::string_view, std::string_view line) {
    if (TrimView(line).empty()) return true;
    // name.empty() rejects a line such as ": value".
    fields = !name.empty() && line.find(':') != std::string_view::npos;
    return fields;
  });
  return fields;
}

// Names are compared with EqualsNoCase, without SameName's '_' mapping. The walk stops at the
// first match, so a repeated field gives its first value, and value is left untouched when there
// is none.
bool HeaderFields::GetField(std::string_view header, std::string_view name, std::string& value) {
  bool found = false;
  ForEachLine(header, [&](std::string_view lineName, std::string_view lineValue, std::string_view) {
    if (!EqualsNoCase(lineName, name)) return true;
    value.assign(lineValue);
    found = true;
    return false;
  });
  return found;
}

std::string HeaderFields::Without(std::string_view header, std::initializer_list<std::string_view> names) {
  std::string out;
  // Only a size hint: lines ending in a bare LF grow by one byte each as they are rewritten with
  // CR LF.
  out.reserve(header.size() + 2);
  ForEachLine(header, [&](std::string_view lineName, std::string_view, std::string_view line) {
    // Such lines are dropped silently, so the rest of the header still passes on.
    if (TrimView(line).empty() || HasControl(line)) return true;
    for (std::string_view name : names)
      if (SameName(lineName, name)) return true;
    // ForEachLine has already removed one CR, so each kept line ends in a single CR LF.
    out.append(line);
    out.append("\r\n");
    return true;
  });
  return out;
}

}  // namespace common
