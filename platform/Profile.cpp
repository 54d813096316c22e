/*
 * Implements the Win32 profile calls on top of ProfileDocument, a line list kept by
 * common::IniText. Every call resolves the file name, loads and parses the whole file into a fresh
 * document under profileLock, then reads from it or edits it. A write serialises the edited
 * document and replaces the file atomically while still holding the lock, so two writers in this
 * process cannot lose each other's change. Section and key lookups take the first case-insensitive
 * match; the edits keep every other line as it was.
 */
#include "platform/Profile.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "common/BinData.h"
#include "common/GString.h"
#include "platform/Files.h"
#include "platform/WindowsFolder.h"

using common::IniText;

namespace platform {

namespace {

// Held for the load in the readers, and for the whole read, edit and write cycle in
// WritePrivateProfileStringA.
std::mutex profileLock;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Lengths are compared first, so "Key" never matches "Keys" as a prefix.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& existing : names) {
    if (SameName(existing, name)) return true;
  }
  return false;
}

// Strips one pair only when both ends hold the same quote character: "\"x\"" gives x, while "'x\""
// and a lone "\"" stay as they are.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The path a profile file name stands for.
GString ProfilePath(const char* file) {
  // Any '/' makes the name a path used as given, relative ones included.
  if (std::strchr(file, '/') != nullptr) return GString(file);
  return GetWindowsDirectory() + "/" + file;
}

// Reads the file; false (and an empty document) when it cannot be read.
bool LoadDocument(const GString& path, ProfileDocument& document) {
  BinData bytes;
  // The empty document on failure lets readers fall back to defaults; the result lets the writer
  // tell a missing file from an unreadable one.
  bool read = ReadWholeFile(path, bytes, kProfileFileLimit);
  document.Parse(read ? std::string_view(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength())
                      : std::string_view());
  return read;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool IsWritableSection(std::string_view section) {
  // A ']' would end the header early when the file is read back, and a line break would split the
  // header.
  return !HasLineBreak(section) && section.find(']') == std::string_view::npos;
}

bool IsWritableKey(std::string_view key) {
  std::string_view trimmed = Trim(key);
  // Emptiness and the first character are checked after trimming, because a leading '[' would read
  // back as a section header and a leading ';' as a comment.
  return !trimmed.empty() && !HasLineBreak(key) && key.find('=') == std::string_view::npos &&
         trimmed.front() != '[' && trimmed.front() != ';';
}

DWORD CopyText(std::string_view text, char* out, DWORD size) {
  // Needs size >= 1, which every caller checks. For "abcdef" and size 4, count is 3, so out holds
  // "abc" and 3 is returned.
  size_t count = text.size() < size ? text.size() : size - 1;
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  return static_cast<DWORD>(count);
}

// Copies names as a zero-separated list ending in an extra zero.
DWORD CopyList(const std::vector<std::string>& names, char* out, DWORD size) {
  size_t used = 0;
  for (const std::string& name : names) {
    // The name, its zero and the list's final zero no longer fit. For "ab", "cd" and size 6, "ab"
    // fits (0+2+2 <= 6), then "cd" does not (3+2+2 > 6), so "c" is copied and the result is
    // "ab\0c\0\0" with 4 returned.
    if (used + name.size() + 2 > size) {
      if (size < 2) break;
      size_t room = size - 2 - used;
      std::memcpy(out + used, name.data(), room);
      out[size - 2] = '\0';
      out[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(out + used, name.data(), name.size());
    used += name.size();
    out[used++] = '\0';
  }
  out[used] = '\0';
  // An empty list still ends in two zeros when there is room for them.
  if (used == 0 && size > 1) out[1] = '\0';
  return static_cast<DWORD>(used);
}

// The magnitude stops at INT_MAX + 1, so "-2147483648" and "-99999999999" both give INT_MIN, while
// "99999999999" gives INT_MAX.
int ParseInteger(std::string_view text, int defaultValue) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // A sign with no digit after it, or text with no leading digit, gives the default.
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return defaultValue;
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1) magnitude = static_cast<long long>(INT_MAX) + 1;
  }
  long long result = negative ? -magnitude : magnitude;
  return result > INT_MAX ? INT_MAX : static_cast<int>(result);
}

}  // namespace

UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue, const char* file) {
  if (section == nullptr || key == nullptr || file == nullptr || *file == '\0') {
    return static_cast<UINT>(defaultValue);
  }
  std::lock_guard<std::mutex> hold(profileLock);
  ProfileDocument document;
  // A load failure is ignored: the empty document makes the lookup fail and the default is
  // returned.
  LoadDocument(ProfilePath(file), document);
  std::string value;
  if (!document.FindValue(section, key, value)) return static_cast<UINT>(defaultValue);
  // A negative result turns into its two's complement as UINT.
  return static_cast<UINT>(ParseInteger(value, defaultValue));
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue, char* out,
                               DWORD size, const char* file) {
  if (out == nullptr || size == 0) return 0;
  ProfileDocument document;
  // With no file name the document stays empty, so lists come back empty and keys get the default;
  // the lock covers only the load.
  if (file != nullptr && *file != '\0') {
    std::lock_guard<std::mutex> hold(profileLock);
    LoadDocument(ProfilePath(file), document);
  }
  // A null section asks for the section list even when a key is given.
  if (section == nullptr) return CopyList(document.SectionNames(), out, size);
  if (key == nullptr) return CopyList(document.KeyNames(section), out, size);
  std::string value;
  if (document.FindValue(section, key, value)) return CopyText(value, out, size);
  std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
  while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) fallback.remove_suffix(1);
  return CopyText(fallback, out, size);
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file) {
  if (section == nullptr || file == nullptr || *file == '\0' || !IsWritableSection(section)) return FALSE;
  if (key != nullptr && !IsWritableKey(key)) return FALSE;
  if (value != nullptr && HasLineBreak(value)) return FALSE;
  std::lock_guard<std::mutex> hold(profileLock);
  GString path = ProfilePath(file);
  ProfileDocument document;
  // A file that exists but could not be read is never overwritten with a document that would have
  // lost its contents.
  if (!LoadDocument(path, document) && _access(path, kAccessExists) == 0) return FALSE;
  if (key == nullptr) {
    document.DeleteSection(section);
  } else if (value == nullptr) {
    document.DeleteKey(section, key);
  } else {
    document.SetValue(section, key, value);
  }
  std::string text = document.Serialize();
  // The file is rewritten even when the delete found nothing to remove.
  return WriteFileAtomically(path, text.data(), text.size()) ? TRUE : FALSE;
}

ProfileDocument::ProfileDocument() : lines_(IniText::Win32Profile()) {}

void ProfileDocument::Parse(std::string_view text) {
  lines_.Parse(text);
  // The first line decides the line end for the whole document; an empty document writes "\n".
  lineEnd_ = lines_.Count() > 0 && lines_.End(0) == "\r\n" ? "\r\n" : "\n";
}

std::string ProfileDocument::Serialize() const { return lines_.Serialize(lineEnd_); }

size_t ProfileDocument::SectionEnd(size_t header) const { return lines_.NextSection(header + 1); }

// A caller passes from to search again after an erase; a missing section yields {Count, Count}.
ProfileDocument::Range ProfileDocument::FindSection(std::string_view section, size_t from) const {
  section = Trim(section);
  for (size_t i = from; i < lines_.Count(); ++i) {
    IniText::Entry entry = lines_.Read(i);
    if (entry.kind == IniText::Kind::kSection && SameName(entry.name, section)) return Range{i, SectionEnd(i)};
  }
  return Range{lines_.Count(), lines_.Count()};
}

size_t ProfileDocument::FindKey(Range range, std::string_view key) const {
  // Starts after the header line; for a missing section the loop never runs and the result is
  // Count, which counts as not found.
  for (size_t i = range.first + 1; i < range.end; ++i) {
    IniText::Entry entry = lines_.Read(i);
    if (entry.kind == IniText::Kind::kKey && SameName(entry.name, key)) return i;
  }
  return range.end;
}

bool ProfileDocument::FindValue(std::string_view section, std::string_view key, std::string& value) const {
  Range range = FindSection(section);
  size_t line = FindKey(range, Trim(key));
  if (line >= range.end) return false;
  value.assign(Unquote(lines_.Read(line).value));
  return true;
}

std::vector<std::string> ProfileDocument::SectionNames() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < lines_.Count(); ++i) {
    IniText::Entry entry = lines_.Read(i);
    // A later header spelt differently in case counts as the same name and is skipped; the first
    // spelling is kept.
    if (entry.kind == IniText::Kind::kSection && !Contains(names, entry.name)) names.emplace_back(entry.name);
  }
  return names;
}

std::vector<std::string> ProfileDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  Range range = FindSection(section);
  for (size_t i = range.first + 1; i < range.end; ++i) {
    IniText::Entry entry = lines_.Read(i);
    if (entry.kind == IniText::Kind::kKey && !Contains(names, entry.name)) names.emplace_back(entry.name);
  }
  return names;
}

// Only the names are trimmed; the value is written exactly as given.
void ProfileDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  std::string line = std::string(key) + "=" + std::string(value);
  Range range = FindSection(section);
  if (range.first == lines_.Count()) {
    lines_.Append("[" + std::string(section) + "]");
    lines_.Append(line);
    return;
  }
  size_t existing = FindKey(range, key);
  // Only the first line of the key is replaced; any later duplicates stay.
  if (existing < range.end) {
    lines_.Replace(existing, line);
    return;
  }
  // The new key goes after the section's last non-empty line, so the blank lines before the next
  // header stay below it; in a section holding only blank lines it follows the header.
  size_t lastFilled = range.first;
  for (size_t i = range.first + 1; i < range.end; ++i) {
    if (!lines_.Read(i).content.empty()) lastFilled = i;
  }
  lines_.Insert(lastFilled + 1, line);
}

void ProfileDocument::DeleteKey(std::string_view section, std::string_view key) {
  Range range = FindSection(section);
  key = Trim(key);
  // The key is searched again after each erase, and end moves down by one so the range still ends
  // where the section does.
  for (size_t line = FindKey(range, key); line < range.end; line = FindKey(range, key)) {
    lines_.Erase(line, line + 1);
    --range.end;
  }
}

void ProfileDocument::DeleteSection(std::string_view section) {
  // After an erase, the lines that followed move down to range.first, so the search goes on from
  // there; each pass removes one section of that name.
  for (Range range = FindSection(section); range.first < lines_.Count();
       range = FindSection(section, range.first)) {
    lines_.Erase(range.first, range.end);
  }
}

}  // namespace platform
