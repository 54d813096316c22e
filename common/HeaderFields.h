#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/GString.h"

namespace common {

// Readers and editors of the header text of an HTTP message: the lines after
// the first line, each with its line end (CR LF or LF). Two ways of naming a
// field are served: by a line's prefix as the client writes it ("Content-
// Type:", colon included) and by the name before the colon as a web server
// reads it ("Content-Type").
class HeaderFields {
 public:
  // The header without every line whose beginning matches prefix over the
  // prefix's length, letter case ignored. Other lines keep their line ends.
  static GString RemoveLines(const GString& header, const char* prefix);

  // Finds the line of prefix: first a line beginning with the exact spelling
  // (at the start of the text or right after a line feed), otherwise a line
  // beginning with it in any letter case, after leading white space. value
  // (may be null) receives the rest of that line, trimmed. False when absent.
  static bool FindLine(const GString& header, const char* prefix, GString* value);

  // A new header text: "prefix value\r\n" followed by header, or by "\r\n"
  // alone when header is empty.
  static GString Prepend(const GString& header, const char* prefix, const char* value);

  // The value of the first line whose name equals name (without the colon,
  // ignoring case), trimmed; false when there is none.
  static bool GetField(std::string_view header, std::string_view name, std::string& value);
  // The header's lines without those whose name is one of names as web
  // servers read names (SameName), without empty lines and without lines that
  // hold control bytes (a lone CR could split them at the receiver), each
  // ending in CR LF; no closing empty line.
  static std::string Without(std::string_view header, std::initializer_list<std::string_view> names);
  // True when every line that is not blank has a colon after a name.
  static bool LinesAreFields(std::string_view header);
  // Whether two field names name the same field for a web server: letter
  // case ignored, and "-" and "_" taken as one (CGI and many frameworks turn
  // both into "_").
  static bool SameName(std::string_view a, std::string_view b);

  // True when text starts with prefix, ignoring case.
  static bool StartsWithNoCase(std::string_view text, std::string_view prefix);
  static bool EqualsNoCase(std::string_view a, std::string_view b);
};

}  // namespace common
