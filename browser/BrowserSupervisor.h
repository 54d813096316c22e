#pragma once

#include <memory>

#include "browser/BrowserSettings.h"
#include "browser/BrowserSupervisorHost.h"
#include "common/BinData.h"
#include "common/GString.h"

namespace engine {
class Velgrade;
}

namespace browser {

// How the program was asked to treat the browser (the options -nospawn and
// -browser=).
struct BrowserStartOptions {
  // 1: the browser is redirected but never started.
  int noSpawn = 0;
  // 1 when a browser was named; browser then holds the name in double quotes.
  int browserGiven = 0;
  GString browser;
};

// The browser for the whole run of the program: after the user has logged in
// StartBrowser saves and rewrites the browser's proxy settings, writes the
// backup file, hands the browser's previous proxy to the engine as its
// upstream proxy and starts the browser on the initial page. WatchBrowser,
// called at every tick, sees the browser end; the settings are then put back
// and the program asked to end. Whatever happens, the settings are put back
// exactly once: when the browser ends or, failing that, in EndOfProgram.
//
// The front end owns the supervisor and its host; the host must outlive it.
class BrowserSupervisor {
 public:
  // browserProcess before the first start attempt, and after a failed one or
  // the browser's end.
  static constexpr BrowserProcess kNotStarted = 0;
  static constexpr BrowserProcess kNoBrowser = -1;

  BrowserSupervisor(BrowserSupervisorHost& host, const BrowserStartOptions& options);
  BrowserSupervisor(const BrowserSupervisor&) = delete;
  BrowserSupervisor& operator=(const BrowserSupervisor&) = delete;
  // Runs EndOfProgram unless it ran already.
  ~BrowserSupervisor();

  // The page the browser opens first; empty: the browser's own first page.
  void SetInitialUrl(const GString& url) { initialUrl_ = url; }

  // The start sequence; does nothing once a start was attempted. Failures
  // are shown through the host: no supported browser (141) and the user
  // leaving the profile choice end the program; a failed redirect (142 with
  // 148) leaves the browser unstarted and the program running; a backup file
  // that cannot be written (2126) does not stop the start; a browser that
  // cannot be started gives 2146 when it was named, else 136. A settings
  // object that knows better why it could not redirect the browser
  // (GetFailureMessage) gives its own message in place of 142.
  void StartBrowser(engine::Velgrade& engine);

  // The check at each tick, before the engine is polled; nothing while the
  // host is busy. The browser has ended when the started process has ended
  // and the settings object sees no browser running behind it
  // (IsBrowserStillRunning). Then it restores the settings,
  // forgets the settings object and asks the host to close.
  void WatchBrowser();

  // Puts savedSettings back when there is a settings object and a record;
  // true otherwise. Unless keepRecord is nonzero the record is emptied.
  bool RestoreBrowserSettings(int keepRecord);

  // True when the exit code of process can be read and is not STILL_ACTIVE.
  static bool HasProcessExited(BrowserProcess process);

  // Whether a form may be sent: asks about a signed form while
  // confirmSignedForms is 1, about a form going out unprotected while
  // warnInsecureForms is 1; each question can be turned off by its box.
  // Turning the unprotected-form warning off also keeps the browser's own
  // warning off after the restore.
  bool ConfirmFormSubmission(int isSigned);
  // ConfirmFormSubmission as the engine's ConfirmSubmitCallback, with the
  // supervisor as context.
  static bool ConfirmSubmitCallback(void* supervisor, int signedForm);

  // The end of the program, after the engine is gone: restores the settings
  // when not yet done, lets a running browser go on without us and removes
  // the backup file this run wrote. A backup file is kept when restoring
  // failed, and one this run did not write (a start-up recovery that failed
  // left it) is left alone: either is the one copy of the user's settings
  // left for the next start or velgrestore.
  void EndOfProgram();

  // True while the browser this program started is running.
  bool IsBrowserRunning() const;
  BrowserProcess GetBrowserProcess() const { return browserProcess_; }
  bool HasBrowserSettings() const { return browserSettings_ != nullptr; }
  const BinData& GetSavedSettings() const { return savedSettings_; }
  int GetWarnInsecureForms() const { return warnInsecureForms_; }
  int GetConfirmSignedForms() const { return confirmSignedForms_; }

 private:
  // Steps of StartBrowser; false ends the sequence.
  bool ChooseProfile();
  bool CreateSettings();
  bool ChooseSettingsProfile();
  bool RedirectBrowser(engine::Velgrade& engine, GString& host, int& port, GString& url);
  void WriteBackup();
  void ChooseUpstreamProxy(engine::Velgrade& engine, const GString& host, int port, const GString& url);
  void Launch(const GString& url);
  void GiveUp(bool endProgram);
  const char* BrowserHint() const;

  BrowserSupervisorHost& host_;
  const BrowserStartOptions options_;
  BrowserProcess browserProcess_ = kNotStarted;
  // Owned; from the first start attempt to the browser's end or EndOfProgram.
  std::unique_ptr<BrowserSettings> browserSettings_;
  BinData savedSettings_;
  int warnInsecureForms_ = 1;
  int confirmSignedForms_ = 1;
  GString initialUrl_;
  bool backupWritten_ = false;
  bool restoreFailed_ = false;
  bool ended_ = false;
};

}  // namespace browser
