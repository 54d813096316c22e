#pragma once

#include <memory>
#include <vector>

#include "browser/BrowserSettings.h"
#include "browser/FirefoxProfiles.h"
#include "browser/FirefoxRecord.h"
#include "browser/ProfileLock.h"

namespace browser {

// Firefox and Firefox ESR: the proxy and form-warning preferences of one
// profile (FirefoxProfiles), changed in its "prefs.js" while Firefox is not
// running with it, and put back after it has ended, preferences that were
// absent removed again. HTTP goes to the local proxy, loopback included;
// what HTTPS uses is left alone. The browser is started with that profile.
//
// The record is a FirefoxRecord. A profile that Firefox holds (its lock),
// whose folder or prefs.js is read-only, or that cannot be found, is not
// changed; GetFailureMessage then says why.
class FirefoxSettings : public BrowserSettings {
 public:
  const char* GetRuntimeClassName() const override { return "FirefoxSettings"; }
  // The browser hint, else the command of the desktop's Firefox.
  bool GetBrowserCommand(GString& command) override;
  bool GetSavedProxy(const BinData& record, GString& host, int& port, GString& url) override;
  bool GetSavedFormWarning(const BinData& record, int& warn) override;
  bool SaveSettings(BinData& record) override;
  BrowserKind GetBrowserKind() override { return BrowserKind::Firefox; }
  // network.proxy.type 1 with an HTTP host: 1; type 2: 2; otherwise 0.
  int GetSavedProxyMode(const BinData& record) override;
  // Fails while Firefox holds the record's profile: it would overwrite the
  // restored preferences when it exits.
  bool RestoreSettings(const BinData& record) override;
  bool RestoreAfterBrowserExit() override { return true; }
  bool SetSavedFormWarning(BinData& record, int warn) override;
  bool PointBrowserAtProxy(const char* host, int port, int keepAutoConfiguration, const BinData& record) override;
  // The profiles of profiles.ini when it lists several, the default one
  // current.
  bool GetProfileChoice(std::vector<GString>& names, size_t& current) override;
  bool SelectProfile(size_t index) override;
  // --profile and the profile's folder, so that the started Firefox uses the
  // profile that was changed.
  GString GetLaunchOptions() override;
  // While Firefox holds the profile (see ProfileLock).
  bool IsBrowserStillRunning() override;
  UINT GetFailureMessage() override { return failure_; }

 private:
  // The profile folder, found once; false with failure_ set.
  bool FindProfile();
  // False with failure_ set when Firefox holds folder or it is read-only.
  bool CheckChangeable(const GString& folder);

  GString profileFolder_;
  // The list GetProfileChoice offered.
  std::vector<FirefoxProfiles::Profile> profiles_;
  // Watches the profile of the started browser; made at the first watch.
  std::unique_ptr<ProfileLock> lock_;
  UINT failure_ = 0;
};

}  // namespace browser
