/*
 * Lists the browser's profile names with the initially current one selected and shows one of two
 * button sets, chosen by okOnly. When the dialog is accepted, it records the selected entry. OK
 * and Start Browser both go through OnOK, which leaves the dialog open while nothing is selected.
 */
#include "app/CBrowserProfileDlg.h"

#include <QListWidget>

using platform::IDCANCEL;
using platform::IDOK;

namespace app {

CBrowserProfileDlg::CBrowserProfileDlg(const std::vector<GString>& names, size_t current, bool okOnly,
                                       QWidget* parent)
    : Dialog(kTemplate, parent), names_(names), current_(current), okOnly_(okOnly) {}

bool CBrowserProfileDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  if (auto* list = qobject_cast<QListWidget*>(GetDlgItem(kProfileList))) {
    for (const GString& name : names_) list->addItem(QString::fromUtf8(name.Text()));
    // An index past the end leaves no row selected.
    if (current_ < names_.size()) list->setCurrentRow(static_cast<int>(current_));
  }
  ShowButtons();
  return true;
}

void CBrowserProfileDlg::ShowButtons() {
  // OK and the reminder text show only in okOnly mode; Start Browser and Exit show only outside
  // it.
  for (UINT id : {static_cast<UINT>(IDOK), kReminderText}) {
    if (QWidget* control = GetDlgItem(id)) control->setVisible(okOnly_);
  }
  for (UINT id : {kStartBrowser, static_cast<UINT>(IDCANCEL)}) {
    if (QWidget* control = GetDlgItem(id)) control->setVisible(!okOnly_);
  }
}

bool CBrowserProfileDlg::OnCommand(UINT id) {
  if (id == kStartBrowser) {
    OnOK();
    return true;
  }
  return Dialog::OnCommand(id);
}

void CBrowserProfileDlg::OnOK() {
  auto* list = qobject_cast<QListWidget*>(GetDlgItem(kProfileList));
  const int row = list != nullptr ? list->currentRow() : -1;
  // With no selection, or a row beyond names_, nothing is recorded and the dialog stays open.
  if (row < 0 || static_cast<size_t>(row) >= names_.size()) return;
  chosenIndex_ = static_cast<size_t>(row);
  chosenName_ = names_[chosenIndex_];
  EndDialog(IDOK);
}

}  // namespace app
