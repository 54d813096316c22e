#pragma once

#include <QWidget>

#include "framework/ControlSet.h"
#include "framework/MessageTarget.h"

namespace framework {

// A view whose controls come from a dialog template (a form), shown in a
// frame window. Commands of its buttons and the frame's menu commands reach
// OnCommand.
class FormView : public QWidget, public MessageHandler {
 public:
  explicit FormView(UINT templateId);

  // Builds the controls; false when the template does not exist. OnCreate
  // then runs with the form's size in pixels.
  bool Create(QWidget* parent);

  UINT GetTemplateId() const { return templateId_; }
  QWidget* GetDlgItem(UINT id) const { return controls_.Get(id); }
  GString GetDlgItemText(UINT id) const { return controls_.GetText(id); }
  void SetDlgItemText(UINT id, const char* text) { controls_.SetText(id, text); }
  ControlSet& Controls() { return controls_; }
  MessageTarget& Messages() { return messages_; }
  // The form's size from its template, in pixels.
  QSize GetFormSize() const { return formSize_; }

  // A command from a control or the frame's menu; true when handled.
  virtual bool OnCommand(UINT id) { return false; }
  // Runs once after the frame has shown the view.
  virtual void OnInitialUpdate() {}

 protected:
  virtual void OnCreate(int cx, int cy) {}
  virtual void OnSize(int type, int cx, int cy) {}
  void resizeEvent(QResizeEvent* event) override;

 private:
  UINT templateId_;
  QSize formSize_;
  ControlSet controls_;
  MessageTarget messages_;
};

}  // namespace framework
