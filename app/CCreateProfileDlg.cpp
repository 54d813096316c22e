/*
 * Creates or recovers a profile from a reference number, an authorization code (used only by the
 * template that has them), a name, a folder, a password and its confirmation. The folder starts as
 * the configured default or the program folder, and Browse can replace it. OnOK first runs the
 * saving data exchange, whose checks refuse bad fields, then checks the location, which may create
 * the folder, then records whether the profile goes on a token. GetProfilePath combines location,
 * name and token choice into the resulting file path.
 */
#include "app/CCreateProfileDlg.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

#include "app/CFilenameEdit.h"
#include "app/CVelgradeValidatedEdit.h"
#include "app/ConsoleFrontEnd.h"
#include "common/MessageIds.h"
#include "credentials/SignOnManager.h"
#include "engine/ProfileLong.h"
#include "framework/Application.h"
#include "framework/DataExchange.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"

using common::kMsgBadFolderName;
using common::kMsgCreateProfileFolder;
using common::kMsgCreateProfileTitle;
using common::kMsgEnterAuthorizationCode;
using common::kMsgEnterReferenceNumber;
using common::kMsgNoProfileLocation;
using common::kMsgPasswordTooShort;
using common::kMsgRecoverProfileTitle;
using common::kMsgSelectProfileFolderTitle;
using common::kMsgUsernameLength;
using credentials::SignOnManager;
using engine::GetProfileStringLongText;
using framework::Application;
using framework::DataExchange;
using platform::GetProgramFolder;
using platform::IDOK;
using platform::IDYES;
using platform::MB_ICONQUESTION;
using platform::MB_ICONSTOP;
using platform::MB_OK;
using platform::MB_YESNO;

namespace app {

namespace {

constexpr UINT kDescription = 1015;
constexpr int kReferenceDigits = 8;
constexpr int kAuthorizationCharacters = 14;
constexpr int kLongestName = 260;
constexpr int kShortestPassword = 8;

}  // namespace

CCreateProfileDlg::CCreateProfileDlg(UINT templateId, bool recover, const GString& configFile, QWidget* parent)
    : CDialogWithPrompt(templateId, kDescription, parent), recover_(recover), configFile_(configFile) {}

CCreateProfileDlg::~CCreateProfileDlg() {
  ZeroSecrets();
  for (UINT control : {kAuthorization, kPassword, kConfirmation}) ClearControl(control);
}

void CCreateProfileDlg::ZeroSecrets() {
  for (GString* secret : {&authorization_, &password_, &confirmation_}) ZeroText(*secret);
}

// For example, "/home/u/prof" and "alice" give "/home/u/prof/alice.epf"; a trailing '/' is not
// doubled, and an empty location gives just "alice.epf".
GString CCreateProfileDlg::GetProfilePath() const {
  GString path = location_;
  if (!path.IsEmpty() && path.GetAt(path.GetLength() - 1) != '/') path += '/';
  return path + name_ + (onToken_ ? ".tkn" : ".epf");
}

bool CCreateProfileDlg::OnInitDialog() {
  setWindowTitle(QString::fromUtf8(LoadText(recover_ ? kMsgRecoverProfileTitle : kMsgCreateProfileTitle).Text()));
  CVelgradeValidatedEdit::Attach(qobject_cast<QLineEdit*>(GetDlgItem(kReference)), GetTemplateId(), kReference,
                                 false);
  CFilenameEdit::Attach(qobject_cast<QLineEdit*>(GetDlgItem(kName)));
  const GString configured =
      GetProfileStringLongText(configFile_.Text(), "Corvask Settings", "DefaultProfileLocation", "");
  // The configured location is used only when it is an existing folder that can be written;
  // otherwise the program folder is used.
  location_ = IsWritableFolder(configured) ? configured : GetProgramFolder();
  CDialogWithPrompt::OnInitDialog();
  ShowTokenBox();
  return true;
}

void CCreateProfileDlg::ShowTokenBox() {
  // removed starts at 1, so a failed query counts as removed; the box is shown and ticked only
  // when the query succeeds and reports 0.
  int removed = 1;
  const bool present = SignOnManager::IsTokenRemoved(removed) && removed == 0;
  if (QWidget* box = GetDlgItem(kToken)) box->setVisible(present);
  CheckDlgButton(kToken, present ? 1 : 0);
}

bool CCreateProfileDlg::OnCommand(UINT id) {
  if (id != kBrowse) return CDialogWithPrompt::OnCommand(id);
  Browse();
  return true;
}

void CCreateProfileDlg::Browse() {
  QFileDialog chooser(this, QString::fromUtf8(LoadText(kMsgSelectProfileFolderTitle).Text()));
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setFileMode(QFileDialog::Directory);
  chooser.setOption(QFileDialog::ShowDirsOnly);
  const GString current = GetDlgItemText(kLocation);
  // The chooser starts in the typed folder only when that folder exists and can be written;
  // otherwise it uses its default.
  if (IsWritableFolder(current)) chooser.setDirectory(QString::fromUtf8(current.Text()));
  // Cancelling, or accepting with no selection, leaves the location field unchanged.
  if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
    SetDlgItemText(kLocation, chooser.selectedFiles().first().toUtf8().constData());
  }
}

