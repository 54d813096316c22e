/*
 * Turns engine events into text for the host's callbacks. Log adds a local timestamp and passes on
 * lines whose category is enabled in logMask_. ShowMessage, ShowWarning and LoadMessage format
 * string-table messages with printf arguments. All text is built in fixed 8192-byte stack buffers,
 * so longer output is cut short by vsnprintf.
 */
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "engine/Velgrade.h"
#include "platform/ResourceStrings.h"

using platform::GetResourceInstance;
using platform::LoadResourceText;
using platform::LoadStringA;

namespace engine {

namespace {

constexpr size_t kLineSize = 8192;

// Formats a string-table message (itself a printf format) into buffer; a
// missing message gives a fallback naming its number.
void FormatMessage(char* buffer, size_t size, UINT id, va_list args) {
  GString format;
  if (LoadResourceText(format, id)) {
    // The loaded text is the format, so the arguments must match the message's own conversions.
    std::vsnprintf(buffer, size, format.Text(), args);
  } else {
    std::snprintf(buffer, size, "*** Error loading message number %u", id);
  }
}

}  // namespace

void Velgrade::Log(DWORD category, const char* format, ...) {
  // kLogAlways bypasses the mask; any other category must share a bit with logMask_.
  if (category != kLogAlways && (logMask_ & category) == 0) return;
  // Without a receiver the line would only be formatted and thrown away.
  if (callbacks_.log == nullptr) return;
  char line[kLineSize];
  char stamp[33];
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // A failed strftime leaves an empty stamp rather than undefined bytes.
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M.%S", &local) == 0) stamp[0] = '\0';
  int prefix = std::snprintf(line, sizeof line, "Velgrade: @%s ", stamp);
  // The prefix is at most 44 characters (11 fixed plus a 32-character stamp plus a blank), so only
  // a negative result needs checking before it is used as an offset.
  if (prefix < 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + prefix, sizeof line - static_cast<size_t>(prefix), format, args);
  va_end(args);
  callbacks_.log(line, callbackContext_);
}

void Velgrade::ShowMessageV(UINT id, int kind, va_list args) {
  char text[kLineSize];
  FormatMessage(text, sizeof text, id, args);
  // With no message callback the text is formatted and then dropped.
  if (callbacks_.message != nullptr) callbacks_.message(text, callbackContext_, kind);
}

void Velgrade::ShowMessage(UINT id, ...) {
  va_list args;
  va_start(args, id);
  ShowMessageV(id, kMessageError, args);
  va_end(args);
}

void Velgrade::ShowWarning(UINT id, ...) {
  va_list args;
  va_start(args, id);
  ShowMessageV(id, kMessageWarning, args);
  va_end(args);
}

GString Velgrade::LoadMessage(UINT id, ...) {
  char text[kLineSize];
  va_list args;
  va_start(args, id);
  FormatMessage(text, sizeof text, id, args);
  va_end(args);
  return GString(text);
}

GString Velgrade::GetSocketErrorText(int code) {
  GString text;
  text.Format("%d", code);
  // Only codes in this range are looked up: code 10035 gives "10035 (text)" when the string table
  // has an entry, otherwise just "10035".
  if (code >= 10000 && code < 12048) {
    char entry[65];
    if (LoadStringA(GetResourceInstance(), static_cast<UINT>(code), entry, sizeof entry) > 0) {
      text += " (";
      text += entry;
      text += ")";
    }
  }
  return text;
}

}  // namespace engine
