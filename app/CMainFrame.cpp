/*
 * Main frame that sizes and places itself from corvask.ini, and keeps a tray icon whose
 * right-click menu is rebuilt from resource 137 each time. Create must run first: it installs the
 * view that ShowAtStart sizes the frame around. The same OnInitMenuPopup trims menus by
 * application mode and enables them by the view's state. Maximising is undone in both changeEvent
 * and OnSize, and minimising can hide the window when hideWhenMinimized_ is set. OnClose refuses
 * while the view's browser runs; otherwise it saves the place, closes the view, clears the tray
 * icon and queues the application's quit.
 */
#include "app/CMainFrame.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <climits>

#include "app/CVelgradeApp.h"
#include "app/CVelgradeView.h"
#include "common/MessageIds.h"
#include "engine/Velgrade.h"
#include "framework/Application.h"
#include "framework/Dialog.h"
#include "framework/ImagePainter.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"

using common::kMsgBrowserStillRunning;
using common::kMsgRestartAfterWrongPasswords;
using common::kMsgTipActive;
using common::kMsgTipAtRest;
using common::kMsgWrongPassword;
using engine::Velgrade;
using framework::Application;
using framework::ImagePainter;
using framework::kMenuItemMissing;
using framework::kSizeMaximized;
using framework::Menu;
using framework::MF_BYPOSITION;
using framework::MF_CHECKED;
using framework::MF_ENABLED;
using framework::MF_GRAYED;
using framework::MF_UNCHECKED;
using framework::WM_LBUTTONDBLCLK;
using framework::WM_RBUTTONUP;
using platform::GetPrivateProfileIntA;
using platform::MB_ICONSTOP;
using platform::MB_OK;
using platform::WritePrivateProfileStringA;

namespace app {

namespace {

constexpr char kSection[] = "Velgrade";
constexpr UINT kAppIcon = 128;
constexpr UINT kMainMenu = 128;
constexpr UINT kOpen = 32799;
constexpr UINT kHideWhenMinimized = 32800;
constexpr UINT kChangePassword = 32776;
constexpr UINT kAddUser = 32804;
constexpr UINT kRecoverUser = 32801;
constexpr UINT kExit = 57665;
constexpr UINT kHelpTopics = 57667;
// Default for the position reads, so a missing key comes back as INT_MIN and marks the place as
// not saved.
constexpr int kUnset = INT_MIN;

QRect WorkArea() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, a 1024x768 area at the origin is assumed.
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

GString ConfigFile() {
  CVelgradeApp* app = CVelgradeApp::Get();
  // An empty result makes callers skip every read and write of the file.
  return app != nullptr ? app->GetConfigFile() : GString();
}

bool IsNoSpawn() { return CVelgradeApp::Get() != nullptr && CVelgradeApp::Get()->IsNoSpawn(); }

GString LoadText(UINT id) { return Velgrade::LoadMessage(id); }

// Removes the item with command `id` and, when `withSeparatorBefore`, the
// separator just before it.
void RemoveCommand(Menu& popup, UINT id, bool withSeparatorBefore = false) {
  // Only the first item with the id is removed; a missing id does nothing, so repeated calls are
  // harmless.
  for (int position = 0; position < popup.GetItemCount(); ++position) {
    if (popup.GetItemId(position) != id) continue;
    popup.RemoveMenu(static_cast<UINT>(position), MF_BYPOSITION);
    // An id of 0 marks the separator in front of the removed item.
    if (withSeparatorBefore && position > 0 && popup.GetItemId(position - 1) == 0)
      popup.RemoveMenu(static_cast<UINT>(position - 1), MF_BYPOSITION);
    return;
  }
}

// Removes separators left at either end or doubled by the removals.
void TidySeparators(Menu& popup) {
  // Walks backwards and re-reads the count on each pass, because removals shift later positions.
  // [sep, Open, sep, sep, Exit] loses the separator at index 3 and the one at index 0.
  for (int position = popup.GetItemCount() - 1; position >= 0; --position) {
    if (popup.GetItemId(position) != 0) continue;
    const bool edge = position == 0 || position == popup.GetItemCount() - 1;
    if (edge || popup.GetItemId(position - 1) == 0) popup.RemoveMenu(static_cast<UINT>(position), MF_BYPOSITION);
  }
}

}  // namespace

CMainFrame::CMainFrame() : tray_(kTrayMenu) {
  // Tray clicks arrive through this callback as an icon id and a mouse message.
  tray_.SetNotification([this](UINT id, UINT mouseMessage) { OnTrayNotification(id, mouseMessage); });
  // The maximise button is removed here; changeEvent and OnSize also restore any maximised state.
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint | Qt::WindowTitleHint) &
                 ~Qt::WindowMaximizeButtonHint);
  const GString file = ConfigFile();
  // Without a config file the flag stays false.
  if (!file.IsEmpty())
    hideWhenMinimized_ = GetPrivateProfileIntA(kSection, "HideWhenMinimized", 0, file.Text()) != 0;
}