void CCreateProfileDlg::DoDataExchange(DataExchange& exchange) {
  // The reference number and authorization code are exchanged and checked only with the template
  // that contains them.
  const bool withCodes = GetTemplateId() == kWithCodes;
  if (exchange.IsSaving()) ZeroSecrets();
  if (withCodes) {
    exchange.Text(kReference, reference_);
    // Minimum and maximum are both 8, so exactly 8 characters pass the length check.
    CheckLength(exchange, kReference, reference_, kReferenceDigits, kReferenceDigits, kMsgEnterReferenceNumber);
    CheckContent(exchange, kReference, reference_, kReferenceDigits, kReferenceDigits);
  }
  exchange.Text(kName, name_);
  CheckLength(exchange, kName, name_, 1, kLongestName, kMsgUsernameLength);
  exchange.Text(kLocation, location_);
  exchange.Text(kPassword, password_);
  CheckLength(exchange, kPassword, password_, kShortestPassword, 0, kMsgPasswordTooShort);
  exchange.Text(kConfirmation, confirmation_);
  CheckConfirmation(exchange, kConfirmation, password_, confirmation_);
  // Unlike GetProfilePath, this always inserts '/', e.g. "/data" and "bob" give "/data/bob".
  GString profileName = location_;
  profileName += '/';
  profileName += name_;
  CheckPassword(exchange, kPassword, profileName.Text(), password_, nullptr);
  if (withCodes) {
    exchange.Text(kAuthorization, authorization_);
    // The code must have exactly 14 characters.
    CheckLength(exchange, kAuthorization, authorization_, kAuthorizationCharacters, kAuthorizationCharacters,
                kMsgEnterAuthorizationCode);
  }
}

void CCreateProfileDlg::OnOK() {
  // The location is checked only after every field check passed; any refusal keeps the dialog
  // open.
  if (!UpdateData(true) || !CheckLocation()) return;
  QWidget* box = GetDlgItem(kToken);
  // Only a visible, ticked box puts the profile on a token, so a hidden box never does.
  onToken_ = box != nullptr && !box->isHidden() && IsDlgButtonChecked(kToken) != 0;
  EndDialog(IDOK);
}

bool CCreateProfileDlg::CheckLocation() {
  // The trimmed text is what gets checked, created and written back into the field.
  location_.Trim();
  if (location_.IsEmpty()) {
    Application::Get().MessageBox(LoadText(kMsgNoProfileLocation).Text(), MB_OK | MB_ICONSTOP);
    GotoDlgCtrl(kLocation);
    return false;
  }
  if (!IsWritableFolder(location_)) {
    const GString question = ConsoleFrontEnd::LoadWithInserts(kMsgCreateProfileFolder, location_, GString());
    if (Application::Get().MessageBox(question.Text(), MB_YESNO | MB_ICONQUESTION) != IDYES) {
      GotoDlgCtrl(kLocation);
      return false;
    }
    // mkpath also makes missing parent folders; writability is checked again because a folder that
    // exists may still be read-only.
    if (!QDir().mkpath(QString::fromUtf8(location_.Text())) || !IsWritableFolder(location_)) {
      Application::Get().MessageBox(LoadText(kMsgBadFolderName).Text(), MB_OK | MB_ICONSTOP);
      GotoDlgCtrl(kLocation);
      return false;
    }
  }
  SetDlgItemText(kLocation, location_.Text());
  return true;
}

}  // namespace app
