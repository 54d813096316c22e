#include "app/CServerErrorDlg.h"

namespace app {

namespace {

// The help topic of the server's reply.
constexpr DWORD kHelpContext = 131286;

}  // namespace

CServerErrorDlg::CServerErrorDlg(const GString& text, QWidget* parent) : Dialog(kTemplate, parent), text_(text) {
  SetHelpContext(kHelpContext);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

bool CServerErrorDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetDlgItemText(kText, text_.Text());
  raise();
  activateWindow();
  return true;
}

}  // namespace app
