#pragma once

#include <QIcon>
#include <QSystemTrayIcon>
#include <functional>

#include "common/GString.h"
#include "platform/Win32Types.h"

namespace framework {

// Mouse messages a notification-area icon reports.
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONUP = 0x0205;

// The program's icon in the notification area, with its tip.
//
// SetIcon adds the icon the first time, changes it afterwards and removes it
// when given a null icon. Clicks reach the notification function as the
// icon's id and a mouse message (right-button release for the context click,
// left double click, left release); showing a menu is the function's task.
class TrayIcon {
 public:
  static constexpr int kMaxTip = 63;
  using Notification = std::function<void(UINT id, UINT mouseMessage)>;

  explicit TrayIcon(UINT id);
  ~TrayIcon();

  // The tip is cut to kMaxTip characters. False when the icon is null and
  // none was shown.
  bool SetIcon(const QIcon& icon, const char* tip);
  // The same with icon resource `iconId`.
  bool SetIcon(UINT iconId, const char* tip);

  void SetNotification(const Notification& notification) { notification_ = notification; }
  // Delivers a click as the notification area would.
  void Notify(UINT mouseMessage);

  bool IsShown() const { return shown_; }
  const GString& GetTip() const { return tip_; }
  UINT GetId() const { return id_; }

 private:
  UINT id_;
  QSystemTrayIcon icon_;
  GString tip_;
  bool shown_ = false;
  Notification notification_;
};

}  // namespace framework
