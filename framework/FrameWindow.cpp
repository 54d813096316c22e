/*
 * Connects a menu resource to a Qt menu bar and routes its commands. Each top-level popup becomes
 * a QMenu filled from the Menu object. The QMenu is filled again after OnInitMenuPopup each time
 * it opens. A triggered action's data gives the command id passed to Command.
 */
#include "framework/FrameWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QResizeEvent>

#include "framework/Dialog.h"
#include "framework/FormView.h"

namespace framework {

FrameWindow::FrameWindow() : messages_(*this) {}

FrameWindow::~FrameWindow() = default;

bool FrameWindow::LoadFrame(UINT menuId) {
  // Id 0 means no menu bar, and that still counts as success.
  if (menuId == 0) return true;
  menu_ = Menu::Load(menuId);
  if (!menu_) return false;
  for (int position = 0; position < menu_->GetItemCount(); ++position) {
    // Only top-level items that have popups appear in the menu bar.
    if (menu_->GetSubMenu(position) == nullptr) continue;
    QMenu* shown = menuBar()->addMenu(QString::fromUtf8(menu_->GetItemText(position).Text()));
    menu_->GetSubMenu(position)->FillQMenu(shown);
    connect(shown, &QMenu::aboutToShow, this, [this, shown, position] {
      Menu* popup = menu_->GetSubMenu(position);
      if (popup == nullptr) return;
      OnInitMenuPopup(*popup);
      popup->FillQMenu(shown);
    });
    connect(shown, &QMenu::triggered, this, [this](QAction* action) {
      // Actions without data carry no command id and are ignored.
      if (action->data().isValid()) Command(action->data().toUInt());
    });
  }
  return true;
}

void FrameWindow::SetView(FormView* view) {
  view_ = view;
  setCentralWidget(view);
}

bool FrameWindow::Command(UINT id) {
  if (view_ != nullptr && view_->OnCommand(id)) return true;
  return OnCommand(id);
}

void FrameWindow::ResizeToFitView() {
  if (view_ == nullptr) return;
  // The menu bar's height is added so the client area below it gets the full form size.
  const int menuHeight = menu_ ? menuBar()->sizeHint().height() : 0;
  resize(view_->GetFormSize().width(), view_->GetFormSize().height() + menuHeight);
}

void FrameWindow::closeEvent(QCloseEvent* event) {
  if (OnClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void FrameWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  const int type = isMinimized() ? kSizeMinimized : isMaximized() ? kSizeMaximized : kSizeRestored;
  OnSize(type, event->size().width(), event->size().height());
}

}  // namespace framework
