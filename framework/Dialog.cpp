#include "framework/Dialog.h"

#include <QResizeEvent>

#include "framework/Application.h"
#include "framework/ResourceLibrary.h"
#include "platform/MessageBox.h"

namespace {

constexpr DWORD kDialogHelpBase = 0x20000;

}  // namespace

Dialog::Dialog(UINT templateId, QWidget* parent)
    : QDialog(parent), templateId_(templateId), helpContext_(kDialogHelpBase + templateId), messages_(*this) {}

bool Dialog::Create() {
  if (created_) return true;
  const DialogResource* resource = ResourceLibrary::FindDialog(templateId_);
  if (resource == nullptr) return false;
  setWindowTitle(QString::fromUtf8(resource->caption));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  const QSize client = controls_.Build(*resource, this, [this](UINT id) { Command(id); });
  resize(client);
  if ((resource->style & kDialogResizable) == 0) setFixedSize(client);
  created_ = true;
  OnInitDialog();
  return true;
}

int Dialog::DoModal() {
  if (!Create()) return -1;
  return exec();
}

void Dialog::EndDialog(int result) { done(result); }

void Dialog::GotoDlgCtrl(UINT id) {
  if (QWidget* control = GetDlgItem(id)) control->setFocus(Qt::OtherFocusReason);
}

bool Dialog::UpdateData(bool saveAndValidate) {
  DataExchange exchange(controls_, saveAndValidate);
  DoDataExchange(exchange);
  return !exchange.Failed();
}

void Dialog::Command(UINT id) { OnCommand(id); }

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

bool Dialog::OnCommand(UINT id) {
  switch (id) {
    case IDOK:
      OnOK();
      return true;
    case IDCANCEL:
      OnCancel();
      return true;
    case IDHELP:
      Application::Get().ShowHelp(helpContext_);
      return true;
    default:
      return false;
  }
}

void Dialog::reject() { Command(IDCANCEL); }

void Dialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int type = isMinimized() ? kSizeMinimized : isMaximized() ? kSizeMaximized : kSizeRestored;
  OnSize(type, event->size().width(), event->size().height());
}
