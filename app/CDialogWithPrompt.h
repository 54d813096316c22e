#pragma once

#include "common/GString.h"
#include "framework/Dialog.h"

namespace framework {
class DataExchange;
}

namespace app {

// The base of the profile, password and settings dialogs.
//
// Whenever one of its controls gains the focus, the description control
// shows the string-table entry whose number is that control's id (empty
// when there is none). The field checks below run while the data is saved,
// in the order the dialog calls them; the first failure shows its message
// with the exclamation icon, moves the focus to the field and keeps the
// dialog open.
class CDialogWithPrompt : public framework::Dialog {
 public:
  CDialogWithPrompt(UINT templateId, UINT promptControl, QWidget* parent);
  ~CDialogWithPrompt() override;

  UINT GetPromptControl() const { return promptControl_; }

  // Called by ZeroText with each buffer it has just overwritten, while the
  // string still owns it; lets a test see that every copy of a secret is
  // wiped when a dialog goes.
  using ZeroObserver = void (*)(const char* buffer, size_t length);

  // Overwrites the characters of text with zero bytes and leaves it empty
  // (its buffer stays with the string until the string is freed).
  static void ZeroText(GString& text);
  // Installs observer (null: none); returns the one it replaces.
  static ZeroObserver SetZeroObserver(ZeroObserver observer);
  // String-table entry id as it is (a format stays unformatted); empty when
  // there is none.
  static GString LoadText(UINT id);
  // True for an existing folder this process may write into.
  static bool IsWritableFolder(const GString& path);

 protected:
  bool OnInitDialog() override;

  // The length rule of field `control`: the defaults (0: none) may be
  // replaced by the validation library's rule for the field. Loading
  // limits the edit to the maximum; saving refuses a text outside the
  // bounds with `message` (%1 minimum, %2 maximum).
  void CheckLength(framework::DataExchange& exchange, UINT control, const GString& text, int minimum, int maximum,
                   UINT message);
  // The validation library's content rule of field `control`.
  void CheckContent(framework::DataExchange& exchange, UINT control, const GString& text, int minimum,
                    int maximum);
  // The password rule for profileName, with oldPassword (may be null).
  void CheckPassword(framework::DataExchange& exchange, UINT control, const char* profileName,
                     const GString& password, const char* oldPassword);
  // The confirmation typed in `control` must equal the password exactly.
  void CheckConfirmation(framework::DataExchange& exchange, UINT control, const GString& password,
                         const GString& confirmation);
  // Empties the password edits `control`.
  void ClearControl(UINT control);

 private:
  void ShowPrompt(QWidget* focused);

  UINT promptControl_;
  // Ended before the widgets go, whose destruction moves the focus.
  QMetaObject::Connection focusWatch_;
};

}  // namespace app
