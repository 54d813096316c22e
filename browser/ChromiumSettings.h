#pragma once

#include <memory>

#include "browser/BrowserSettings.h"
#include "browser/ProfileLock.h"

namespace browser {

// The Chromium family (Chromium, Google Chrome, Brave, Edge, Vivaldi,
// Opera): nothing of the user's settings is rewritten. The browser is
// started with the local proxy for HTTP only and the implicit loopback
// bypass removed, on its command line; it then ignores its own proxy
// settings, which stay as they are.
//
// The record names the user-data folder the browser is started with:
//
//   [Chromium]\n
//   /home/user/.config/chromium\n
//
// A browser already running with that folder would take the new window over
// and ignore the command line, so SaveSettings then fails (message 2186).
// The browser's own warning on forms sent unprotected cannot be read or
// turned off; it counts as on, so that velgrade warns as well.
class ChromiumSettings : public BrowserSettings {
 public:
  const char* GetRuntimeClassName() const override { return "ChromiumSettings"; }
  // The browser hint, else the command of the desktop's Chromium-family
  // browser.
  bool GetBrowserCommand(GString& command) override;
  // No upstream proxy: the browser's own settings are not read.
  bool GetSavedProxy(const BinData& record, GString& host, int& port, GString& url) override;
  // 1 (see above).
  bool GetSavedFormWarning(const BinData& record, int& warn) override;
  bool SaveSettings(BinData& record) override;
  BrowserKind GetBrowserKind() override { return BrowserKind::Chromium; }
  int GetSavedProxyMode(const BinData& record) override;
  // Nothing was written, so nothing is: true for a valid record.
  bool RestoreSettings(const BinData& record) override;
  bool RestoreAfterBrowserExit() override { return true; }
  bool SetSavedFormWarning(BinData& record, int warn) override;
  // Keeps host and port for the command line; writes nothing.
  bool PointBrowserAtProxy(const char* host, int port, int keepAutoConfiguration, const BinData& record) override;
  // --proxy-server for http only and --proxy-bypass-list="<-loopback>".
  GString GetLaunchOptions() override;
  // While a browser holds the user-data folder (see ProfileLock).
  bool IsBrowserStillRunning() override;
  UINT GetFailureMessage() override { return failure_; }

  // The user-data folder that command starts the browser with: its
  // --user-data-dir= argument, else the family member's folder below
  // CHROME_CONFIG_HOME or XDG_CONFIG_HOME (~/.config).
  static GString UserDataFolderOf(const char* command);

 private:
  GString userDataFolder_;
  GString proxy_;
  // Watches the user-data folder of the started browser; made at the first
  // watch.
  std::unique_ptr<ProfileLock> lock_;
  UINT failure_ = 0;
};

}  // namespace browser
