/*
 * Builds and reads the program's command line. Join turns argv into one string with quotes where
 * needed; the class keeps that string trimmed and finds switches in it by plain substring search.
 * ReadStartRequest takes the enrollment parameters from a file named by the first word when that
 * file is readable, and from -name= switches otherwise. Every value is cut to a length limit.
 */
#include "app/CommandLine.h"

#include <cctype>
#include <cstring>

#include "platform/Files.h"
#include "platform/Profile.h"

using platform::_access;
using platform::GetPrivateProfileStringA;
using platform::kAccessRead;

namespace app {

namespace {

constexpr char kSection[] = "Velgrade";

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool NeedsQuotes(const char* argument) {
  // An empty argument needs quotes too, so that it stays visible in the joined line.
  if (*argument == '\0') return true;
  for (const char* c = argument; *c != '\0'; ++c)
    if (IsBlank(*c)) return true;
  return false;
}

void WipeAndEmpty(GString& text) {
  text.Wipe();
  text.Empty();
}

GString ReadParameter(const char* file, const char* key, int limit) {
  // The buffer holds kValueLimit characters plus the terminator. Passing limit + 1 keeps at most
  // limit characters, so limit must not exceed kValueLimit.
  char value[CommandLine::kValueLimit + 1] = {0};
  GetPrivateProfileStringA(kSection, key, "", value, static_cast<DWORD>(limit + 1), file);
  GString text(value);
  // The stack copy is zeroed once the value has been moved into the string.
  std::memset(value, 0, sizeof value);
  return text;
}

}  // namespace

void CommandLine::StartRequest::Wipe() {
  // The codes and the operation are wiped before being emptied; the URL is only emptied.
  WipeAndEmpty(referenceNumber);
  WipeAndEmpty(authorizationCode);
  WipeAndEmpty(operation);
  initialBrowserUrl.Empty();
}

CommandLine::CommandLine(const GString& text) : text_(text) { text_.Trim(); }

GString CommandLine::Join(int argc, char** argv) {
  GString line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    // For a "-name=value" argument that needs quotes, only the value is quoted:
    // "-initialbrowserurl=a b" becomes -initialbrowserurl="a b".
    const char* equals = argv[i][0] == '-' ? std::strchr(argv[i], '=') : nullptr;
    if (NeedsQuotes(argv[i]) && equals != nullptr) {
      line += GString(argv[i], static_cast<size_t>(equals - argv[i]) + 1);
      line += '"';
      line += equals + 1;
      line += '"';
    } else if (NeedsQuotes(argv[i])) {
      line += '"';
      line += argv[i];
      line += '"';
    } else {
      line += argv[i];
    }
  }
  return line;
}

// The match is a substring anywhere in the line, so any option beginning with "-v" also counts.
bool CommandLine::AsksForVersion() const { return text_.Find("-v") >= 0 || text_.Find("-V") >= 0; }

bool CommandLine::AsksForNoSpawn() const { return text_.Find("-nospawn") >= 0; }

bool CommandLine::GetBrowser(GString& quotedPath) const {
  quotedPath.Empty();
  static constexpr char kOption[] = "-browser=";
  const int at = text_.Find(kOption);
  if (at < 0) return false;
  const int open = at + static_cast<int>(sizeof kOption) - 1;
  const char first = text_.GetAt(open);
  // The path must be enclosed in quotes or in angle brackets: -browser=<C:\a b.exe> gives "C:\a
  // b.exe" with quotes added.
  if (first != '"' && first != '<') return false;
  const int close = text_.Find(first == '"' ? '"' : '>', open + 1);
  if (close < 0) return false;
  GString path = text_.Mid(open + 1, close - open - 1);
  if (path.GetLength() > kValueLimit) path = path.Left(kValueLimit);
  quotedPath = GString("\"") + path + "\"";
  return true;
}

GString CommandLine::GetFirstWord() const {
  if (text_.IsEmpty()) return GString();
  if (text_.GetAt(0) == '"') {
    const int close = text_.Find('"', 1);
    // An unclosed quote makes the rest of the line the first word.
    return close < 0 ? text_.Mid(1) : text_.Mid(1, close - 1);
  }
  int end = 0;
  while (end < text_.GetLength() && !IsBlank(text_.GetAt(end))) ++end;
  return text_.Left(end);
}

GString CommandLine::GetSwitch(const char* name, int limit) const {
  const int at = text_.Find(name);
  if (at < 0) return GString();
  const int start = at + static_cast<int>(std::strlen(name));
  int end = start;
  while (end < text_.GetLength() && !IsBlank(text_.GetAt(end))) ++end;
  // The value runs to the next blank and is cut at limit: "-operation=create -x" gives "create".
  return text_.Mid(start, end - start < limit ? end - start : limit);
}

bool CommandLine::ReadStartRequest(StartRequest& request) const {
  request.Wipe();
  const GString word = GetFirstWord();
  // A first word that names a readable file, and is not an option, switches to reading the
  // parameters from that file; the true result reports that choice.
  if (!word.IsEmpty() && word.GetAt(0) != '-' && _access(word.Text(), kAccessRead) == 0) {
    request.referenceNumber = ReadParameter(word.Text(), "referencenumber", kValueLimit);
    request.authorizationCode = ReadParameter(word.Text(), "authorizationcode", kValueLimit);
    request.operation = ReadParameter(word.Text(), "operation", kOperationLimit);
    request.initialBrowserUrl = ReadParameter(word.Text(), "initialbrowserurl", kValueLimit);
    return true;
  }
  request.initialBrowserUrl = GetSwitch("-initialbrowserurl=", kValueLimit);
  request.referenceNumber = GetSwitch("-referencenumber=", kValueLimit);
  request.authorizationCode = GetSwitch("-authorizationcode=", kValueLimit);
  request.operation = GetSwitch("-operation=", kOperationLimit);
  return false;
}

}  // namespace app
