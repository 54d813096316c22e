/*
 * Shows a failed enrollment's reply code and server text; the constructor registers flexes so the
 * text field grows both ways, the reply field only widens, and OK follows the corner.
 */
#include "app/CRegistrationErrorDlg.h"

using platform::IDOK;

namespace app {

CRegistrationErrorDlg::CRegistrationErrorDlg(const GString& replyCode, const GString& serverText, QWidget* parent)
    : CNSFlexDialog(kTemplate, parent), replyCode_(replyCode), serverText_(serverText) {
  AddControl(kReplyCode, HorizontalFlex::Stretch(), VerticalFlex::Fixed());
  AddControl(kServerText, HorizontalFlex::Stretch(), VerticalFlex::Stretch());
  AddControl(IDOK, HorizontalFlex::Move(), VerticalFlex::Move());
}

bool CRegistrationErrorDlg::OnInitDialog() {
  CNSFlexDialog::OnInitDialog();
  SetDlgItemText(kReplyCode, replyCode_.Text());
  SetDlgItemText(kServerText, serverText_.Text());
  return true;
}

}  // namespace app
