#pragma once

#include <memory>

class QLabel;

#include "app/CNSFlexFormView.h"
#include "app/DesktopBrowserHost.h"
#include "browser/BrowserSupervisor.h"
#include "common/GString.h"
#include "engine/Velgrade.h"
#include "framework/SocketWatch.h"

namespace app {

// The main view (form 102): owns the engine and drives it from timer 1
// every 50 ms, and at once whenever a socket the engine waits on becomes
// ready. While the busy counter is raised (a message box or dialog is open,
// or the engine is being called) the timer does no engine work.
//
// Each tick polls the engine, rebuilds the log-in sentence when the log-in
// state changed (texts 105, 121, 130 with 144, 146, 2157) and turns the
// icon while secure connections outnumber plain ones, keeping it turning
// one more second and resting it on frame 0. Three wrong passwords stop the
// engine: the view then asks the frame to close and slows its timer to
// kStoppedPeriodMs.
//
// The view owns the browser supervision: the browser is started when the
// user has logged in (at every tick in single-login mode, after a completed
// enrollment, at start-up with -nospawn), watched at each tick before the
// engine is polled, and its settings are put back when the view is
// destroyed, after the engine.
class CVelgradeView : public CNSFlexFormView {
 public:
  // The start-up message the frame posts once the view exists.
  static constexpr UINT kStartupMessage = framework::WM_USER + 0x400;
  // A menu command posted to the frame (the command id in wParam).
  static constexpr UINT kCommandMessage = kStartupMessage + 1;
  static constexpr UINT kPollTimer = 1;
  static constexpr UINT kPollPeriodMs = 50;
  static constexpr UINT kStoppedPeriodMs = 2000;
  // The shown log-in state that makes the next tick rebuild the sentence.
  static constexpr int kRebuildStatus = -9876;
  static constexpr UINT kStatusControl = 1002;
  static constexpr UINT kIconControl = 1060;

  // configFolder ends with '/'; chainProxyUrl may be empty.
  CVelgradeView(const GString& configFolder, const GString& chainProxyUrl, bool debug);
  ~CVelgradeView() override;

  int& BusyCounter() { return busy_; }
  engine::Velgrade* GetEngine() const { return engine_.get(); }
  // True while an enrollment runs or the busy counter is raised.
  bool IsBusy() const { return enrollmentRunning_ || busy_ != 0; }
  int GetStopFlag() const { return stop_; }
  const GString& GetStatusText() const { return statusText_; }
  const GString& GetInitialUrl() const { return initialUrl_; }
  // The number of ticks the icon turned since secure traffic stopped; 0
  // when the icon rests.
  int GetSpinCounter() const { return spin_; }

  // The browser supervision; null before the start-up message.
  browser::BrowserSupervisor* GetSupervisor() const { return supervisor_.get(); }
  // True while the browser this view started runs.
  bool IsBrowserRunning() const;
  // Starts the browser on the initial URL (once per run).
  void StartBrowser();
  // Makes text the status at once.
  void ShowStatusNow(const GString& text);
  // Has the next tick work the status out afresh.
  void RefreshStatus() { shownLoginState_ = kRebuildStatus; }
  // Asks the main frame to close.
  void PostFrameClose();

  // Makes the window holding label taller, so that the label (stretched
  // with the view) shows its whole text at its width.
  static void GrowToShow(QLabel* label);

  // Whether the view handles command id, and whether it is enabled now.
  bool IsKnownCommand(UINT id) const;
  bool IsCommandEnabled(UINT id) const;

  bool OnCommand(UINT id) override;
  framework::LRESULT OnMessage(UINT message, framework::WPARAM wParam, framework::LPARAM lParam) override;
  void OnTimer(UINT id) override;
  // Stops the timer and deletes the engine.
  void Close();

  // Engine callbacks, the view as context.
  static void OnEngineMessage(const char* text, void* context, int kind);
  static void OnEngineLog(const char* line, void* context);
  static bool OnLoginPrompt(GString& profile, GString& password, void* context);
  static void OnRequest(const char* requestLine, const char* header, const BinData& body, void* context);
  static bool OnChoosePassword(const char* prompt, GString& password, void* context);
  static void OnServerError(const GString& text, void* context);
  // The enrollment's completion: message 112, the profile remembered and
  // the browser started on success, the Registration Error dialog with the
  // two failure texts otherwise.
  static void OnEnrollmentDone(int success, const char* text1, const char* text2, void* context);
  static bool OnConfirmSubmit(void* context, int signedForm);

  // The last profile used: the first non-empty of "LastProfile" and
  // "LastProfile1" to "LastProfile4" in section "Corvask Settings".
  static GString FindLastProfile(const char* configFile);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  engine::EngineCallbacks MakeCallbacks() const;
  void OnStartup();
  bool CreateEngine();
  bool RunRequestedEnrollment();
  void OfferFirstRun();
  void CreateSupervisor();
  void UpdateStatus();
  void SetStatus(const GString& text);
  void TurnIcon();
  void ShowIconFrame(int frame, bool turning);
  void WatchEngineSockets();
  // The arrow with the busy sign over the window while the view is busy.
  void ShowBusyCursor();
  void LogIn();
  void LogOut();
  void ChangePassword();
  // The settings dialog; OK writes the keys port and timeout and changes
  // the engine's inactivity time-out at once.
  void ChangeSettings();
  // The create (newProfile 1) or recover command: dialog 163, or 164 when
  // the command line gave both codes, then the enrollment.
  void Enroll(int newProfile, const GString& referenceNumber, const GString& authorizationCode);
  // The financial edition's create or recover command: dialog 141, then the
  // card holder's registration (status 119 while it runs, message 118 when
  // it cannot be sent).
  void EnrollCardHolder(int newProfile);
  // True when no profile is at path, or the user agreed to replace it and
  // it was deleted; otherwise the dialog is to be shown again.
  static bool MayReplaceProfile(const GString& path, const GString& name, const GString& location);
  void ShowAbout();
  // The diagnostic dialog, its log beside the program.
  void ShowDiagnostics();

  GString configFolder_;
  GString chainProxyUrl_;
  bool debug_;
  GString statusText_;
  GString initialUrl_;
  int busy_ = 0;
  int stop_ = 0;
  int shownLoginState_ = 0;
  bool enrollmentRunning_ = false;
  bool everLoggedIn_ = false;
  int spin_ = 0;
  DesktopBrowserHost browserHost_{*this};
  // Deleted after the engine (see the destructor).
  std::unique_ptr<browser::BrowserSupervisor> supervisor_;
  std::unique_ptr<engine::Velgrade> engine_;
  framework::SocketWatch watch_;
};

}  // namespace app