CMainFrame::~CMainFrame() { tray_.SetIcon(QIcon(), ""); }

bool CMainFrame::Create(CVelgradeView* view) {
  // Parenting comes first, so the frame deletes the view even if LoadFrame or view->Create fails.
  view->setParent(this);  // owned from here on, also on failure
  if (!LoadFrame(kMainMenu) || !view->Create(this)) return false;
  SetView(view);
  setWindowTitle(QString::fromUtf8(Application::Get().GetName().Text()));
  setWindowIcon(ImagePainter::LoadIcon(kAppIcon));
  view->OnInitialUpdate();
  UpdateIcon(false);
  // Posted, not sent, so the view handles start-up after Create returns and the event loop runs.
  view->Messages().PostMessage(CVelgradeView::kStartupMessage);
  return true;
}

CVelgradeView* CMainFrame::GetVelgradeView() const { return dynamic_cast<CVelgradeView*>(GetView()); }

void CMainFrame::ShowAtStart() {
  const GString file = ConfigFile();
  QSize size(kDefaultWidth, kDefaultHeight);
  int left = kUnset;
  int top = kUnset;
  if (!file.IsEmpty()) {
    size.setWidth(static_cast<int>(GetPrivateProfileIntA(kSection, "WindowWidth", kDefaultWidth, file.Text())));
    size.setHeight(
        static_cast<int>(GetPrivateProfileIntA(kSection, "WindowHeight", kDefaultHeight, file.Text())));
    left = static_cast<int>(GetPrivateProfileIntA(kSection, "WindowLeft", kUnset, file.Text()));
    top = static_cast<int>(GetPrivateProfileIntA(kSection, "WindowTop", kUnset, file.Text()));
  }
  ResizeToFitView();
  // Takes the larger value per dimension: a saved 300x200 with a view needing 408x172 gives
  // 408x200.
  size = size.expandedTo(this->size());
  // A fixed size stops the user from resizing.
  setFixedSize(size);
  // Both coordinates must be saved; one missing key falls back to the centred place.
  move(ChoosePosition(left != kUnset && top != kUnset, QPoint(left, top), size));
  // With -nospawn the frame exists for the tray and shutdown, but is not shown.
  if (!IsNoSpawn()) show();
}

QPoint CMainFrame::DefaultPosition(const QSize& size) {
  const QRect area = WorkArea();
  // For a 1024x768 area at the origin and the 408x172 default, this gives (308, 298).
  return QPoint(area.left() + (area.width() - size.width()) / 2,
                area.top() + (area.height() - size.height()) / 2);
}

QPoint CMainFrame::ChoosePosition(bool saved, const QPoint& relative, const QSize& size) {
  if (!saved) return DefaultPosition(size);
  const QRect area = WorkArea();
  const QPoint place = area.topLeft() + relative;
  // Only the top-left corner is tested, so a window may still extend past the work area's right or
  // bottom edge.
  return area.contains(place) ? place : DefaultPosition(size);
}

