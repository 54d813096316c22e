#pragma once

#include <memory>

#include "app/CNSFlexFormView.h"
#include "common/GString.h"
#include "engine/Velgrade.h"
#include "framework/SocketWatch.h"

// The main view (form 102): owns the engine and drives it from timer 1
// every 50 ms, and at once whenever a socket the engine waits on becomes
// ready. While the busy counter is raised (a message box or dialog is open,
// or the engine is being called) the timer does no engine work.
class CVelgradeView : public CNSFlexFormView {
 public:
  // The start-up message the frame posts once the view exists.
  static constexpr UINT kStartupMessage = WM_USER + 0x400;
  static constexpr UINT kPollTimer = 1;
  static constexpr UINT kPollPeriodMs = 50;

  // configFolder ends with '/'; chainProxyUrl may be empty.
  CVelgradeView(const GString& configFolder, const GString& chainProxyUrl, bool debug);
  ~CVelgradeView() override;

  int& BusyCounter() { return busy_; }
  Velgrade* GetEngine() const { return engine_.get(); }
  bool OnCommand(UINT id) override;
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT id) override;
  // Stops the timer and deletes the engine.
  void Close();

 private:
  static EngineCallbacks MakeCallbacks(bool debug);
  void StartEngine();
  void ShowStatus();
  void TurnIcon();
  void WatchEngineSockets();

  GString configFolder_;
  GString chainProxyUrl_;
  bool debug_;
  int busy_ = 0;
  int stop_ = 0;
  int shownLoginState_ = -1;
  int iconFrame_ = 0;
  int spin_ = 0;
  std::unique_ptr<Velgrade> engine_;
  SocketWatch watch_;
};
