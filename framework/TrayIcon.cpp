/*
 * Wraps a QSystemTrayIcon. Its activation reasons become the platform's mouse messages, which go
 * with the icon's id to the notification function, if one is set.
 */
#include "framework/TrayIcon.h"

#include "framework/ImagePainter.h"

namespace framework {

TrayIcon::TrayIcon(UINT id) : id_(id) {
  QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
      case QSystemTrayIcon::Context:
        Notify(WM_RBUTTONUP);
        break;
      case QSystemTrayIcon::DoubleClick:
        Notify(WM_LBUTTONDBLCLK);
        break;
      case QSystemTrayIcon::Trigger:
        Notify(WM_LBUTTONUP);
        break;
      // Other reasons, such as a middle click, send nothing.
      default:
        break;
    }
  });
}

TrayIcon::~TrayIcon() { icon_.hide(); }

bool TrayIcon::SetIcon(const QIcon& icon, const char* tip) {
  // The tip is stored, cut with Left(kMaxTip), even when a null icon hides the tray icon.
  tip_ = GString(tip != nullptr ? tip : "").Left(kMaxTip);
  if (icon.isNull()) {
    const bool wasShown = shown_;
    icon_.hide();
    shown_ = false;
    // Hiding an icon that is already hidden returns false.
    return wasShown;
  }
  icon_.setIcon(icon);
  icon_.setToolTip(QString::fromUtf8(tip_.Text()));
  icon_.show();
  shown_ = true;
  return true;
}

bool TrayIcon::SetIcon(UINT iconId, const char* tip) { return SetIcon(ImagePainter::LoadIcon(iconId), tip); }

void TrayIcon::Notify(UINT mouseMessage) {
  if (notification_) notification_(id_, mouseMessage);
}

}  // namespace framework
