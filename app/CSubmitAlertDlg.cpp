/*
 * Front-most alert before a form is sent; the show-again flag is shown at start and written
 * through the caller's reference each time the box is toggled.
 */
#include "app/CSubmitAlertDlg.h"

namespace app {

CSubmitAlertDlg::CSubmitAlertDlg(UINT templateId, int& showAgain, QWidget* parent)
    : Dialog(templateId, parent), showAgain_(showAgain) {
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

bool CSubmitAlertDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  CheckDlgButton(kShowAgainBox, showAgain_ != 0 ? 1 : 0);
  raise();
  activateWindow();
  return true;
}

bool CSubmitAlertDlg::OnCommand(UINT id) {
  if (id == kShowAgainBox) {
    // Written at once, so the caller's flag holds the box state even if the dialog is cancelled.
    showAgain_ = IsDlgButtonChecked(kShowAgainBox) != 0 ? 1 : 0;
    return true;
  }
  return Dialog::OnCommand(id);
}

}  // namespace app
