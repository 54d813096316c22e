#pragma once

#include <QDialog>

#include "platform/Win32Types.h"

class QPushButton;

namespace framework {

// The message box: an icon (information, warning, stop or question, from
// the type's icon bits), the text and the buttons of the type (OK, OK and
// Cancel, Yes and No, Yes No and Cancel, Retry and Cancel), the first one the
// default. With a help context it also has a Help button that opens that
// help page and leaves the box open. Each button is named "button<id>"
// with the id it returns (IDOK, IDCANCEL, IDYES, ...).
class MessageBoxWindow : public QDialog {
 public:
  MessageBoxWindow(QWidget* parent, const char* text, const char* caption, UINT type, DWORD helpContext);

  // Shows the box and returns the id of the button chosen; closing it
  // otherwise gives IDCANCEL, or the only button's id for a box without
  // Cancel.
  int Run();

  QPushButton* GetButton(int id) const;

 protected:
  void reject() override;

 private:
  void AddButton(int id, const QString& text);

  QWidget* buttonRow_;
  int escapeResult_;
};

}  // namespace framework
