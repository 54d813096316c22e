/*
 * Runs the card holder's enrollment form. OnInitDialog attaches character filters to the card
 * fields and the name field, then decides whether the token box is shown. DoDataExchange moves
 * each field between control and member and checks it right after, so the first failing field
 * stops OK in the order the header lists. OnOK reads the token box only after the exchange
 * succeeded. The destructor wipes both the secret members and the secret controls' text.
 */
#include "app/CSecuritySetupDlg.h"

#include <QLineEdit>

#include "app/CFilenameEdit.h"
#include "app/CVelgradeValidatedEdit.h"
#include "common/MessageIds.h"
#include "credentials/SignOnManager.h"
#include "framework/DataExchange.h"
#include "platform/Files.h"
#include "platform/Profile.h"

using common::kMsgCardNumberDigits;
using common::kMsgCustomField2Digits;
using common::kMsgCustomField3Digits;
using common::kMsgPasswordTooShort;
using common::kMsgTemporaryPasswordDigits;
using common::kMsgUsernameLength;
using credentials::SignOnManager;
using framework::DataExchange;
using platform::GetModuleFileNameA;
using platform::GetPrivateProfileIntA;
using platform::IDOK;

namespace app {

namespace {

constexpr UINT kDescription = 1015;
constexpr int kTemporaryDigits = 8;
constexpr int kCardDigits = 16;
constexpr int kLongestName = 260;
constexpr int kShortestPassword = 8;

// The program file's name (after the last '/'), empty when unknown.
GString ProgramFileName() {
  // A 4096-byte buffer; a result of that length or more counts as truncated and gives an empty
  // name.
  char path[4096] = {0};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return GString();
  GString full(path, length);
  // ReverseFind gives -1 when there is no '/', so Mid(0) returns the whole path;
  // "/opt/bin/velgrade" gives "velgrade".
  return full.Mid(full.ReverseFind('/') + 1);
}

}  // namespace

CSecuritySetupDlg::CSecuritySetupDlg(const GString& configFile, QWidget* parent)
    : CDialogWithPrompt(kTemplate, kDescription, parent), configFile_(configFile) {}

CSecuritySetupDlg::~CSecuritySetupDlg() {
  // Wipes the members first, then the text still held by each secret control.
  ZeroSecrets();
  for (UINT control : {kTemporaryPassword, kCardNumber, kField2, kField3, kPassword, kConfirmation}) {
    ClearControl(control);
  }
}

void CSecuritySetupDlg::ZeroSecrets() {
  for (GString* secret : {&temporaryPassword_, &cardNumber_, &field2_, &field3_, &password_, &confirmation_}) {
    ZeroText(*secret);
  }
}

bool CSecuritySetupDlg::OnInitDialog() {
  // Filters are attached before the base OnInitDialog loads the fields; only the temporary
  // password lets '#' through, and the user name gets the file-name filter instead.
  CVelgradeValidatedEdit::Attach(qobject_cast<QLineEdit*>(GetDlgItem(kTemporaryPassword)), kTemplate,
                                 kTemporaryPassword, true);
  for (UINT control : {kCardNumber, kField2, kField3}) {
    CVelgradeValidatedEdit::Attach(qobject_cast<QLineEdit*>(GetDlgItem(control)), kTemplate, control, false);
  }
  CFilenameEdit::Attach(qobject_cast<QLineEdit*>(GetDlgItem(kName)));
  CDialogWithPrompt::OnInitDialog();
  // Starts at 1 so that a failed IsTokenRemoved query counts as removed and hides the box.
  int removed = 1;
  const bool present = SignOnManager::IsTokenRemoved(removed) && removed == 0;
  // The box is shown and ticked together, only when a token is reported present.
  if (QWidget* box = GetDlgItem(kToken)) box->setVisible(present);
  CheckDlgButton(kToken, present ? 1 : 0);
  return true;
}

void CSecuritySetupDlg::CheckCardField(DataExchange& exchange, UINT control, const GString& text, int length,
                                       UINT message, bool checkContent) {
  // The same value is both bounds, so the field must have exactly that many characters; content is
  // checked only after the length passed.
  CheckLength(exchange, control, text, length, length, message);
  if (checkContent) CheckContent(exchange, control, text, length, length);
}

void CSecuritySetupDlg::DoDataExchange(DataExchange& exchange) {
  // When saving, the previous secrets are wiped before exchange.Text replaces them with the
  // controls' current text.
  if (exchange.IsSaving()) ZeroSecrets();
  // Read on every exchange, so a change to the file takes effect at the next OK; a missing key
  // counts as 1, keeping the content checks.
  const bool checkCard = GetPrivateProfileIntA("Velgrade", "validateCardnumber", 1, configFile_.Text()) != 0;
  exchange.Text(kTemporaryPassword, temporaryPassword_);
  // The temporary password's content is always checked, whatever validateCardnumber says.
  CheckCardField(exchange, kTemporaryPassword, temporaryPassword_, kTemporaryDigits, kMsgTemporaryPasswordDigits,
                 true);
  exchange.Text(kCardNumber, cardNumber_);
  CheckCardField(exchange, kCardNumber, cardNumber_, kCardDigits, kMsgCardNumberDigits, checkCard);
  exchange.Text(kField2, field2_);
  CheckCardField(exchange, kField2, field2_, 0, kMsgCustomField2Digits, checkCard);
  exchange.Text(kField3, field3_);
  CheckCardField(exchange, kField3, field3_, 0, kMsgCustomField3Digits, checkCard);
  exchange.Text(kName, name_);
  CheckLength(exchange, kName, name_, 1, kLongestName, kMsgUsernameLength);
  exchange.Text(kPassword, password_);
  // At least 8 characters (message 162); the password rule itself runs last, after the
  // confirmation matched.
  CheckLength(exchange, kPassword, password_, kShortestPassword, 0, kMsgPasswordTooShort);
  exchange.Text(kConfirmation, confirmation_);
  CheckConfirmation(exchange, kConfirmation, password_, confirmation_);
  const GString program = ProgramFileName();
  // Without a program name the rule is applied to the user name alone, else to "<program>/<user
  // name>".
  const GString profileName = program.IsEmpty() ? name_ : program + "/" + name_;
  CheckPassword(exchange, kPassword, profileName.Text(), password_, nullptr);
}

void CSecuritySetupDlg::OnOK() {
  // A failed exchange has already reported its field; the dialog stays open.
  if (!UpdateData(true)) return;
  QWidget* box = GetDlgItem(kToken);
  // A box that is missing or hidden never counts, even if it was ticked.
  onToken_ = box != nullptr && !box->isHidden() && IsDlgButtonChecked(kToken) != 0;
  EndDialog(IDOK);
}

}  // namespace app
