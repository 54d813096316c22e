/*
 * Base dialog that keeps a description control filled with the string-table text whose id equals
 * the id of the focused control. OnInitDialog connects to the application-wide focus signal, and
 * the destructor disconnects it. Subclasses call the field checks from DoDataExchange, and each
 * check reports its failure through exchange.Fail. ZeroText wipes secret strings and passes each
 * wiped buffer to one process-wide observer when one is set.
 */
#include "app/CDialogWithPrompt.h"

#include <QApplication>
#include <QLineEdit>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/ConsoleFrontEnd.h"
#include "common/MessageIds.h"
#include "framework/DataExchange.h"
#include "platform/ResourceStrings.h"
#include "validation/FieldValidation.h"
#include "validation/PasswordRule.h"

using common::kMsgPasswordsDoNotMatch;
using framework::DataExchange;
using platform::LoadResourceText;

namespace app {

namespace {

// One observer for the whole process, set through SetZeroObserver and shared by every dialog.
CDialogWithPrompt::ZeroObserver g_zeroObserver = nullptr;

GString Number(int value) {
  GString text;
  text.Format("%d", value);
  return text;
}

// The id of the dialog control that holds widget (an editable combo box
// gives the focus to its inner edit), or 0.
UINT ControlIdOf(QWidget* widget, const QWidget* dialog) {
  // Walks up from the widget to the dialog; the first direct child of the dialog named
  // "control<id>" gives the id, e.g. "control1021" gives 1021. A non-numeric suffix, a widget
  // outside the dialog or no such ancestor gives 0.
  for (; widget != nullptr && widget != dialog; widget = widget->parentWidget()) {
    const QString name = widget->objectName();
    if (name.startsWith(QStringLiteral("control")) && widget->parentWidget() == dialog) {
      bool ok = false;
      const uint id = name.mid(7).toUInt(&ok);
      return ok ? id : 0;
    }
  }
  return 0;
}

}  // namespace

CDialogWithPrompt::CDialogWithPrompt(UINT templateId, UINT promptControl, QWidget* parent)
    : Dialog(templateId, parent), promptControl_(promptControl) {}

CDialogWithPrompt::~CDialogWithPrompt() { QObject::disconnect(focusWatch_); }

void CDialogWithPrompt::ZeroText(GString& text) {
  // An empty string is left as it is.
  if (text.IsEmpty()) return;
  // The length is taken before GetBuffer.
  const size_t length = text.Size();
  char* buffer = text.GetBuffer(0);
  if (buffer == nullptr) return;
  std::memset(buffer, 0, length);
  // The observer sees the buffer after the memset, while the string still owns it.
  if (g_zeroObserver != nullptr) g_zeroObserver(buffer, length);
  // ReleaseBuffer(0) sets the length to 0, so the text reads as empty.
  text.ReleaseBuffer(0);
}

CDialogWithPrompt::ZeroObserver CDialogWithPrompt::SetZeroObserver(ZeroObserver observer) {
  const ZeroObserver previous = g_zeroObserver;
  g_zeroObserver = observer;
  return previous;
}

GString CDialogWithPrompt::LoadText(UINT id) {
  GString text;
  // On failure the text is emptied in case it was partly filled.
  if (!LoadResourceText(text, id)) text.Empty();
  return text;
}

bool CDialogWithPrompt::IsWritableFolder(const GString& path) {
  struct stat status {};
  // An empty path is refused before stat; the path must be a directory, and access must grant
  // write permission.
  return !path.IsEmpty() && stat(path.Text(), &status) == 0 && S_ISDIR(status.st_mode) &&
         access(path.Text(), W_OK) == 0;
}

bool CDialogWithPrompt::OnInitDialog() {
  Dialog::OnInitDialog();
  focusWatch_ = QObject::connect(qApp, &QApplication::focusChanged, this,
                                 [this](QWidget*, QWidget* now) { ShowPrompt(now); });
  return true;
}

void CDialogWithPrompt::ShowPrompt(QWidget* focused) {
  // focusChanged fires for every window; focus loss and focus in other windows are ignored.
  if (focused == nullptr || focused->window() != this) return;
  const UINT id = ControlIdOf(focused, this);
  // Id 0, or an id with no string, shows an empty prompt.
  SetDlgItemText(promptControl_, id != 0 ? LoadText(id).Text() : "");
}

void CDialogWithPrompt::CheckLength(DataExchange& exchange, UINT control, const GString& text, int minimum,
                                    int maximum, UINT message) {
  CvFieldInfo info{sizeof(CvFieldInfo),
                   GetTemplateId(),
                   control,
                   static_cast<uint32_t>(minimum),
                   static_cast<uint32_t>(maximum),
                   message};
  // When CvGetFieldInfo returns nonzero but leaves no message, the caller's message is used.
  if (CvGetFieldInfo(&info) != 0 && info.message == 0) info.message = message;
  const int low = static_cast<int>(info.minimumLength);
  const int high = static_cast<int>(info.maximumLength);
  // While loading, only the edit's maximum length is set, and only for a positive maximum.
  if (!exchange.IsSaving()) {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(control)); edit != nullptr && high > 0) {
      edit->setMaxLength(high);
    }
    return;
  }
  const int length = text.GetLength();
  // A bound of 0 is off; e.g. with minimum 8 and maximum 0, "abc" is too short and no text is too
  // long.
  const bool tooShort = low > 0 && length < low;
  const bool tooLong = high > 0 && length > high;
  if (!tooShort && !tooLong) return;
  // %1 and %2 receive the bounds as numbers, e.g. "8" and "0".
  GString shown = ConsoleFrontEnd::LoadWithInserts(info.message, Number(low), Number(high));
  exchange.Fail(control, shown.Text());
}

void CDialogWithPrompt::CheckContent(DataExchange& exchange, UINT control, const GString& text, int minimum,
                                     int maximum) {
  // Skipped while loading or after an earlier failure; the library returns a message id, or 0 for
  // valid text.
  if (!exchange.IsSaving() || exchange.Failed()) return;
  const int message =
      CvValidateField(static_cast<int>(GetTemplateId()), static_cast<int>(control), nullptr, text.Text());
  if (message == 0) return;
  // minimum and maximum only fill the message's inserts; the library decides validity.
  GString shown = ConsoleFrontEnd::LoadWithInserts(static_cast<UINT>(message), Number(minimum), Number(maximum));
  exchange.Fail(control, shown.Text());
}

void CDialogWithPrompt::CheckPassword(DataExchange& exchange, UINT control, const char* profileName,
                                      const GString& password, const char* oldPassword) {
  if (!exchange.IsSaving() || exchange.Failed()) return;
  GString message;
  // On failure the rule fills message with the text to show.
  if (PasswordRule::Check(profileName, password.Text(), oldPassword, message)) return;
  exchange.Fail(control, message.Text());
}

void CDialogWithPrompt::CheckConfirmation(DataExchange& exchange, UINT control, const GString& password,
                                          const GString& confirmation) {
  if (!exchange.IsSaving() || exchange.Failed() || password == confirmation) return;
  exchange.Fail(control, LoadText(kMsgPasswordsDoNotMatch).Text());
}

void CDialogWithPrompt::ClearControl(UINT control) {
  // Only line edits are cleared; any other control is left alone.
  if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(control))) edit->clear();
}

}  // namespace app
