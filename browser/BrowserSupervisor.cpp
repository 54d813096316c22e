/*
 * Starts and watches the user's browser for one run of the program. StartBrowser goes through a
 * fixed chain: pick a profile, create the settings object, save and redirect its proxy settings
 * into savedSettings_, write the backup file, hand the browser's previous proxy to the engine, and
 * launch. Each step that fails reports through the host and leaves browserProcess_ at kNoBrowser,
 * so the chain never runs twice. WatchBrowser and EndOfProgram later use savedSettings_ to put the
 * settings back. backupWritten_ and restoreFailed_ decide whether the backup file is removed at
 * the end.
 */
#include "browser/BrowserSupervisor.h"

#include <vector>

#include "browser/BackupFile.h"
#include "browser/BrowserDetection.h"
#include "browser/NetscapeProfiles.h"
#include "common/MessageIds.h"
#include "engine/Velgrade.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

using common::kMsgBrowserBackupFailed;
using common::kMsgBrowserRedirectFailed;
using common::kMsgBrowserStartFailed;
using common::kMsgConsultHelp;
using common::kMsgNamedBrowserFailed;
using common::kMsgNoBrowserInstalled;
using common::kMsgStartingBrowser;
using engine::Velgrade;
using platform::CloseHandle;
using platform::GetExitCodeProcess;
using platform::MB_ICONSTOP;
using platform::STILL_ACTIVE;

