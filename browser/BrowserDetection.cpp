/*
 * Works out which browser family to reconfigure, from the -browser= hint or from the http,
 * NetscapeMarkup and htmlfile command keys, and builds the matching settings object. Netscape
 * programs are told apart by the version block of their executable. Detecting a Netscape 4 may
 * close its open windows as a side effect, asking the user once per process through g_askState.
 */
#include "browser/BrowserDetection.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "browser/BrowserMessages.h"
#include "browser/ChromiumSettings.h"
#include "browser/CommunicatorSettings.h"
#include "browser/DesktopBrowsers.h"
#include "browser/ExecutableVersion.h"
#include "browser/FirefoxSettings.h"
#include "browser/InternetExplorer5Settings.h"
#include "browser/InternetExplorerSettings.h"
#include "browser/NavigatorSettings.h"
#include "browser/RegistryValues.h"
#include "common/MessageIds.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/WindowList.h"
#include "platform/WindowsFolder.h"

using common::kMsgCloseBrowser;
using platform::_access;
using platform::ERROR_SUCCESS;
using platform::GetPrivateProfileIntA;
using platform::GetProgramFolder;
using platform::GetWindowList;
using platform::GetWindowsDirectory;
using platform::HKEY_CLASSES_ROOT;
using platform::HKEY_LOCAL_MACHINE;
using platform::IDOK;
using platform::kAccessExists;
using platform::KEY_READ;
using platform::MB_ICONEXCLAMATION;
using platform::MB_OKCANCEL;
using platform::MessageBoxA;
using platform::RegistryKey;
using platform::WindowHandle;
using platform::WindowList;

namespace browser {

namespace {

constexpr size_t kHandlerBufferSize = 260;
constexpr size_t kVersionBufferSize = 2048;
constexpr int kTitleLimit = 1024;
constexpr int kCloseWaitRounds = 1000;

constexpr const char* kHttpCommandKey = "http\\shell\\open\\command";
constexpr const char* kNetscapeCommandKey = "NetscapeMarkup\\shell\\open\\command";
constexpr const char* kHtmlCommandKey = "htmlfile\\shell\\open\\command";
constexpr const char* kExplorerKey = "SOFTWARE\\Microsoft\\Internet Explorer";

// The window sweep's question: 1 not yet asked, 0 asked and accepted, -1
// declined. It lives as long as the process.
int g_askState = 1;

GString g_configFile;

void LowerAscii(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
}

// The unnamed value of key below HKEY_CLASSES_ROOT; false when the key is
// missing.
bool ReadCommandKey(const char* keyPath, char* buffer, size_t size) {
  RegistryKey key;
  // Cleared first so a key that opens but whose value cannot be read leaves an empty string; the
  // result says only whether the key opened.
  buffer[0] = '\0';
  if (key.Open(HKEY_CLASSES_ROOT, keyPath, KEY_READ) != ERROR_SUCCESS) return false;
  ReadRegistryString(key.Get(), nullptr, buffer, size, nullptr);
  return true;
}

BrowserKind InternetExplorerKind() {
  RegistryKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kExplorerKey, KEY_READ) != ERROR_SUCCESS) {
    return BrowserKind::InternetExplorer;
  }
  char version[kVersionBufferSize];
  bool read = ReadRegistryString(key.Get(), "Version", version, sizeof version, nullptr);
  // Only the first character of Version counts: "5.00.2614" gives InternetExplorer5 and "4.72"
  // gives InternetExplorer, as does a missing key or value.
  return read && version[0] == '5' ? BrowserKind::InternetExplorer5 : BrowserKind::InternetExplorer;
}

BrowserKind NetscapeKindFromCommand(char* command) {
  if (!ExtractProgramPath(command)) return BrowserKind::Unknown;
  return NetscapeKindFromExecutable(command);
}

BrowserKind DetectFromRegistry() {
  char handler[kHandlerBufferSize];
  bool opened = ReadCommandKey(kHttpCommandKey, handler, sizeof handler);
  LowerAscii(handler);
  // Internet Explorer counts as the http handler only when the lowered command names iexplore and
  // not netscape; an empty or unreadable handler does not count.
  bool explorerHandles = opened && handler[0] != '\0' && std::strstr(handler, "netscape") == nullptr &&
                         std::strstr(handler, "iexplore") != nullptr;
  if (!explorerHandles) {
    char command[kHandlerBufferSize];
    // Any Netscape command key decides, even when its executable gives Unknown; only a missing key
    // falls through to htmlfile.
    if (ReadCommandKey(kNetscapeCommandKey, command, sizeof command)) return NetscapeKindFromCommand(command);
  }
  char htmlCommand[kHandlerBufferSize];
  // Without an htmlfile command the desktop is asked instead; desktopCommand is discarded here and
  // only the kind is returned.
  if (!ReadCommandKey(kHtmlCommandKey, htmlCommand, sizeof htmlCommand)) {
    GString desktopCommand;
    return DesktopBrowsers::FindBrowser(desktopCommand);
  }
  return InternetExplorerKind();
}

bool IsNetscapeTitle(const GString& title) {
  // The caller lowers title first, so these lowercase patterns match any case; only the bare title
  // "netscape" must match whole.
  return title.Find("- netscape") >= 0 || title == "netscape" || title.Find("netscape message center") >= 0 ||
         title.Find("- netscape folder") >= 0 || title.Find("- netscape discussion") >= 0;
}

}  // namespace

