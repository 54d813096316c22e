#include "app/CLoginDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>

#include "engine/ProfileLong.h"

namespace {

constexpr UINT kProfileList = 1026;
constexpr UINT kBrowse = 1028;
constexpr UINT kPassword = 1002;

}  // namespace

CLoginDialog::CLoginDialog(const GString& configFile, QWidget* parent)
    : Dialog(101, parent), configFile_(configFile) {}

CLoginDialog::~CLoginDialog() { password_.Wipe(); }

bool CLoginDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  for (const char* key : {"LastProfile4", "LastProfile3", "LastProfile2", "LastProfile1", "LastProfile"}) {
    GString path = GetProfileStringLongText(configFile_.Text(), "Corvask Settings", key, "");
    if (!path.IsEmpty()) AddProfile(path);
  }
  GotoDlgCtrl(kPassword);
  return true;
}

void CLoginDialog::AddProfile(const GString& path) {
  auto* list = qobject_cast<QComboBox*>(GetDlgItem(kProfileList));
  if (list == nullptr) return;
  const QString full = QString::fromUtf8(path.Text());
  int index = list->findData(full);
  if (index < 0) {
    list->addItem(QFileInfo(full).completeBaseName(), full);
    index = list->findData(full);
  }
  list->setCurrentIndex(index);
}

bool CLoginDialog::OnCommand(UINT id) {
  if (id != kBrowse) return Dialog::OnCommand(id);
  const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Select your Velgrade profile"),
                                                      QString(), QStringLiteral("Security Profiles (*.epf)"));
  if (!chosen.isEmpty()) AddProfile(GString(chosen.toUtf8().constData()));
  GotoDlgCtrl(kPassword);
  return true;
}

void CLoginDialog::OnOK() {
  auto* list = qobject_cast<QComboBox*>(GetDlgItem(kProfileList));
  password_.Wipe();
  password_ = GetDlgItemText(kPassword);
  if (password_.IsEmpty()) {
    GotoDlgCtrl(kPassword);
  } else if (list == nullptr || list->currentIndex() < 0) {
    GotoDlgCtrl(kProfileList);
  } else {
    profile_ = GString(list->currentData().toString().toUtf8().constData());
    EndDialog(IDOK);
  }
}
