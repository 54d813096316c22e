/*
 * Copies values one control at a time, in the direction fixed at construction, through
 * ControlSet's text and check accessors. Saving steps also validate. Fail records the first bad
 * control and reports it, and after that every step returns at once.
 */
#include "framework/DataExchange.h"

#include <QLineEdit>
#include <QWidget>
#include <cerrno>
#include <cstdlib>

#include "framework/Application.h"
#include "framework/ControlSet.h"
#include "platform/MessageBox.h"

using platform::MB_OK;

namespace framework {

DataExchange::DataExchange(ControlSet& controls, bool saveAndValidate)
    : controls_(controls), saving_(saveAndValidate) {}

void DataExchange::Text(UINT id, GString& value) {
  if (failed_) return;
  if (saving_) {
    value = controls_.GetText(id);
  } else {
    controls_.SetText(id, value.Text());
  }
}

void DataExchange::Check(UINT id, int& value) {
  if (failed_) return;
  if (saving_) {
    value = controls_.GetCheck(id);
  } else {
    controls_.SetCheck(id, value);
  }
}

void DataExchange::Integer(UINT id, int& value, int minimum, int maximum, const char* message, UINT icon) {
  if (failed_) return;
  if (!saving_) {
    GString text;
    // Loading writes the member in decimal, so 42 becomes "42".
    text.Format("%d", value);
    controls_.SetText(id, text.Text());
    return;
  }
  GString text = controls_.GetText(id);
  text.Trim();
  char* end = nullptr;
  errno = 0;
  // Empty text is refused without parsing; errno is cleared first so a leftover value cannot fail
  // a good number.
  const long parsed = text.IsEmpty() ? 0 : std::strtol(text.Text(), &end, 10);
  // Refuses values out of long's range (errno), trailing characters as in "12a", and values
  // outside the bounds; with bounds 1 and 99, the message's two %s get "1" and "99".
  if (text.IsEmpty() || errno != 0 || *end != '\0' || parsed < minimum || parsed > maximum) {
    GString low;
    GString high;
    GString shown;
    low.Format("%d", minimum);
    high.Format("%d", maximum);
    shown.Format(message, low.Text(), high.Text());
    Fail(id, shown.Text(), icon);
    return;
  }
  value = static_cast<int>(parsed);
}

void DataExchange::Length(UINT id, const GString& value, int minimum, int maximum, const char* message) {
  // Checks the member's length only when saving and reads no control; the id only decides where
  // the focus goes.
  if (failed_ || !saving_) return;
  if (value.GetLength() < minimum || value.GetLength() > maximum) Fail(id, message);
}

void DataExchange::Fail(UINT id, const char* message, UINT icon) {
  if (failed_) return;
  failed_ = true;
  failedControl_ = id;
  // The message box is shown first, then the focus moves, and a single-line edit has its whole
  // text selected for retyping.
  Application::Get().MessageBox(message, MB_OK | icon);
  QWidget* control = controls_.Get(id);
  if (control == nullptr) return;
  control->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
}

}  // namespace framework
