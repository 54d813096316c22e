#pragma once

#include "framework/Dialog.h"

namespace app {

// The alerts before a form is sent: "Security Information" (template 150,
// the form goes out unprotected) and "Submit Signed Form?" (template 166).
// The dialog comes to the front and stays on top; the box "Show This Alert
// Next Time" (1059) shows the show-again flag and writes each change of its
// state back at once. "Continue" (1) ends it with IDOK, "Cancel" (2) with
// IDCANCEL; help opens context 0x20000 + template.
class CSubmitAlertDlg : public framework::Dialog {
 public:
  static constexpr UINT kUnprotectedForm = 150;
  static constexpr UINT kSignedForm = 166;
  static constexpr UINT kShowAgainBox = 1059;

  // showAgain is not owned and must outlive the dialog.
  CSubmitAlertDlg(UINT templateId, int& showAgain, QWidget* parent);

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id) override;

 private:
  int& showAgain_;
};

}  // namespace app
