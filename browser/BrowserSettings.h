#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "browser/BrowserKind.h"
#include "common/BinData.h"
#include "common/GString.h"
#include "platform/Win32Types.h"

namespace browser {

// A started browser process; 0 means none.
using BrowserProcess = intptr_t;

// What the program needs of one installed browser family: save its proxy and
// form-warning settings into a saved-settings record, point it at the local
// proxy, put the saved settings back, answer questions about a record, and
// start it.
//
// A record is a BinData whose length and layout belong to the concrete class;
// every operation that takes one checks its length first and fails on a
// mismatch. The caller owns records; a settings object never keeps one.
// Settings objects hold no open registry keys or files between calls.
//
// The base class answers every question with its default (false, -1, 0).
class BrowserSettings {
 public:
  BrowserSettings() = default;
  BrowserSettings(const BrowserSettings&) = delete;
  BrowserSettings& operator=(const BrowserSettings&) = delete;
  virtual ~BrowserSettings() = default;

  // The run-time class name ("NavigatorSettings", ...).
  virtual const char* GetRuntimeClassName() const { return "BrowserSettings"; }

  // The command line that opens the browser: the browser hint when one was
  // given (and is not "default" in quotes), else the class's command key.
  virtual bool GetBrowserCommand(GString& command) { return false; }
  // The proxy the browser used before, from record: HTTP proxy host and port,
  // or its automatic-configuration URL. Outputs are cleared first.
  virtual bool GetSavedProxy(const BinData& record, GString& host, int& port, GString& url) { return false; }
  // Whether the browser warned before sending a form to an unprotected site.
  virtual bool GetSavedFormWarning(const BinData& record, int& warn) { return false; }
  // Reads the browser's current settings into record (resized to the
  // class's length).
  virtual bool SaveSettings(BinData& record) { return false; }
  virtual BrowserKind GetBrowserKind() { return BrowserKind::Unknown; }
  // -1 wrong record length, 0 no HTTP proxy, 1 manual HTTP proxy, 2
  // automatic configuration (Netscape classes may return other stored types).
  virtual int GetSavedProxyMode(const BinData& record) { return -1; }
  // Starts the browser on url (null or empty: its own first page) with the
  // command line of BuildLaunchCommand, as a child process that inherits no
  // descriptor of this program. Returns the process handle (see
  // platform/Process.h), or 0 when the command cannot be had, when noSpawn
  // is nonzero, or when the process cannot be started. One implementation
  // serves every class.
  virtual BrowserProcess LaunchBrowser(const char* url, int noSpawn);
  // Writes record back into the browser's configuration.
  virtual bool RestoreSettings(const BinData& record) { return false; }
  // True when the settings are to be restored as soon as the browser exits.
  virtual bool RestoreAfterBrowserExit() { return false; }
  virtual bool IsNetscapeFamily() { return false; }
  // Changes the form-warning value kept in record.
  virtual bool SetSavedFormWarning(BinData& record, int warn) { return false; }
  // Points the browser's HTTP proxy at host:port and turns its own warning on
  // unprotected form submission off. With keepAutoConfiguration nonzero and a
  // record whose mode is 2, only the warning is turned off.
  virtual bool PointBrowserAtProxy(const char* host, int port, int keepAutoConfiguration, const BinData& record) {
    return false;
  }

  // The profiles the browser can be started with, when there are several to
  // choose from: their names and the index of the one used unless another
  // is selected. False (the default) when there is no choice to make.
  virtual bool GetProfileChoice(std::vector<GString>& names, size_t& current) { return false; }
  // Uses profile index of GetProfileChoice from now on; false for an index
  // out of range (and by default).
  virtual bool SelectProfile(size_t index) { return false; }
  // What the command line that starts the browser ends with: the browser's
  // own options (a profile, a proxy). Empty by default.
  virtual GString GetLaunchOptions() { return GString(); }
  // Asked at every check while the started browser is watched: true while
  // the browser runs apart from the process LaunchBrowser started (a
  // launcher that handed over to the browser's real process), so that the
  // browser counts as ended only when both have ended. False by default.
  virtual bool IsBrowserStillRunning() { return false; }
  // The string-table message that explains the last failed SaveSettings or
  // PointBrowserAtProxy better than the general one; 0 when there is none.
  virtual UINT GetFailureMessage() { return 0; }

  // The command line that starts the browser on url: GetBrowserCommand, with
  // every "%1" replaced by url, or, without a url, cut at the first "%1"
  // together with the character before it. A command without "%1" gets the
  // url appended in double quotes; without a url it is cut at "-nohome" (any
  // case) and gets " -new" when the Internet Explorer zone key
  // "...\Internet Settings\Zones\3" of HKEY_CURRENT_USER exists (not for
  // Firefox and the Chromium family, which do not know it). For the
  // Netscape 4 kinds the current profile follows as -P"name", then come the
  // GetLaunchOptions. The url is
  // inserted with its double quotes, backslashes and control characters
  // percent-encoded, so that it stays one argument. False when there is no
  // command.
  bool BuildLaunchCommand(const char* url, GString& commandLine);

  // The process-wide browser hint (the -browser= option): at most
  // kBrowserHintLimit characters, empty at start.
  static constexpr int kBrowserHintLimit = 260;
  static void SetBrowserHint(const char* hint);
  static const char* GetBrowserHint();

 protected:
  // GetBrowserCommand for a class whose command lives in the unnamed value
  // of commandKey below HKEY_CLASSES_ROOT.
  bool GetBrowserCommandFromKey(const char* commandKey, GString& command);
  // GetBrowserCommand for a class whose command is that of the desktop's
  // browser of its kind (DesktopBrowsers); false when there is none.
  bool GetBrowserCommandFromDesktop(GString& command);
};

}  // namespace browser
