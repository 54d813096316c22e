#pragma once

#include <QLineEdit>

namespace framework {

// An edit control that takes decimal digits only: a typed printable
// character that is not a digit is refused with a beep; editing keys and
// shortcuts work as usual; pasted text with other characters is refused.
class CNumEdit : public QLineEdit {
 public:
  explicit CNumEdit(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace framework
