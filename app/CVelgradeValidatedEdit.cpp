/*
 * Filters typing in a line edit one character at a time: Attach installs the validator, owned by
 * the edit, and a beep on rejected input. validate accepts the whole text only when Accepts passes
 * every character, asking the validation library with the dialog and control ids.
 */
#include "app/CVelgradeValidatedEdit.h"

#include <QApplication>
#include <QLineEdit>

#include "validation/FieldValidation.h"

namespace app {

CVelgradeValidatedEdit::CVelgradeValidatedEdit(QLineEdit* edit, UINT dialogId, UINT controlId, bool allowHash)
    : QValidator(edit), dialogId_(dialogId), controlId_(controlId), allowHash_(allowHash) {}

void CVelgradeValidatedEdit::Attach(QLineEdit* edit, UINT dialogId, UINT controlId, bool allowHash) {
  if (edit == nullptr) return;
  edit->setValidator(new CVelgradeValidatedEdit(edit, dialogId, controlId, allowHash));
  QObject::connect(edit, &QLineEdit::inputRejected, edit, [] { QApplication::beep(); });
}

bool CVelgradeValidatedEdit::Accepts(QChar character) const {
  // '#' is refused before the library is asked, unless the field allows it.
  if (character == u'#' && !allowHash_) return false;
  return CvValidateChar(static_cast<int>(dialogId_), static_cast<int>(controlId_), nullptr,
                        static_cast<int>(character.unicode())) != 0;
}

QValidator::State CVelgradeValidatedEdit::validate(QString& input, int&) const {
  // An empty text passes; any refused character makes the whole input Invalid, so the edit keeps
  // its previous text.
  for (QChar character : input) {
    if (!Accepts(character)) return Invalid;
  }
  return Acceptable;
}

}  // namespace app
