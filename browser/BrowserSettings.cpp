/*
 * Implements the shared parts of BrowserSettings: the process-wide browser hint, the two ways
 * subclasses look up their command, and building and starting the launch command line. The hint
 * lives in a fixed buffer filled by SetBrowserHint; when it names a command it overrides both
 * lookups. BuildLaunchCommand calls the virtual GetBrowserCommand, GetBrowserKind and
 * GetLaunchOptions of the concrete class, and LaunchBrowser runs its result.
 */
#include "browser/BrowserSettings.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "browser/DesktopBrowsers.h"
#include "browser/InternetExplorerProxy.h"
#include "browser/RegistryValues.h"
#include "platform/Process.h"
#include "platform/Registry.h"

using platform::CREATE_DEFAULT_ERROR_MODE;
using platform::CreateProcessA;
using platform::ERROR_SUCCESS;
using platform::HKEY;
using platform::HKEY_CLASSES_ROOT;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::KEY_READ;
using platform::PROCESS_INFORMATION;
using platform::RegistryKey;
using platform::STARTUPINFOA;

namespace browser {

namespace {

// Zero-filled at start, so the hint begins empty; SetBrowserHint keeps index 260 as the
// terminator.
char g_browserHint[BrowserSettings::kBrowserHintLimit + 1] = {};

constexpr DWORD kCommandBufferSize = 2048;
constexpr DWORD kProfileNameBufferSize = 256;

constexpr const char* kUrlPlaceholder = "%1";
constexpr const char* kNoHomeOption = "-nohome";
constexpr const char* kCommunicatorUsersKey = "Software\\Netscape\\Netscape Navigator\\Users";
constexpr const char* kCommunicator45ProfileKey = "Software\\Netscape\\Netscape Navigator\\biff";

// url as it may stand inside one double-quoted argument of a command line.
GString QuotableUrl(const char* url) {
  GString out;
  for (const char* p = url; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Each such byte becomes %XX in upper-case hex, e.g. a"b gives a%22b and a line feed gives
    // %0A; spaces and '%' pass unchanged.
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) {
      GString escaped;
      escaped.Format("%%%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

GString ReplaceAll(const GString& text, const char* from, const GString& to) {
  GString out;
  int fromLength = static_cast<int>(std::strlen(from));
  int start = 0;
  // Replaces non-overlapping matches left to right; from must be non-empty, and here it is always
  // the two-character kUrlPlaceholder.
  for (int at = text.Find(from); at >= 0; at = text.Find(from, start)) {
    out += text.Mid(start, at - start);
    out += to;
    start = at + fromLength;
  }
  out += text.Mid(start);
  return out;
}

bool KeyExists(HKEY hive, const char* subKey) {
  RegistryKey key;
  return key.Open(hive, subKey, KEY_READ) == ERROR_SUCCESS;
}

// The Netscape profile named as current under subKey; empty when unreadable.
// A double quote would end the -P argument early, so none is kept.
GString CurrentNetscapeProfile(HKEY hive, const char* subKey) {
  char name[kProfileNameBufferSize] = {};
  RegistryKey key;
  if (key.Open(hive, subKey, KEY_READ) != ERROR_SUCCESS ||
      !ReadRegistryString(key.Get(), "CurrentUser", name, sizeof name, nullptr)) {
    return GString();
  }
  GString kept;
  for (const char* p = name; *p != '\0'; ++p) {
    // For example the stored name my"prof gives myprof.
    if (*p != '"') kept += *p;
  }
  return kept;
}

// A browser hint other than "default" in quotes is the command itself.
bool HintNamesTheCommand() { return g_browserHint[0] != '\0' && strcasecmp(g_browserHint, "\"default\"") != 0; }

// The kinds of today's desktops, whose command lines know no "-new".
bool IsDesktopKind(BrowserKind kind) { return kind == BrowserKind::Firefox || kind == BrowserKind::Chromium; }

}  // namespace

void BrowserSettings::SetBrowserHint(const char* hint) {
  if (hint == nullptr) {
    g_browserHint[0] = '\0';
    return;
  }
  // Longer hints are truncated to 260 characters; strncpy does not terminate in that case, so the
  // terminator is set by hand.
  std::strncpy(g_browserHint, hint, kBrowserHintLimit);
  g_browserHint[kBrowserHintLimit] = '\0';
}

const char* BrowserSettings::GetBrowserHint() { return g_browserHint; }

bool BrowserSettings::GetBrowserCommandFromKey(const char* commandKey, GString& command) {
  if (HintNamesTheCommand()) {
    command = g_browserHint;
    return true;
  }
  RegistryKey key;
  if (key.Open(HKEY_CLASSES_ROOT, commandKey, KEY_READ) != ERROR_SUCCESS) return false;
  char buffer[kCommandBufferSize];
  bool read = ReadRegistryString(key.Get(), nullptr, buffer, sizeof buffer, nullptr);
  command = buffer;
  return read;
}

bool BrowserSettings::GetBrowserCommandFromDesktop(GString& command) {
  if (HintNamesTheCommand()) {
    command = g_browserHint;
    return true;
  }
  command = DesktopBrowsers::CommandFor(GetBrowserKind());
  return !command.IsEmpty();
}

bool BrowserSettings::BuildLaunchCommand(const char* url, GString& commandLine) {
  commandLine.Empty();
  GString command;
  if (!GetBrowserCommand(command)) return false;
  // A null url and an empty one both mean the browser's own first page.
  bool haveUrl = url != nullptr && url[0] != '\0';
  int placeholder = command.Find(kUrlPlaceholder);
  if (placeholder >= 0) {
    // Without a url the character before %1 goes too: nav.exe "%1" becomes nav.exe followed by a
    // space, dropping the opening quote; %1 at the start leaves nothing.
    command = haveUrl ? ReplaceAll(command, kUrlPlaceholder, QuotableUrl(url))
                      : command.Left(placeholder > 0 ? placeholder - 1 : 0);
  } else if (haveUrl) {
    command += " \"";
    command += QuotableUrl(url);
    command += '"';
  } else {
    int noHome = command.FindNoCase(kNoHomeOption);
    // Everything from -nohome on is dropped, including any options after it.
    if (noHome >= 0) command = command.Left(noHome);
    if (!IsDesktopKind(GetBrowserKind()) && KeyExists(HKEY_CURRENT_USER, explorer_keys::kZone))
      command += " -new";
  }
  BrowserKind kind = GetBrowserKind();
  // Both Netscape 4 kinds read the current profile, from HKEY_LOCAL_MACHINE for Communicator and
  // HKEY_CURRENT_USER for Communicator45; an unreadable one still gives -P"".
  if (kind == BrowserKind::Communicator || kind == BrowserKind::Communicator45) {
    GString profile = kind == BrowserKind::Communicator
                          ? CurrentNetscapeProfile(HKEY_LOCAL_MACHINE, kCommunicatorUsersKey)
                          : CurrentNetscapeProfile(HKEY_CURRENT_USER, kCommunicator45ProfileKey);
    command += " -P\"";
    command += profile;
    command += '"';
  }
  command += GetLaunchOptions();
  commandLine = command;
  return true;
}

BrowserProcess BrowserSettings::LaunchBrowser(const char* url, int noSpawn) {
  GString commandLine;
  // With noSpawn set the command is still built, and 0 comes back without a process either way.
  if (!BuildLaunchCommand(url, commandLine) || noSpawn != 0) return 0;
  STARTUPINFOA startup;
  PROCESS_INFORMATION process;
  // CreateProcessA takes a writable command line, so the text is copied into a std::string whose
  // data() can be passed.
  std::string line(commandLine.Text(), commandLine.Size());
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                      &startup, &process)) {
    return 0;
  }
  return process.hProcess;
}

}  // namespace browser
