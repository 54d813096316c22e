/*
 * Reads a new password and its confirmation for the profile being made and checks them when the
 * data is saved. The stored secrets are zeroed before each save and on destruction, when the edits
 * are also cleared.
 */
#include "app/CChoosePasswordDlg.h"

#include "common/MessageIds.h"
#include "framework/DataExchange.h"

using common::kMsgPasswordTooShort;
using framework::DataExchange;

namespace app {

namespace {

constexpr UINT kDescription = 1015;
constexpr int kMinimumLength = 8;

}  // namespace

CChoosePasswordDlg::CChoosePasswordDlg(const GString& profilePath, QWidget* parent)
    : CDialogWithPrompt(kTemplate, kDescription, parent), profilePath_(profilePath) {}

CChoosePasswordDlg::~CChoosePasswordDlg() {
  ZeroText(password_);
  ZeroText(confirmation_);
  ClearControl(kPassword);
  ClearControl(kConfirmation);
}

void CChoosePasswordDlg::DoDataExchange(DataExchange& exchange) {
  // Text from an earlier failed OK is wiped before the fields are read again.
  if (exchange.IsSaving()) {
    ZeroText(password_);
    ZeroText(confirmation_);
  }
  exchange.Text(kPassword, password_);
  CheckLength(exchange, kPassword, password_, kMinimumLength, 0, kMsgPasswordTooShort);
  exchange.Text(kConfirmation, confirmation_);
  CheckConfirmation(exchange, kConfirmation, password_, confirmation_);
  // Runs last, with no old password, and is skipped if the length or confirmation check already
  // failed.
  CheckPassword(exchange, kPassword, profilePath_.Text(), password_, nullptr);
}

}  // namespace app
