/*
 * Runs dialogs built from templates. Create looks up the template, builds the controls through
 * ControlSet, switches to the application font, sizes the window and calls OnInitDialog, which
 * loads the members through UpdateData. Clicks, Escape and close requests all reach OnCommand
 * through Command. UpdateData builds a new DataExchange on each call.
 */
#include "framework/Dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QResizeEvent>

#include "framework/Application.h"
#include "framework/BannerButton.h"
#include "framework/ResourceLibrary.h"
#include "platform/MessageBox.h"

using platform::IDCANCEL;
using platform::IDOK;

namespace framework {

namespace {

constexpr DWORD kDialogHelpBase = 0x20000;
constexpr int kComboListHeight = 100;

// A single font for all dialogs, kept in a function-local static.
std::optional<QFont>& ChosenFont() {
  static std::optional<QFont> font;
  return font;
}

// Icons and banner buttons keep the size they were drawn for.
bool KeepsItsPlace(const QWidget* control) {
  if (dynamic_cast<const BannerButton*>(control) != nullptr) return true;
  const auto* label = qobject_cast<const QLabel*>(control);
  // A label holding a pixmap is an icon control made by ControlSet.
  return label != nullptr && !label->pixmap().isNull();
}

void Rescale(QWidget* control, const DialogUnits& designed, const DialogUnits& now) {
  if (KeepsItsPlace(control)) return;
  QRect place = now.Rescale(control->geometry(), designed);
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    // The combo box keeps its natural height instead of the scaled one, and its dropped list is
    // capped at kComboListHeight pixels.
    place.setHeight(combo->sizeHint().height());
    // The list's frame holds the view while the list is shown.
    if (QWidget* list = combo->view()->parentWidget()) list->setMaximumHeight(kComboListHeight);
  }
  control->setGeometry(place);
}

}  // namespace

Dialog::Dialog(UINT templateId, QWidget* parent)
    : QDialog(parent), templateId_(templateId), helpContext_(kDialogHelpBase + templateId), messages_(*this) {}

bool Dialog::Create() {
  // Runs once, so DoModal after a modeless Create does not rebuild the controls.
  if (created_) return true;
  const DialogResource* resource = ResourceLibrary::FindDialog(templateId_);
  if (resource == nullptr) return false;
  setWindowTitle(QString::fromUtf8(resource->caption));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // Controls are built with the dialog's current font; UseApplicationFont then rescales them and
  // the client size.
  const QSize client = UseApplicationFont(controls_.Build(*resource, this, [this](UINT id) { Command(id); }));
  resize(client);
  if ((resource->style & kDialogResizable) == 0) setFixedSize(client);
  // Set before OnInitDialog, so a Create call from inside it returns at once.
  created_ = true;
  OnInitDialog();
  return true;
}

int Dialog::DoModal() {
  if (!Create()) return -1;
  return exec();
}

void Dialog::EndDialog(int result) { done(result); }

QFont Dialog::ApplicationFont() { return ChosenFont().value_or(QApplication::font()); }

void Dialog::SetApplicationFont(const std::optional<QFont>& font) { ChosenFont() = font; }

QSize Dialog::UseApplicationFont(QSize designed) {
  const QFont chosen = ApplicationFont();
  // Same font: nothing moves. A different font with equal units changes only the font.
  if (chosen == font()) return designed;
  setFont(chosen);
  const DialogUnits* before = controls_.Units();
  const DialogUnits now(chosen);
  if (before == nullptr || now == *before) return designed;
  for (QWidget* control : controls_.All()) Rescale(control, *before, now);
  // The client rectangle scales like the children: 200 pixels wide, going from base width 7 to 8,
  // becomes 229.
  return now.Rescale(QRect(QPoint(), designed), *before).size();
}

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

// Escape and the close box call reject; routing through Command lets an OnCommand override see
// IDCANCEL.
void Dialog::reject() { Command(IDCANCEL); }

void Dialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int type = isMinimized() ? kSizeMinimized : isMaximized() ? kSizeMaximized : kSizeRestored;
  OnSize(type, event->size().width(), event->size().height());
}

}  // namespace framework