std::unique_ptr<Menu> CMainFrame::PrepareTrayMenu() {
  std::unique_ptr<Menu> menu = Menu::Load(kTrayMenu);
  Menu* popup = menu != nullptr ? menu->GetSubMenu(0) : nullptr;
  if (popup == nullptr) return nullptr;
  OnInitMenuPopup(*popup);
  // The first item, Open unless removed by -nospawn, becomes the default item.
  popup->SetDefaultItem(0);
  return menu;
}

void CMainFrame::UpdateIcon(bool turning) {
  CVelgradeApp* app = CVelgradeApp::Get();
  const QIcon icon =
      app != nullptr ? app->GetIcon(app->GetIconFrame()) : ImagePainter::LoadIcon(CVelgradeApp::kFirstIcon);
  // Comparing cache keys avoids resetting the same icon on every animation step.
  if (icon.cacheKey() != windowIcon().cacheKey()) setWindowIcon(icon);
  tray_.SetIcon(icon, LoadText(turning ? kMsgTipActive : kMsgTipAtRest).Text());
}

bool CMainFrame::OnCommand(UINT id) {
  switch (id) {
    case kOpen:
      // Restores from minimised or hidden state, then brings the window forward.
      showNormal();
      raise();
      activateWindow();
      return true;
    case kHideWhenMinimized:
      ToggleHideWhenMinimized();
      return true;
    case kExit:
      close();
      return true;
    case kHelpTopics:
      Application::Get().ShowHelp(0);
      return true;
    default:
      return false;
  }
}

void CMainFrame::OnInitMenuPopup(Menu& popup) {
  CVelgradeApp* app = CVelgradeApp::Get();
  // The financial edition only loses Recover. Without the config beside the program, Recover, Add
  // user and Change password go too, Change password with its leading separator. A command already
  // removed is skipped.
  if (app != nullptr && app->IsFinancial()) RemoveCommand(popup, kRecoverUser);
  if (app != nullptr && !app->IsConfigBesideProgram()) {
    RemoveCommand(popup, kRecoverUser);
    RemoveCommand(popup, kAddUser);
    RemoveCommand(popup, kChangePassword, true);
  }
  if (IsNoSpawn()) {
    RemoveCommand(popup, kHideWhenMinimized);
    RemoveCommand(popup, kOpen);
  }
  CVelgradeView* view = GetVelgradeView();
  // Walks backwards so removals do not skip items. Commands the view knows are enabled or greyed
  // by the view. Unknown items greyed in the resource are removed; unknown enabled items stay as
  // they are.
  for (int position = popup.GetItemCount() - 1; position >= 0; --position) {
    const UINT id = popup.GetItemId(position);
    if (id == 0 || id == kMenuItemMissing) continue;
    const bool known = view != nullptr && view->IsKnownCommand(id);
    if (known) {
      popup.EnableMenuItem(id, view->IsCommandEnabled(id) ? MF_ENABLED : MF_GRAYED);
    } else if ((popup.GetMenuState(static_cast<UINT>(position), MF_BYPOSITION) & MF_GRAYED) != 0) {
      popup.RemoveMenu(static_cast<UINT>(position), MF_BYPOSITION);
    }
  }
  // Tidies after all removals, which can leave separators doubled or at either end.
  TidySeparators(popup);
  popup.CheckMenuItem(kHideWhenMinimized, hideWhenMinimized_ ? MF_CHECKED : MF_UNCHECKED);
}

