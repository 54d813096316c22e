/*
 * Reads and edits HTTP header text line by line through ForEachLine. ForEachLine splits on LF,
 * drops one trailing CR, cuts at the first colon and hands each trimmed name and value, with the
 * raw line, to a visitor that can stop the walk. Each public helper is such a visitor. Lookups
 * compare names with EqualsNoCase, while Without removes names by SameName and also drops blank
 * lines and lines with control bytes.
 */
#include "server/proxy/HttpHeader.h"

#include <cctype>

namespace vserver {

namespace {

// CR and LF count as blank, so any that remain around a name or value are trimmed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls visit(name, value, line) for every line that has a colon; visit
// returns false to stop.
template <typename Visit>
void ForEachLine(std::string_view header, Visit visit) {
  while (!header.empty()) {
    size_t end = header.find('\n');
    std::string_view line = header.substr(0, end);
    // A last line without LF ends the walk. A header ending in LF leaves nothing behind, so no
    // extra empty line is visited.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    // A line without a colon is treated as all name with an empty value.
    std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!visit(TrimView(name), TrimView(value), line)) return;
  }
}

// A byte below 0x20 other than tab, or DEL: a line that could be read as
// two lines (a lone CR) or cut short by the receiver.
bool HasControl(std::string_view line) {
  for (char c : line) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Tab is allowed because it is valid whitespace in values. Only one trailing CR is removed per
    // line, so a CR inside a line is caught here.
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

bool HttpHeader::EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char is needed because tolower on a negative char is undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool HttpHeader::SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only '_' is mapped to '-' before the comparison. Example: "X_Forwarded-For" and
    // "x-forwarded-for" compare equal.
    char x = a[i] == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    char y = b[i] == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (x != y) return false;
  }
  return true;
}

bool HttpHeader::LinesAreFields(std::string_view header) {
  bool fields = true;
  ForEachLine(header, [&](std::string_view name, std::string_view, std::string_view line) {
    // Blank lines are skipped. The first line that is not a field stops the walk with false, and
    // an empty header counts as all fields.
    if (TrimView(line).empty()) return true;
    // A non-empty name rules out lines such as ": value".
    fields = !name.empty() && line.find(':') != std::string_view::npos;
    return fields;
  });
  return fields;
}

bool HttpHeader::StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool HttpHeader::GetField(std::string_view header, std::string_view name, std::string& value) {
  bool found = false;
  ForEachLine(header, [&](std::string_view lineName, std::string_view lineValue, std::string_view) {
    // The first matching line wins and later duplicates are ignored. The value is already trimmed.
    if (!EqualsNoCase(lineName, name)) return true;
    value.assign(lineValue);
    found = true;
    return false;
  });
  return found;
}

bool HttpHeader::HasFieldPrefix(std::string_view header, std::string_view prefix) {
  bool found = false;
  ForEachLine(header, [&](std::string_view lineName, std::string_view, std::string_view) {
    // The walk stops on the first match, so found stays true only if some name matched.
    found = StartsWithNoCase(lineName, prefix);
    return !found;
  });
  return found;
}

std::string HttpHeader::Without(std::string_view header,
                                std::initializer_list<std::string_view> names) {
  std::string out;
  out.reserve(header.size() + 2);
  ForEachLine(header, [&](std::string_view lineName, std::string_view, std::string_view line) {
    // Blank and control-byte lines are dropped without any error.
    if (TrimView(line).empty() || HasControl(line)) return true;
    for (std::string_view name : names)
      if (SameName(lineName, name)) return true;
    // line already lacks its LF and final CR, so LF-only input comes out with exactly one CR LF
    // per line.
    out.append(line);
    out.append("\r\n");
    return true;
  });
  return out;
}

}  // namespace vserver
