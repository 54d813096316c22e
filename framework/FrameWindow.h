#pragma once

#include <QMainWindow>
#include <memory>

#include "framework/Menu.h"
#include "framework/MessageTarget.h"

namespace framework {

class FormView;

// The main frame: a window with the menu bar of a menu resource and a form
// view as its client.
//
// A menu command goes to the view first and to the frame's OnCommand when
// the view does not handle it. Before a popup of the menu bar opens,
// OnInitMenuPopup may enable, grey, check or remove its items.
class FrameWindow : public QMainWindow, public MessageHandler {
 public:
  FrameWindow();
  ~FrameWindow() override;

  // Loads menu `menuId` as the menu bar (none when 0); false when it does
  // not exist.
  bool LoadFrame(UINT menuId);
  // Makes the view the frame's client; the frame takes ownership.
  void SetView(FormView* view);
  FormView* GetView() const { return view_; }
  // The menu bar's state, null without one.
  Menu* GetMenu() const { return menu_.get(); }
  MessageTarget& Messages() { return messages_; }

  // Routes a command to the view, then to the frame; true when handled.
  bool Command(UINT id);
  // Resizes the frame so that its client shows the whole view.
  void ResizeToFitView();

 protected:
  virtual bool OnCommand(UINT id) { return false; }
  virtual void OnInitMenuPopup(Menu& popup) {}
  // A close request; false keeps the window open.
  virtual bool OnClose() { return true; }
  virtual void OnSize(int type, int cx, int cy) {}

  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::unique_ptr<Menu> menu_;
  FormView* view_ = nullptr;  // owned through the Qt parent
  MessageTarget messages_;
};

}  // namespace framework