BrowserKind DetectBrowserKind(const char* hint) {
  if (hint != nullptr) {
    // A too-long hint is rejected before it is stored, which also keeps the 261-byte copies below
    // within bounds.
    if (std::strlen(hint) > static_cast<size_t>(BrowserSettings::kBrowserHintLimit)) return BrowserKind::Unknown;
    BrowserSettings::SetBrowserHint(hint);
    char lower[BrowserSettings::kBrowserHintLimit + 1];
    std::strcpy(lower, hint);
    LowerAscii(lower);
    // Netscape is tested before iexplore, so a hint naming both takes the Netscape path.
    if (std::strstr(lower, "netscape") != nullptr) {
      // The path keeps its letter case: file names here are case-sensitive.
      char path[BrowserSettings::kBrowserHintLimit + 1];
      std::strcpy(path, hint);
      return NetscapeKindFromCommand(path);
    }
    if (std::strstr(lower, "iexplore") != nullptr) return InternetExplorerKind();
    BrowserKind desktopKind = DesktopBrowsers::KindOfCommand(hint);
    if (desktopKind != BrowserKind::Unknown) return desktopKind;
    // Any hint containing "default" in any case, quoted or not, falls through to the registry like
    // a null hint; other unrecognised programs give Unknown.
    if (std::strstr(lower, "default") == nullptr) return BrowserKind::Unknown;
  }
  return DetectFromRegistry();
}

std::unique_ptr<BrowserSettings> CreateBrowserSettings(const char* hint) {
  return CreateBrowserSettingsForKind(DetectBrowserKind(hint));
}

std::unique_ptr<BrowserSettings> CreateBrowserSettingsForKind(BrowserKind kind) {
  switch (kind) {
    case BrowserKind::Communicator:
    case BrowserKind::Communicator45:
      return std::unique_ptr<BrowserSettings>(new (std::nothrow) CommunicatorSettings());
    case BrowserKind::Navigator:
      return std::unique_ptr<BrowserSettings>(new (std::nothrow) NavigatorSettings());
    case BrowserKind::InternetExplorer:
      return std::unique_ptr<BrowserSettings>(new (std::nothrow) InternetExplorerSettings());
    case BrowserKind::InternetExplorer5:
      return std::unique_ptr<BrowserSettings>(new (std::nothrow) InternetExplorer5Settings());
    case BrowserKind::Firefox:
      return std::unique_ptr<BrowserSettings>(new (std::nothrow) FirefoxSettings());
    case BrowserKind::Chromium:
      return std::unique_ptr<BrowserSettings>(new (std::nothrow) ChromiumSettings());
    default:
      return nullptr;
  }
}

bool ExtractProgramPath(char* commandLine) {
  if (commandLine == nullptr) return false;
  if (commandLine[0] == '"') {
    char* close = std::strchr(commandLine + 1, '"');
    if (close == nullptr) return false;
    size_t length = static_cast<size_t>(close - (commandLine + 1));
    // The regions overlap, hence memmove: in the command line "C:\nav.exe" -h the 10 characters
    // between the quotes move one place left and are ended there.
    std::memmove(commandLine, commandLine + 1, length);
    commandLine[length] = '\0';
    return true;
  }
  char* space = std::strchr(commandLine, ' ');
  if (space != nullptr) *space = '\0';
  return true;
}

BrowserKind NetscapeKindFromExecutable(const char* path) {
  ExecutableVersion version;
  if (!ReadExecutableVersion(path, version)) return BrowserKind::Unknown;
  // Both the product and the file major version must be at least 4; a version 3 in either gives
  // Navigator, with no windows closed.
  if (!(version.productMajor >= 4 && version.fileMajor >= 4)) return BrowserKind::Navigator;
  GString config = GetBrowserConfigFile();
  // Windows are closed only when the configuration value is missing or 0, and only on the Netscape
  // 4 paths, before IsNewRegistryVersion picks between the two kinds.
  if (GetPrivateProfileIntA("Velgrade", "notKillCommunicator", 0, config) == 0) CloseNetscapeWindows();
  return IsNewRegistryVersion(version) ? BrowserKind::Communicator45 : BrowserKind::Communicator;
}

void CloseNetscapeWindows() {
  WindowList& windows = GetWindowList();
  for (WindowHandle window : windows.EnumerateWindows()) {
    DWORD processId = 0;
    GString title;
    if (!windows.GetWindowProcessId(window, processId) || !windows.GetWindowTitle(window, title, kTitleLimit)) {
      continue;
    }
    title.MakeLower();
    if (!IsNetscapeTitle(title)) continue;
    // Asked only once per process: after an OK g_askState stays 0, so later sweeps close windows
    // without asking until the question is reset.
    if (g_askState != 0) {
      g_askState = 0;
      GString text = LoadBrowserMessage(kMsgCloseBrowser);
      if (MessageBoxA(nullptr, text, kBrowserMessageCaption, MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) {
        g_askState = -1;
        break;
      }
    }
    if (windows.ProcessExists(processId)) {
      windows.SendCloseMessage(window);
      for (int round = 0; round < kCloseWaitRounds && windows.ProcessExists(processId); ++round) {
        windows.Sleep(1);
      }
    }
    // The sweep stops at the first Netscape window whose process is gone; when the process
    // survives, it goes on to the next window.
    if (!windows.ProcessExists(processId)) break;
  }
  // std::_Exit ends the process at once, running no destructors or atexit handlers, so nothing is
  // reconfigured after a refusal.
  if (g_askState == -1) std::_Exit(0);
}

void ResetCloseNetscapeWindowsQuestion() { g_askState = 1; }

void SetBrowserConfigFile(const char* path) { g_configFile = path; }

GString GetBrowserConfigFile() {
  if (!g_configFile.IsEmpty()) return g_configFile;
  GString besideProgram = GetProgramFolder() + "/corvask.ini";
  if (_access(besideProgram, kAccessExists) == 0) return besideProgram;
  return GetWindowsDirectory() + "/corvask.ini";
}

}  // namespace browser