bool CMainFrame::OnClose() {
  CVelgradeView* view = GetVelgradeView();
  // A non-zero stop flag from the view counts as the stopped state.
  const bool stopped = view != nullptr && view->GetStopFlag() != 0;
  if (view != nullptr && view->IsBrowserRunning()) {
    const GString text = stopped ? LoadText(kMsgWrongPassword) + LoadText(kMsgRestartAfterWrongPasswords)
                                 : LoadText(kMsgBrowserStillRunning);
    // Set before the box, so the later close that succeeds does not repeat the wrong-password
    // warning.
    closeWarned_ = true;
    Application::Get().MessageBox(text.Text(), MB_OK | MB_ICONSTOP);
    return false;
  }
  // Stopped with no browser running: warn once, then go on closing.
  if (stopped && !closeWarned_) {
    closeWarned_ = true;
    Application::Get().MessageBox(LoadText(kMsgWrongPassword).Text(), MB_OK | MB_ICONSTOP);
  }
  // Placement is saved before the view closes and the tray icon is cleared.
  SavePlacement();
  if (view != nullptr) view->Close();
  tray_.SetIcon(QIcon(), "");
  // A hidden frame (-nospawn) ends the loop too.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  return true;
}

void CMainFrame::SavePlacement() {
  const GString file = ConfigFile();
  // Nothing is saved unless the config file is readable and writable.
  if (file.IsEmpty() || !CVelgradeApp::IsReadWriteFile(file.Text())) return;
  const QRect area = WorkArea();
  // While minimised, pos() need not be the restored place, so the normal geometry's corner is used
  // when it is valid.
  const QPoint place = normalGeometry().isValid() && isMinimized() ? normalGeometry().topLeft() : pos();
  GString left;
  // Stored relative to the work area, as ChoosePosition expects: place (350,120) with the area's
  // top at 40 gives "350" and "80".
  left.Format("%d", place.x() - area.left());
  GString top;
  top.Format("%d", place.y() - area.top());
  WritePrivateProfileStringA(kSection, "WindowLeft", left.Text(), file.Text());
  WritePrivateProfileStringA(kSection, "WindowTop", top.Text(), file.Text());
}

void CMainFrame::ToggleHideWhenMinimized() {
  hideWhenMinimized_ = !hideWhenMinimized_;
  // The change takes effect at once on a minimised window. Turning the flag off re-shows it
  // minimised without taking focus, and later shows activate again.
  if (isMinimized()) {
    if (hideWhenMinimized_) {
      hide();
    } else {
      setAttribute(Qt::WA_ShowWithoutActivating, true);
      showMinimized();
      setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
  }
  const GString file = ConfigFile();
  if (!file.IsEmpty())
    WritePrivateProfileStringA(kSection, "HideWhenMinimized", hideWhenMinimized_ ? "1" : "0", file.Text());
}

void CMainFrame::OnSize(int type, int, int) {
  // With -nospawn any size change hides the frame; otherwise a maximised frame is restored.
  if (IsNoSpawn()) {
    hide();
    return;
  }
  if (type == kSizeMaximized) showNormal();
}

void CMainFrame::changeEvent(QEvent* event) {
  CNSFlexFrameWnd::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (isMaximized()) {
    showNormal();
  } else if (isMinimized() && hideWhenMinimized_ && isVisible()) {
    // After the minimising call has finished showing the window.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized() && hideWhenMinimized_) hide();
    });
  }
}

void CMainFrame::OnTrayNotification(UINT id, UINT mouseMessage) {
  // Notifications for other icon ids are ignored.
  if (id != kTrayMenu) return;
  if (mouseMessage == WM_LBUTTONDBLCLK) {
    // A double-click opens the window unless -nospawn keeps it hidden.
    if (!IsNoSpawn()) Command(kOpen);
    return;
  }
  if (mouseMessage != WM_RBUTTONUP) return;
  // A fresh menu is built on each right-click and kept in trayMenu_ while it is tracked.
  trayMenu_ = PrepareTrayMenu();
  if (trayMenu_ == nullptr) return;
  activateWindow();
  const UINT chosen = trayMenu_->GetSubMenu(0)->TrackPopupMenu(nullptr, this);
  // Zero means the menu was dismissed without a choice.
  if (chosen != 0) Command(chosen);
}

}  // namespace app
