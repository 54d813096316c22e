#include "app/CMainFrame.h"

#include "app/CVelgradeView.h"
#include "framework/Application.h"
#include "framework/ImagePainter.h"

namespace {

constexpr UINT kAppIcon = 128;
constexpr UINT kMainMenu = 128;
constexpr UINT kRestIcon = 153;
constexpr UINT kOpen = 32799;
constexpr UINT kExit = 57665;
constexpr UINT kHelpTopics = 57667;

}  // namespace

CMainFrame::CMainFrame() : tray_(kTrayMenu) {
  tray_.SetNotification([this](UINT id, UINT mouseMessage) { OnTrayNotification(id, mouseMessage); });
}

bool CMainFrame::Create(CVelgradeView* view) {
  view->setParent(this);  // owned from here on, also on failure
  if (!LoadFrame(kMainMenu) || !view->Create(this)) return false;
  SetView(view);
  setWindowTitle(QString::fromUtf8(Application::Get().GetName().Text()));
  setWindowIcon(ImagePainter::LoadIcon(kAppIcon));
  view->OnInitialUpdate();
  tray_.SetIcon(kRestIcon, Application::Get().GetName().Text());
  view->Messages().PostMessage(CVelgradeView::kStartupMessage);
  return true;
}

bool CMainFrame::OnCommand(UINT id) {
  switch (id) {
    case kOpen:
      showNormal();
      raise();
      activateWindow();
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

bool CMainFrame::OnClose() {
  if (auto* view = dynamic_cast<CVelgradeView*>(GetView())) view->Close();
  tray_.SetIcon(QIcon(), "");
  return true;
}

void CMainFrame::OnTrayNotification(UINT id, UINT mouseMessage) {
  if (id != kTrayMenu) return;
  if (mouseMessage == WM_LBUTTONDBLCLK) {
    Command(kOpen);
    return;
  }
  if (mouseMessage != WM_RBUTTONUP) return;
  std::unique_ptr<Menu> menu = Menu::Load(kTrayMenu);
  Menu* popup = menu != nullptr ? menu->GetSubMenu(0) : nullptr;
  if (popup == nullptr) return;
  popup->SetDefaultItem(0);
  activateWindow();
  const UINT chosen = popup->TrackPopupMenu(nullptr, this);
  if (chosen != 0) Command(chosen);
}