namespace browser {

namespace {
constexpr DWORD kRedirectFailedHelp = 142;

constexpr const char* kLocalProxyAddress = "127.0.0.1";
constexpr int kAutoConfigurationMode = 2;

bool IsNetscape4(BrowserKind kind) {
  return kind == BrowserKind::Communicator || kind == BrowserKind::Communicator45;
}

}  // namespace

BrowserSupervisor::BrowserSupervisor(BrowserSupervisorHost& host, const BrowserStartOptions& options)
    : host_(host), options_(options) {}

BrowserSupervisor::~BrowserSupervisor() { EndOfProgram(); }

const char* BrowserSupervisor::BrowserHint() const {
  return options_.browserGiven != 0 ? options_.browser.Text() : nullptr;
}

void BrowserSupervisor::StartBrowser(Velgrade& engine) {
  GString url = initialUrl_;
  // Every earlier attempt moved browserProcess_ off kNotStarted: either to a process or, on any
  // failure, to kNoBrowser. A repeated call therefore stops here.
  if (browserProcess_ != kNotStarted) return;
  host_.ShowStatus(kMsgStartingBrowser);
  // CreateSettings runs only after ChooseProfile succeeds. Each of them has already reported its
  // own failure and set browserProcess_.
  if (!ChooseProfile() || !CreateSettings()) return;
  GString proxyHost;
  GString proxyUrl;
  int proxyPort = 0;
  if (!RedirectBrowser(engine, proxyHost, proxyPort, proxyUrl)) {
    UINT reason = browserSettings_->GetFailureMessage();
    // A failure message of 0 means the settings object has nothing more specific to say, so the
    // generic redirect message is shown.
    host_.ShowMessage(reason != 0 ? reason : kMsgBrowserRedirectFailed, kMsgConsultHelp, MB_ICONSTOP,
                      kRedirectFailedHelp);
    GiveUp(false);
    return;
  }
  // The backup is skipped only when the browser is neither started nor named. The profile choice
  // in ChooseProfile and ChooseSettingsProfile is skipped in the same case.
  if (options_.noSpawn == 0 || options_.browserGiven != 0) WriteBackup();
  // This has to come after RedirectBrowser, because proxyHost, proxyPort and proxyUrl hold the
  // browser's previous proxy as read from savedSettings_.
  ChooseUpstreamProxy(engine, proxyHost, proxyPort, proxyUrl);
  Launch(url);
}

bool BrowserSupervisor::ChooseProfile() {
  if (browserSettings_ != nullptr) return true;
  BrowserKind kind = DetectBrowserKind(BrowserHint());
  // Only the two Netscape 4 kinds get this dialog here; other browsers are handled later in
  // ChooseSettingsProfile.
  if (!IsNetscape4(kind) || (options_.noSpawn != 0 && options_.browserGiven == 0)) return true;
  int newLayout = kind == BrowserKind::Communicator45 ? 1 : 0;
  std::vector<GString> names;
  GString current;
  ReadNetscapeProfiles(names, current, newLayout);
  // With no profile, or just one, there is nothing to choose and the start goes on.
  if (names.size() <= 1) return true;
  bool okOnly = options_.noSpawn != 0 && options_.browserGiven != 0;
  if (host_.ChooseNetscapeProfile(names, current, newLayout, okOnly)) return true;
  GiveUp(true);
  return false;
}

bool BrowserSupervisor::CreateSettings() {
  if (browserSettings_ != nullptr) return true;
  browserSettings_ = CreateBrowserSettings(BrowserHint());
  if (browserSettings_ != nullptr) return ChooseSettingsProfile();
  host_.ShowMessage(kMsgNoBrowserInstalled, 0, MB_ICONSTOP, 0);
  // This sets kNoBrowser directly rather than calling GiveUp, so the status is not refreshed; the
  // program is closed anyway.
  browserProcess_ = kNoBrowser;
  host_.PostClose();
  return false;
}

bool BrowserSupervisor::ChooseSettingsProfile() {
  if (options_.noSpawn != 0 && options_.browserGiven == 0) return true;
  std::vector<GString> names;
  size_t chosen = 0;
  // A false return means the browser offers no profile choice, and the start continues with
  // whatever profile it has.
  if (!browserSettings_->GetProfileChoice(names, chosen)) return true;
  bool okOnly = options_.noSpawn != 0 && options_.browserGiven != 0;
  // Both the dialog and SelectProfile must succeed. Leaving the dialog or a failed selection ends
  // the program.
  if (host_.ChooseBrowserProfile(names, chosen, okOnly) && browserSettings_->SelectProfile(chosen)) return true;
  GiveUp(true);
  return false;
}

bool BrowserSupervisor::RedirectBrowser(Velgrade& engine, GString& host, int& port, GString& url) {
  // The order matters. SaveSettings fills savedSettings_, the next two calls read from it, and
  // PointBrowserAtProxy rewrites the browser last. With no own address, nothing is saved or
  // changed.
  return !engine.GetOwnAddress().IsEmpty() && browserSettings_->SaveSettings(savedSettings_) &&
         browserSettings_->GetSavedProxy(savedSettings_, host, port, url) &&
         browserSettings_->GetSavedFormWarning(savedSettings_, warnInsecureForms_) &&
         browserSettings_->PointBrowserAtProxy(kLocalProxyAddress, engine.GetListenPort(),
                                               engine.GetAllowAutoProxy(), savedSettings_);
}

void BrowserSupervisor::WriteBackup() {
  // A return of 0 means the file was written. backupWritten_ later allows the file to be rewritten
  // in ConfirmFormSubmission and deleted in EndOfProgram.
  if (WriteBackupFile(savedSettings_, browserSettings_->GetBrowserKind()) == 0) {
    backupWritten_ = true;
    return;
  }
  // The start goes on. backupWritten_ stays false, so EndOfProgram will not delete any backup
  // file.
  host_.ShowMessage(kMsgBrowserBackupFailed, 0, MB_ICONSTOP, 0);
}

void BrowserSupervisor::ChooseUpstreamProxy(Velgrade& engine, const GString& host, int port, const GString& url) {
  // A previous manual proxy host takes priority. Otherwise the proxy is fetched from the saved
  // configuration URL, but only when the engine allows both auto-proxy and fetching and the saved
  // mode is 2. In every other case the engine connects directly.
  if (!host.IsEmpty()) {
    engine.SetChainProxy(host.Text(), port);
  } else if (engine.GetAllowAutoProxy() != 0 && engine.GetFetchChainProxy() != 0 &&
             browserSettings_->GetSavedProxyMode(savedSettings_) == kAutoConfigurationMode) {
    engine.FetchChainProxyFrom(url.Text());
  } else {
    engine.SetChainProxy(nullptr, 0);
  }
}

void BrowserSupervisor::Launch(const GString& url) {
  // noSpawn is passed on to the settings object. A return of kNotStarted is the one sign of
  // failure.
  BrowserProcess process = browserSettings_->LaunchBrowser(url.Text(), options_.noSpawn);
  if (process != kNotStarted) {
    browserProcess_ = process;
    if (url.IsEmpty()) host_.RefreshStatus();
    return;
  }
  // With noSpawn set, a failure is not shown to the user.
  if (options_.noSpawn == 0) {
    UINT message = options_.browserGiven != 0 ? kMsgNamedBrowserFailed : kMsgBrowserStartFailed;
    host_.ShowMessage(message, 0, MB_ICONSTOP, 0);
  }
  GiveUp(false);
}

void BrowserSupervisor::GiveUp(bool endProgram) {
  // After this, IsBrowserRunning is false and StartBrowser will not try again.
  browserProcess_ = kNoBrowser;
  host_.RefreshStatus();
  if (endProgram) host_.PostClose();
}

void BrowserSupervisor::WatchBrowser() {
  // This returns while one of the host's boxes is open, including those opened during
  // StartBrowser.
  if (host_.IsBusy() || !IsBrowserRunning()) return;
  // The started process may be only a launcher that exits while the real browser keeps running;
  // the settings object reports that case.
  bool behindLauncher = browserSettings_ != nullptr && browserSettings_->IsBrowserStillRunning();
  if (behindLauncher || !HasProcessExited(browserProcess_)) return;
  CloseHandle(browserProcess_);
  browserProcess_ = kNoBrowser;
  if (browserSettings_ != nullptr) {
    // When RestoreAfterBrowserExit is false, nothing is restored here, and once the object is
    // reset EndOfProgram has no object to restore with.
    if (browserSettings_->RestoreAfterBrowserExit()) RestoreBrowserSettings(0);
    browserSettings_.reset();
  }
  host_.PostClose();
}

bool BrowserSupervisor::RestoreBrowserSettings(int keepRecord) {
  // Nothing to restore counts as success. After a restore with keepRecord 0 the record is empty,
  // so a second call does nothing.
  if (browserSettings_ == nullptr || savedSettings_.GetLength() == 0) return true;
  bool restored = browserSettings_->RestoreSettings(savedSettings_);
  // Once set, restoreFailed_ stays true, and it keeps the backup file in EndOfProgram.
  if (!restored) restoreFailed_ = true;
  if (keepRecord == 0) savedSettings_.SetLength(0);
  return restored;
}

bool BrowserSupervisor::HasProcessExited(BrowserProcess process) {
  DWORD code = 0;
  // If the exit code cannot be read, the process is treated as still running.
  return GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
}

bool BrowserSupervisor::IsBrowserRunning() const {
  return browserProcess_ != kNotStarted && browserProcess_ != kNoBrowser;
}

bool BrowserSupervisor::ConfirmFormSubmission(int isSigned) {
  if (warnInsecureForms_ == 0 && confirmSignedForms_ == 0) return true;
  if (isSigned != 0) {
    // Only the value 1 asks. If the box is unticked, 0 is stored and the question is never asked
    // again; Cancel leaves the value as it was.
    if (confirmSignedForms_ != 1) return true;
    int showAgain = 1;
    bool go = host_.ConfirmSignedForm(showAgain);
    if (go) confirmSignedForms_ = showAgain;
    return go;
  }
  if (warnInsecureForms_ != 1) return true;
  int showAgain = 1;
  // A refusal blocks the form and keeps the warning as it was.
  if (!host_.ConfirmUnprotectedForm(showAgain)) return false;
  warnInsecureForms_ = showAgain;
  // Once the warning is off, the saved record is changed to match, so the restore keeps the
  // browser's own warning off. The backup is rewritten only if this run wrote one, keeping it
  // equal to the record.
  if (warnInsecureForms_ == 0 && browserSettings_ != nullptr &&
      browserSettings_->SetSavedFormWarning(savedSettings_, 0) && backupWritten_) {
    WriteBackup();
  }
  return true;
}

bool BrowserSupervisor::ConfirmSubmitCallback(void* supervisor, int signedForm) {
  // With no supervisor as context, every form is allowed.
  return supervisor == nullptr || static_cast<BrowserSupervisor*>(supervisor)->ConfirmFormSubmission(signedForm);
}

void BrowserSupervisor::EndOfProgram() {
  // ended_ makes the destructor's call do nothing after an explicit EndOfProgram.
  if (ended_) return;
  ended_ = true;
  if (browserSettings_ != nullptr) {
    RestoreBrowserSettings(0);
    browserSettings_.reset();
  }
  // Only the handle is closed; the browser itself is left running.
  if (IsBrowserRunning()) CloseHandle(browserProcess_);
  if (backupWritten_ && !restoreFailed_) DeleteBackupFile();
}

}  // namespace browser
