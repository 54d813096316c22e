#pragma once

#include <QDialog>
#include <QFont>
#include <optional>

#include "common/GString.h"
#include "framework/ControlSet.h"
#include "framework/DataExchange.h"
#include "framework/MessageTarget.h"
#include "platform/MessageBox.h"

namespace framework {

// A modal dialog built from a dialog template of the resource library.
//
// DoModal builds the controls, runs OnInitDialog and a nested loop in which
// timers and posted messages keep arriving, and returns the id given to
// EndDialog. Buttons report to OnCommand by id: OK saves and validates the
// data (DoDataExchange) and closes only when that succeeds, Cancel (also
// Escape and the window's close box) closes with IDCANCEL, Help opens the
// help page of the dialog's help context (0x20000 + template id unless set).
//
// The controls are placed with the dialog units of the font the dialog has
// when it is built. On opening the dialog takes the application's dialog
// font; when that font's units differ, every child is moved and resized in
// proportion, except icons and banner buttons, which keep their place and
// size; a combo box keeps its own height and drops a list at most 100
// pixels deep. The client area is resized with the children.
class Dialog : public QDialog, public MessageHandler {
 public:
  Dialog(UINT templateId, QWidget* parent);

  // Runs the dialog; -1 when its template does not exist.
  int DoModal();
  // Builds the controls and runs OnInitDialog once, without a loop (for a
  // modeless dialog, or before DoModal). False when the template is missing.
  bool Create();
  void EndDialog(int result);

  UINT GetTemplateId() const { return templateId_; }
  QWidget* GetDlgItem(UINT id) const { return controls_.Get(id); }
  GString GetDlgItemText(UINT id) const { return controls_.GetText(id); }
  void SetDlgItemText(UINT id, const char* text) { controls_.SetText(id, text); }
  int IsDlgButtonChecked(UINT id) const { return controls_.GetCheck(id); }
  void CheckDlgButton(UINT id, int checked) { controls_.SetCheck(id, checked); }
  // Moves the focus to control `id` when it exists.
  void GotoDlgCtrl(UINT id);
  ControlSet& Controls() { return controls_; }
  MessageTarget& Messages() { return messages_; }

  // Moves data between controls and members; false (focus on the bad
  // field, its message shown) when saving fails validation.
  bool UpdateData(bool saveAndValidate);

  DWORD GetHelpContext() const { return helpContext_; }
  void SetHelpContext(DWORD context) { helpContext_ = context; }

  // Runs the command of control `id` as a click would.
  void Command(UINT id);

  // The font dialogs take when they open; the application's default font
  // until one is set.
  static QFont ApplicationFont();
  // Sets that font; none returns to the application's default font.
  static void SetApplicationFont(const std::optional<QFont>& font);

 protected:
  // Loads the members into the controls; the base returns true.
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange& exchange) {}
  virtual void OnOK();
  virtual void OnCancel();
  // A control's command; the base handles OK, Cancel and Help. True when
  // handled.
  virtual bool OnCommand(UINT id);
  // The client area changed size (kSizeRestored, kSizeMinimized, ...).
  virtual void OnSize(int type, int cx, int cy) {}

  void reject() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Takes the application's dialog font and rescales the children placed
  // for the client size `designed`; returns the client size for the font.
  QSize UseApplicationFont(QSize designed);

  UINT templateId_;
  DWORD helpContext_;
  bool created_ = false;
  ControlSet controls_;
  MessageTarget messages_;
};

// Size types of OnSize.
constexpr int kSizeRestored = 0;
constexpr int kSizeMinimized = 1;
constexpr int kSizeMaximized = 2;

}  // namespace framework
