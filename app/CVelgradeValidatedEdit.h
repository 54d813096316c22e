#pragma once

#include <QValidator>

#include "platform/Win32Types.h"

class QLineEdit;

namespace app {

// The input rule of an edit of the profile dialogs: each character typed or
// pasted is refused with a beep when it is "#" and "#" is not allowed, or
// when the validation library's CvValidateChar refuses it for this dialog
// and control; other text goes in as typed.
class CVelgradeValidatedEdit : public QValidator {
 public:
  // Installs the rule on the edit, which owns it from then on. Does nothing
  // when edit is null.
  static void Attach(QLineEdit* edit, UINT dialogId, UINT controlId, bool allowHash);

  State validate(QString& input, int& position) const override;

 private:
  CVelgradeValidatedEdit(QLineEdit* edit, UINT dialogId, UINT controlId, bool allowHash);

  bool Accepts(QChar character) const;

  UINT dialogId_;
  UINT controlId_;
  bool allowHash_;
};

}  // namespace app
