/*
 * Settings object for Chromium-family browsers that writes none of the browser's files.
 * SaveSettings takes the user-data folder from the browser command, refuses it when a running
 * browser holds it, and records it as a two-line text. Every other record call first decodes that
 * text and fails when it is invalid. PointBrowserAtProxy only stores host:port, and
 * GetLaunchOptions turns that value and the folder into command-line flags, so both calls must
 * come after SaveSettings. IsBrowserStillRunning watches the folder's lock.
 */
#include "browser/ChromiumSettings.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/BrowserMessages.h"
#include "common/MessageIds.h"
#include "platform/Process.h"

using common::kMsgChromiumRunning;
using platform::SplitCommandLine;

namespace browser {

namespace {

constexpr const char* kFirstLine = "[Chromium]\n";
constexpr const char* kLockLink = "SingletonLock";
constexpr const char* kUserDataOption = "--user-data-dir=";

struct FamilyFolder {
  const char* program;
  const char* folder;
};

// The user-data folder below the configuration folder, by program name;
// tested in order, so the longer names come first.
constexpr FamilyFolder kFamilyFolders[] = {
    {"google-chrome-beta", "google-chrome-beta"},
    {"google-chrome-unstable", "google-chrome-unstable"},
    {"google-chrome", "google-chrome"},
    {"brave", "BraveSoftware/Brave-Browser"},
    {"microsoft-edge", "microsoft-edge"},
    {"vivaldi", "vivaldi"},
    {"opera", "opera"},
};

GString ConfigFolder() {
  // The first variable holding an absolute path wins; a relative value such as "cfg" is skipped.
  for (const char* name : {"CHROME_CONFIG_HOME", "XDG_CONFIG_HOME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') return value;
  }
  const char* home = std::getenv("HOME");
  // If HOME is unset, this gives "/.config".
  return GString(home != nullptr ? home : "") + "/.config";
}

bool DecodeFolder(const BinData& record, GString& folder) {
  // The text is built with the record's own length, so embedded zero bytes stay in and are
  // rejected below.
  GString text(reinterpret_cast<const char*>(record.GetData()), record.GetLength());
  size_t headLength = std::strlen(kFirstLine);
  if (record.GetLength() <= headLength || text.Left(static_cast<int>(headLength)) != kFirstLine) return false;
  folder = text.Mid(static_cast<int>(headLength));
  // The folder must end with a line end, which is then removed: "[Chromium]\n/x\n" gives "/x".
  if (folder.IsEmpty() || folder.GetAt(folder.GetLength() - 1) != '\n') return false;
  folder = folder.Left(folder.GetLength() - 1);
  return !folder.IsEmpty() && folder.GetAt(0) == '/' && folder.Find('\n') < 0 && folder.Find('\0') < 0;
}

}  // namespace

GString ChromiumSettings::UserDataFolderOf(const char* command) {
  std::vector<std::string> arguments = SplitCommandLine(command);
  // Index 0 is the program, so the search starts at 1. The first --user-data-dir= argument wins,
  // and its value is taken unchecked; SaveSettings validates it.
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].rfind(kUserDataOption, 0) == 0)
      return arguments[i].substr(std::strlen(kUserDataOption)).c_str();
  }
  GString program = arguments.empty() ? GString() : GString(arguments.front().c_str());
  // Only the part after the last '/' is matched, lowercased and by substring. For example,
  // ".../google-chrome-beta" hits the beta entry before "google-chrome" is tried.
  GString name = program.Mid(program.ReverseFind('/') + 1);
  name.MakeLower();
  for (const FamilyFolder& family : kFamilyFolders) {
    if (name.Find(family.program) >= 0) return ConfigFolder() + "/" + family.folder;
  }
  return ConfigFolder() + "/chromium";
}

bool ChromiumSettings::GetBrowserCommand(GString& command) { return GetBrowserCommandFromDesktop(command); }

bool ChromiumSettings::SaveSettings(BinData& record) {
  // The message is cleared so that an earlier run's reason is not reported for a later failure.
  failure_ = 0;
  GString command;
  if (!GetBrowserCommand(command)) return false;
  userDataFolder_ = UserDataFolderOf(command);
  // The folder goes into the record as a line and into the command line in
  // double quotes.
  if (userDataFolder_.IsEmpty() || userDataFolder_.GetAt(0) != '/' || userDataFolder_.Find('\n') >= 0 ||
      userDataFolder_.Find('"') >= 0) {
    return false;
  }
  // A held lock means a browser is already using this folder.
  if (ProfileLock(userDataFolder_, kLockLink, nullptr).IsHeld()) {
    failure_ = kMsgChromiumRunning;
    return false;
  }
  GString text = GString(kFirstLine) + userDataFolder_ + "\n";
  record.SetLength(0);
  // Append returns 0 on success.
  return record.Append(text.Text(), text.Size()) == 0;
}

bool ChromiumSettings::GetSavedProxy(const BinData& record, GString& host, int& port, GString& url) {
  // The output values are cleared, so there is never an upstream proxy; the result only reports
  // whether the record is valid.
  host.Empty();
  port = 0;
  url.Empty();
  GString folder;
  return DecodeFolder(record, folder);
}

bool ChromiumSettings::GetSavedFormWarning(const BinData& record, int& warn) {
  GString folder;
  if (!DecodeFolder(record, folder)) return false;
  warn = 1;
  return true;
}

int ChromiumSettings::GetSavedProxyMode(const BinData& record) {
  GString folder;
  // A valid record gives 0, which never matches the auto-configuration mode the supervisor tests,
  // so no proxy is fetched.
  return DecodeFolder(record, folder) ? 0 : -1;
}

bool ChromiumSettings::RestoreSettings(const BinData& record) {
  GString folder;
  return DecodeFolder(record, folder);
}

bool ChromiumSettings::SetSavedFormWarning(BinData& record, int) {
  GString folder;
  return DecodeFolder(record, folder);
}

bool ChromiumSettings::PointBrowserAtProxy(const char* host, int port, int, const BinData& record) {
  GString folder;
  if (!DecodeFolder(record, folder) || host == nullptr || port <= 0 || port > 65535) return false;
  proxy_.Format("%s:%d", host, port);
  return true;
}

GString ChromiumSettings::GetLaunchOptions() {
  // Without a redirect the browser gets no options at all, not even its folder.
  if (proxy_.IsEmpty()) return GString();
  GString options = GString(" --proxy-server=\"http=") + proxy_ + "\" --proxy-bypass-list=\"<-loopback>\"";
  if (!userDataFolder_.IsEmpty()) options += GString(" \"") + kUserDataOption + userDataFolder_ + "\"";
  return options;
}

bool ChromiumSettings::IsBrowserStillRunning() {
  if (userDataFolder_.IsEmpty()) return false;
  // The lock is made at the first watch and kept for the later ones.
  if (lock_ == nullptr) lock_ = std::make_unique<ProfileLock>(userDataFolder_, kLockLink, nullptr);
  return lock_->IsBrowserStillRunning();
}

}  // namespace browser
