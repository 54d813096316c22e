/*
 * Resizable dialog base that fixes its opening size as the minimum and passes later sizes to the
 * flex layout. OK and Apply-now both go through UpdateData, then the virtual Apply with the stored
 * argument.
 */
#include "app/CNSFlexDialog.h"

#include "platform/MessageBox.h"

using framework::kSizeMinimized;
using platform::IDOK;

namespace app {

CNSFlexDialog::CNSFlexDialog(UINT templateId, QWidget* parent, DWORD applyArgument)
    : Dialog(templateId, parent), layout_(this), applyArgument_(applyArgument) {}

bool CNSFlexDialog::OnInitDialog() {
  const bool result = Dialog::OnInitDialog();
  // Read after the base has built the controls, so the minimum is the size the dialog opened at.
  minTrackSize_ = size();
  setMinimumSize(minTrackSize_);
  layout_.SetInitialSize(width(), height());
  // Cleared after base initialisation, so setting up the controls does not leave the dialog marked
  // modified.
  modified_ = false;
  return result;
}

void CNSFlexDialog::OnSize(int type, int cx, int cy) {
  // Minimised sizes are not laid out, so the controls keep their places for the restore.
  if (type != kSizeMinimized) layout_.LayOut(cx, cy);
}

void CNSFlexDialog::SetModified(bool modified) {
  modified_ = modified;
  if (QWidget* apply = GetDlgItem(ID_APPLY_NOW)) apply->setEnabled(modified);
}

// Apply is not called when UpdateData fails.
bool CNSFlexDialog::SaveAndApply() { return UpdateData(true) && Apply(applyArgument_) != 0; }

bool CNSFlexDialog::OnCommand(UINT id) {
  if (id != ID_APPLY_NOW) return Dialog::OnCommand(id);
  // On failure the modified flag and the Apply-now button stay as they were.
  if (SaveAndApply()) SetModified(false);
  return true;
}

void CNSFlexDialog::OnOK() {
  if (SaveAndApply()) EndDialog(IDOK);
}

}  // namespace app
