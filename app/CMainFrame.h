#pragma once

#include <memory>

#include "app/CNSFlexFrameWnd.h"
#include "framework/Menu.h"
#include "framework/TrayIcon.h"

namespace app {

class CVelgradeView;

// The main window: the menu bar of menu 128, the main view as its client
// and the notification-area icon with the menu 137.
//
// Its place on the screen is kept in corvask.ini ("WindowLeft" and
// "WindowTop" of section "Velgrade", relative to the work area); a place
// outside the work area (a screen no longer there) gives the default place,
// centred. It cannot be maximised, can hide itself when minimised, and
// refuses to close while the browser the view started still runs.
class CMainFrame : public CNSFlexFrameWnd {
 public:
  static constexpr UINT kTrayMenu = 137;
  static constexpr int kDefaultWidth = 408;
  static constexpr int kDefaultHeight = 172;

  CMainFrame();
  ~CMainFrame() override;

  // Takes `view` over (also on failure), loads the menu, makes the view
  // the client, shows the tray icon at rest and posts the view its start-up
  // message. False when a resource is missing.
  bool Create(CVelgradeView* view);
  // Sizes ("WindowWidth" and "WindowHeight", never less than the view
  // needs) and places the window from corvask.ini and shows it (with
  // -nospawn it stays hidden).
  void ShowAtStart();
  framework::TrayIcon& GetTrayIcon() { return tray_; }
  CVelgradeView* GetVelgradeView() const;

  // The tray menu (its popup at position 0) as it is about to be shown,
  // prepared by OnInitMenuPopup, the first item the default one. Null when
  // the resource is missing.
  std::unique_ptr<framework::Menu> PrepareTrayMenu();

  // Shows animation frame `iconFrame` of the application as the window's
  // and the tray's icon; the tray's tip is "Velgrade Active" while turning.
  void UpdateIcon(bool turning);

  bool IsHideWhenMinimized() const { return hideWhenMinimized_; }
  bool IsCloseWarned() const { return closeWarned_; }
  // The place where a window of this size goes by default: centred in the
  // work area.
  static QPoint DefaultPosition(const QSize& size);
  // The saved place (relative to the work area) on the screen, or the
  // default place when it is not set or lies outside the work area.
  static QPoint ChoosePosition(bool saved, const QPoint& relative, const QSize& size);

 protected:
  bool OnCommand(UINT id) override;
  bool OnClose() override;
  // Removes items greyed in the resource, Recover in the financial edition,
  // the profile commands in single-login mode and Open and Hide when
  // minimized with -nospawn (with the separators left over), and enables
  // every command as the view allows.
  void OnInitMenuPopup(framework::Menu& popup) override;
  void OnSize(int type, int cx, int cy) override;
  void changeEvent(QEvent* event) override;

 private:
  void OnTrayNotification(UINT id, UINT mouseMessage);
  void ToggleHideWhenMinimized();
  void SavePlacement();

  framework::TrayIcon tray_;
  bool hideWhenMinimized_ = false;
  bool closeWarned_ = false;
  std::unique_ptr<framework::Menu> trayMenu_;
};

}  // namespace app
