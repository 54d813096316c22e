#pragma once

#include <QValidator>

class QLineEdit;

namespace app {

// The input rule of a profile-name edit: each of the characters
// "\/:;.,?*<>[]=+| typed or pasted is refused with a beep.
class CFilenameEdit : public QValidator {
 public:
  // Installs the rule on the edit, which owns it from then on. Does nothing
  // when edit is null.
  static void Attach(QLineEdit* edit);

  State validate(QString& input, int& position) const override;

 private:
  explicit CFilenameEdit(QLineEdit* edit);
};

}  // namespace app
