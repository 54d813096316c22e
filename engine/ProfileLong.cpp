#include "engine/ProfileLong.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "common/BinData.h"
#include "common/IniContinuation.h"
#include "common/IniText.h"
#include "platform/Files.h"

using common::IniText;
using common::ReadContinuation;
using common::WriteContinuedValue;
using platform::_access;
using platform::kAccessRead;
using platform::ReadWholeFile;
using platform::WriteFileAtomically;

namespace engine {

namespace {

// Profile files larger than this are treated as unreadable.
constexpr size_t kFileLimit = 16 * 1024 * 1024;
// How the reader sees lines; keepBlanks keeps the blanks of values. The
// writer (no comments) keeps comments as text and sees every line whole, so
// a line longer than the reader's pieces is written back as it was.
IniText::Syntax LongValueSyntax(bool keepBlanks, bool comments) {
  IniText::Syntax syntax = IniText::LongValues();
  if (!comments) {
    syntax.commentMarks = "";
    syntax.maxLineLength = 0;
  }
  syntax.valueBlanks = keepBlanks;
  return syntax;
}

std::string_view TextOf(const BinData& file) {
  return std::string_view(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
}

GString ToGString(std::string_view text) { return GString(text.data(), text.size()); }

GString TrimRight(const GString& text) {
  int end = text.GetLength();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text.GetAt(end - 1)))) --end;
  return text.Left(end);
}

bool NamesEqual(std::string_view a, const char* b) { return strcasecmp(std::string(a).c_str(), b) == 0; }

bool IsSection(const IniText::Entry& entry, const char* section) {
  return entry.kind == IniText::Kind::kSection && NamesEqual(entry.name, section);
}

// The first header of section; lines.Count() when there is none.
size_t FindSection(const IniText& lines, const char* section) {
  size_t header = 0;
  while (header < lines.Count() && !IsSection(lines.Read(header), section)) ++header;
  return header;
}

// The value of the first key of that name in the first section of that name,
// with its continuation lines. A continuation of an empty value finds nothing.
bool ReadValue(const char* path, const char* section, const char* key, bool engineTrim, GString& value) {
  BinData file;
  if (path == nullptr || !ReadWholeFile(path, file, kFileLimit)) return false;
  IniText lines(LongValueSyntax(!engineTrim, true));
  lines.Parse(TextOf(file));
  bool found = false;
  for (size_t i = FindSection(lines, section) + 1; i < lines.Count(); ++i) {
    IniText::Entry entry = lines.Read(i);
    if (entry.kind == IniText::Kind::kSection) break;
    if (entry.kind != IniText::Kind::kKey) continue;
    if (!found) {
      found = NamesEqual(entry.name, key);
      if (found) value = ToGString(entry.value);
      continue;
    }
    std::string_view piece;
    if (!ReadContinuation(entry.content, piece)) break;
    if (value.IsEmpty()) return false;
    value += ToGString(piece);
    if (engineTrim) value = TrimRight(value);
  }
  return found;
}

GString LineWithEnd(const IniText& lines, size_t index, std::string_view text) {
  return ToGString(text) + ToGString(lines.End(index));
}

// Ends out with a line end unless it is empty or ends in one already.
void EndLine(GString& out) {
  if (!out.IsEmpty() && out.GetAt(out.GetLength() - 1) != '\n') out += '\n';
}

// The lines after the old value of a key: its continuation lines go, the
// others lose their indent and end in LF.
void DropOldContinuations(const IniText& lines, size_t from, GString& out) {
  bool inOldValue = true;
  for (size_t i = from; i < lines.Count(); ++i) {
    IniText::Entry entry = lines.Read(i);
    std::string_view piece;
    if (inOldValue && ReadContinuation(entry.content, piece)) continue;
    if (entry.kind != IniText::Kind::kOther) inOldValue = false;
    out += ToGString(entry.content);
    out += '\n';
  }
}

// The lines after the header of a section, with the key set to keyLine
// (empty: the key goes). Up to the next header the lines lose their indent
// and end in LF; a key not found is added before the next header.
void RewriteSection(const IniText& lines, size_t header, const char* key, const GString& keyLine, GString& out) {
  for (size_t i = header + 1; i < lines.Count(); ++i) {
    IniText::Entry entry = lines.Read(i);
    if (entry.kind == IniText::Kind::kSection) {
      out += keyLine;
      for (; i < lines.Count(); ++i) out += LineWithEnd(lines, i, lines.Text(i));
      return;
    }
    if (entry.kind == IniText::Kind::kKey && NamesEqual(entry.name, key)) {
      out += keyLine;
      DropOldContinuations(lines, i + 1, out);
      return;
    }
    out += ToGString(entry.content);
    out += '\n';
  }
  EndLine(out);
  out += keyLine;
}

}  // namespace

bool GetProfileStringLong(const char* section, const char* key, const char* defaultValue, char* buffer,
                          size_t size, const char* path) {
  if (buffer == nullptr || size == 0) return false;
  const char* fallback = defaultValue != nullptr ? defaultValue : "";
  std::strncpy(buffer, fallback, size - 1);
  buffer[size - 1] = '\0';
  if (section == nullptr || key == nullptr) return false;
  GString value;
  if (!ReadValue(path, section, key, true, value)) return _access(path, kAccessRead) == 0;
  if (value.Size() < size) std::memcpy(buffer, value.Text(), value.Size() + 1);
  return true;
}

GString GetProfileStringLongText(const char* path, const char* section, const char* key,
                                 const char* defaultValue) {
  GString value;
  if (section != nullptr && key != nullptr && ReadValue(path, section, key, false, value)) return value;
  return GString(defaultValue != nullptr ? defaultValue : "");
}

bool WriteProfileStringLong(const char* path, const char* section, const char* key, const char* value) {
  if (path == nullptr || section == nullptr || key == nullptr) return false;
  BinData file;
  if (!ReadWholeFile(path, file, kFileLimit)) return false;
  GString keyLine;
  if (value != nullptr) keyLine = ToGString(WriteContinuedValue(key, value, 0));
  IniText lines(LongValueSyntax(true, false));
  lines.Parse(TextOf(file));
  size_t header = FindSection(lines, section);
  GString out;
  for (size_t i = 0; i < lines.Count() && i <= header; ++i) out += LineWithEnd(lines, i, lines.Unindented(i));
  if (header < lines.Count()) {
    RewriteSection(lines, header, key, keyLine, out);
  } else {
    EndLine(out);
    out += "[";
    out += section;
    out += "]\n";
    out += keyLine;
  }
  return WriteFileAtomically(path, out.Text(), out.Size());
}

}  // namespace engine
