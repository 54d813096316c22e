#pragma once

#include "app/CNSFlexFrameWnd.h"
#include "framework/TrayIcon.h"

class CVelgradeView;

// The main window: the menu bar of menu 128, the main view as its client
// and the notification-area icon with the menu 137.
class CMainFrame : public CNSFlexFrameWnd {
 public:
  static constexpr UINT kTrayMenu = 137;

  CMainFrame();

  // Takes `view` over (also on failure), loads the menu, makes the view
  // the client, shows the tray icon and posts the view its start-up
  // message. False when a resource is missing.
  bool Create(CVelgradeView* view);
  TrayIcon& GetTrayIcon() { return tray_; }

 protected:
  bool OnCommand(UINT id) override;
  bool OnClose() override;

 private:
  void OnTrayNotification(UINT id, UINT mouseMessage);

  TrayIcon tray_;
};
