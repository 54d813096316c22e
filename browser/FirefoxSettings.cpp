/*
 * Saves, changes and restores the proxy and form-warning preferences of one Firefox profile
 * through FirefoxPrefsFile, and keeps the originals in a FirefoxRecord. SaveSettings finds the
 * profile: the default one, or the one SelectProfile picked from GetProfileChoice's list. It
 * checks that the profile is a directory Firefox does not hold and that it is writable, then
 * records each preference's literal or its absence. PointBrowserAtProxy and RestoreSettings work
 * only from the record's folder, not from profileFolder_, so they need a record made by
 * SaveSettings. failure_ holds the message for the last refused step.
 */
#include "browser/FirefoxSettings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "browser/BrowserMessages.h"
#include "browser/FirefoxPrefsFile.h"
#include "browser/FirefoxProfiles.h"
#include "common/MessageIds.h"
#include "platform/Files.h"

using common::kMsgFirefoxProfileMissing;
using common::kMsgFirefoxProfileReadOnly;
using common::kMsgFirefoxRunning;
using platform::_access;
using platform::kAccessExists;
using platform::kAccessWrite;

namespace browser {

namespace {

constexpr const char* kPrefsFileName = "/prefs.js";
constexpr const char* kLockLink = "lock";
constexpr const char* kRecordLockFile = ".parentlock";
// These are the values of the kType preference that ModeOf tells apart. GetSavedProxyMode returns
// them unchanged, and 0 for anything else.
constexpr int kManualProxy = 1;
constexpr int kAutoConfiguration = 2;

// The same lock name and lock file are used for every folder. A fresh ProfileLock is built for
// each check; only IsBrowserStillRunning keeps one in lock_.
ProfileLock LockOf(const GString& folder) { return ProfileLock(folder, kLockLink, kRecordLockFile); }

// Writable by its owner's permission bits and by this process: a profile the
// user made read-only is left alone, even by a process that could write it.
bool IsWritable(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return false;
  return (status.st_mode & S_IWUSR) != 0 && _access(path, kAccessWrite) == 0;
}

// Returns fallback for an absent preference, a literal that is not entirely decimal digits, or a
// value outside 0 to 65535. For example, "8080" gives 8080, while "80x" or "70000" gives fallback.
int IntegerOf(const FirefoxRecord& saved, size_t index, int fallback) {
  if (!saved.present[index]) return fallback;
  char* end = nullptr;
  long value = std::strtol(saved.values[index], &end, 10);
  if (end == saved.values[index].Text() || *end != '\0' || value < 0 || value > 65535) return fallback;
  return static_cast<int>(value);
}

// An absent preference gives an empty text. A present one is taken out of its JavaScript quotes,
// so the literal "\"cache\"" becomes cache.
GString StringOf(const FirefoxRecord& saved, size_t index) {
  GString text;
  if (saved.present[index]) FirefoxPrefsFile::UnquoteString(saved.values[index], text);
  return text;
}

// Type 2 counts as automatic configuration whatever else is set. Type 1 counts as manual only when
// the HTTP host unquotes to something non-empty. Anything else, including an absent or unparsable
// type, gives 0.
int ModeOf(const FirefoxRecord& saved) {
  int type = IntegerOf(saved, FirefoxRecord::kType, 0);
  if (type == kAutoConfiguration) return kAutoConfiguration;
  if (type == kManualProxy && !StringOf(saved, FirefoxRecord::kHttp).IsEmpty()) return kManualProxy;
  return 0;
}

}  // namespace

bool FirefoxSettings::GetBrowserCommand(GString& command) { return GetBrowserCommandFromDesktop(command); }

bool FirefoxSettings::FindProfile() {
  if (!profileFolder_.IsEmpty()) return true;
  return FirefoxProfiles::FindDefaultProfile(profileFolder_, failure_);
}

bool FirefoxSettings::CheckChangeable(const GString& folder) {
  if (LockOf(folder).IsHeld()) {
    failure_ = kMsgFirefoxRunning;
    return false;
  }
  // A missing prefs.js is accepted as long as the folder is writable, because Save can then create
  // the file.
  GString prefs = folder + kPrefsFileName;
  if (!IsWritable(folder) || (_access(prefs, kAccessExists) == 0 && !IsWritable(prefs))) {
    failure_ = kMsgFirefoxProfileReadOnly;
    return false;
  }
  return true;
}

bool FirefoxSettings::SaveSettings(BinData& record) {
  // Reset so that GetFailureMessage reports only this attempt.
  failure_ = 0;
  if (!FindProfile()) return false;
  struct stat status {};
  if (stat(profileFolder_, &status) != 0 || !S_ISDIR(status.st_mode)) {
    failure_ = kMsgFirefoxProfileMissing;
    return false;
  }
  // The folder goes into the command line in double quotes.
  if (profileFolder_.Find('"') >= 0) {
    failure_ = kMsgFirefoxProfileMissing;
    return false;
  }
  if (!CheckChangeable(profileFolder_)) return false;
  // A prefs.js that exists but cannot be loaded is reported as read-only, the same as an
  // unwritable one.
  FirefoxPrefsFile prefs(profileFolder_ + kPrefsFileName);
  if (!prefs.Load()) {
    failure_ = kMsgFirefoxProfileReadOnly;
    return false;
  }
  FirefoxRecord saved;
  saved.folder = profileFolder_;
  // For each preference in kNames, the record stores either its literal or its absence.
  // RestoreSettings later uses this to either set the literal or remove the preference.
  for (size_t i = 0; i < FirefoxRecord::kCount; ++i) {
    saved.present[i] = prefs.Find(FirefoxRecord::kNames[i], saved.values[i]);
  }
  return saved.Encode(record);
}

bool FirefoxSettings::GetSavedProxy(const BinData& record, GString& host, int& port, GString& url) {
  host.Empty();
  port = 0;
  url.Empty();
  FirefoxRecord saved;
  if (!saved.Decode(record)) return false;
  int mode = ModeOf(saved);
  // Manual mode needs a port as well. For example, type 1 with http "\"cache\"" and no port gives
  // port 0, and the host is then cleared, so no proxy is reported.
  if (mode == kManualProxy) {
    host = StringOf(saved, FirefoxRecord::kHttp);
    port = IntegerOf(saved, FirefoxRecord::kHttpPort, 0);
    if (port == 0) host.Empty();
  } else if (mode == kAutoConfiguration) {
    url = StringOf(saved, FirefoxRecord::kAutoconfigUrl);
  }
  return true;
}

bool FirefoxSettings::GetSavedFormWarning(const BinData& record, int& warn) {
  FirefoxRecord saved;
  if (!saved.Decode(record)) return false;
  // Only the exact literal true counts; false, any other text, or an absent preference gives 0.
  warn = saved.present[FirefoxRecord::kWarnSubmitInsecure] &&
                 saved.values[FirefoxRecord::kWarnSubmitInsecure] == "true"
             ? 1
             : 0;
  return true;
}

int FirefoxSettings::GetSavedProxyMode(const BinData& record) {
  FirefoxRecord saved;
  return saved.Decode(record) ? ModeOf(saved) : -1;
}

bool FirefoxSettings::SetSavedFormWarning(BinData& record, int warn) {
  FirefoxRecord saved;
  if (!saved.Decode(record)) return false;
  // Marked present so that RestoreSettings writes the new literal instead of removing the
  // preference.
  saved.present[FirefoxRecord::kWarnSubmitInsecure] = true;
  saved.values[FirefoxRecord::kWarnSubmitInsecure] = warn != 0 ? "true" : "false";
  return saved.Encode(record);
}

bool FirefoxSettings::PointBrowserAtProxy(const char* host, int port, int keepAutoConfiguration,
                                          const BinData& record) {
  failure_ = 0;
  FirefoxRecord saved;
  // The folder comes from the record rather than from profileFolder_, so the profile that was
  // saved is the one that gets changed.
  if (!saved.Decode(record) || !CheckChangeable(saved.folder)) return false;
  FirefoxPrefsFile prefs(saved.folder + kPrefsFileName);
  // A load failure here leaves failure_ at 0, so no message is given.
  if (!prefs.Load()) return false;
  // With keepAutoConfiguration set and a saved type of 2, the proxy preferences are left untouched
  // and only the form warning below is changed.
  if (keepAutoConfiguration == 0 || ModeOf(saved) != kAutoConfiguration) {
    GString portText;
    portText.Format("%d", port);
    prefs.Set(FirefoxRecord::kNames[FirefoxRecord::kType], "1");
    prefs.Set(FirefoxRecord::kNames[FirefoxRecord::kHttp], FirefoxPrefsFile::QuoteString(host));
    prefs.Set(FirefoxRecord::kNames[FirefoxRecord::kHttpPort], portText);
    prefs.Set(FirefoxRecord::kNames[FirefoxRecord::kShareSettings], "false");
    // The value is an empty JavaScript string literal, which leaves the exception list empty.
    prefs.Set(FirefoxRecord::kNames[FirefoxRecord::kNoProxiesOn], "\"\"");
    prefs.Set(FirefoxRecord::kNames[FirefoxRecord::kHijackLocalhost], "true");
  }
  // Applied in both branches, so form submission is never interrupted while the proxy is in use.
  prefs.Set(FirefoxRecord::kNames[FirefoxRecord::kWarnSubmitInsecure], "false");
  if (!prefs.Save()) {
    failure_ = kMsgFirefoxProfileReadOnly;
    return false;
  }
  return true;
}

bool FirefoxSettings::RestoreSettings(const BinData& record) {
  FirefoxRecord saved;
  // Only the lock is checked, not writability. A held lock refuses the restore because Firefox
  // would overwrite the file when it exits.
  if (!saved.Decode(record) || LockOf(saved.folder).IsHeld()) return false;
  FirefoxPrefsFile prefs(saved.folder + kPrefsFileName);
  if (!prefs.Load()) return false;
  for (size_t i = 0; i < FirefoxRecord::kCount; ++i) {
    if (saved.present[i]) {
      prefs.Set(FirefoxRecord::kNames[i], saved.values[i]);
    } else {
      prefs.Remove(FirefoxRecord::kNames[i]);
    }
  }
  return prefs.Save();
}

bool FirefoxSettings::GetProfileChoice(std::vector<GString>& names, size_t& current) {
  names.clear();
  current = 0;
  UINT failure = 0;
  // Fewer than two profiles means there is nothing to choose, so the method returns false. The
  // list is still kept in profiles_. ListProfiles' failure code is discarded here.
  if (!FirefoxProfiles::ListProfiles(profiles_, current, failure) || profiles_.size() < 2) return false;
  for (const FirefoxProfiles::Profile& profile : profiles_) names.push_back(profile.name);
  return true;
}

bool FirefoxSettings::SelectProfile(size_t index) {
  if (index >= profiles_.size()) return false;
  // Once set, FindProfile skips the default-profile lookup, and GetLaunchOptions and
  // IsBrowserStillRunning both use this folder.
  profileFolder_ = profiles_[index].folder;
  return true;
}

GString FirefoxSettings::GetLaunchOptions() {
  if (profileFolder_.IsEmpty()) return GString();
  // For the folder /home/u/p, this gives  --profile "/home/u/p". SaveSettings refuses folders
  // containing a double quote so these quotes stay balanced.
  return GString(" --profile \"") + profileFolder_ + "\"";
}

bool FirefoxSettings::IsBrowserStillRunning() {
  if (profileFolder_.IsEmpty()) return false;
  // The lock is made at the first call and kept. Later calls keep watching the folder that was
  // current at that time.
  if (lock_ == nullptr) lock_ = std::make_unique<ProfileLock>(LockOf(profileFolder_));
  return lock_->IsBrowserStillRunning();
}

}  // namespace browser
