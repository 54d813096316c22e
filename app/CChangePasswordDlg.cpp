/*
 * Reads the current, new and confirming passwords and checks them with the base class's field
 * checks when the data is saved. The stored secrets are wiped on each save and again, together
 * with the edit fields, when the dialog is destroyed.
 */
#include "app/CChangePasswordDlg.h"

#include "common/MessageIds.h"
#include "framework/DataExchange.h"

using common::kMsgCurrentPasswordTooShort;
using framework::DataExchange;

namespace app {

namespace {

constexpr UINT kDescription = 1015;
constexpr int kMinimumLength = 8;

}  // namespace

CChangePasswordDlg::CChangePasswordDlg(const GString& profileName, QWidget* parent)
    : CDialogWithPrompt(kTemplate, kDescription, parent), profileName_(profileName) {}

CChangePasswordDlg::~CChangePasswordDlg() {
  // The member copies are wiped first, then the text still held by the edits.
  for (GString* secret : {&oldPassword_, &newPassword_, &confirmation_}) ZeroText(*secret);
  for (UINT control : {kOldPassword, kNewPassword, kConfirmation}) ClearControl(control);
}

void CChangePasswordDlg::DoDataExchange(DataExchange& exchange) {
  if (exchange.IsSaving()) {
    // Text kept from an earlier OK that failed is zeroed before the fields are read again.
    for (GString* secret : {&oldPassword_, &newPassword_, &confirmation_}) ZeroText(*secret);
  }
  exchange.Text(kOldPassword, oldPassword_);
  CheckLength(exchange, kOldPassword, oldPassword_, kMinimumLength, 0, kMsgCurrentPasswordTooShort);
  exchange.Text(kNewPassword, newPassword_);
  // The rule gets the current password as the old one; this check and the confirmation check are
  // skipped once an earlier check has failed.
  CheckPassword(exchange, kNewPassword, profileName_.Text(), newPassword_, oldPassword_.Text());
  exchange.Text(kConfirmation, confirmation_);
  CheckConfirmation(exchange, kConfirmation, newPassword_, confirmation_);
}

}  // namespace app
