/*
 * Modal dialog on template 145 that ends with the id of the button pressed, or passes other
 * commands to the base.
 */
#include "app/CInitialSetupDlg.h"

namespace app {

CInitialSetupDlg::CInitialSetupDlg(QWidget* parent) : Dialog(145, parent) {}

bool CInitialSetupDlg::OnCommand(UINT id) {
  if (id == kCreate || id == kLogIn || id == kRecover || id == kCancel) {
    EndDialog(static_cast<int>(id));
    return true;
  }
  return Dialog::OnCommand(id);
}

}  // namespace app
