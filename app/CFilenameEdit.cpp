/*
 * Validator that makes the whole text Invalid when any refused character appears in it. Attach
 * gives the edit ownership of the validator and makes the edit beep on each rejected input.
 */
#include "app/CFilenameEdit.h"

#include <QApplication>
#include <QLineEdit>

namespace app {

namespace {

const QString& RefusedCharacters() {
  static const QString refused = QStringLiteral("\"\\/:;.,?*<>[]=+|");
  return refused;
}

}  // namespace

CFilenameEdit::CFilenameEdit(QLineEdit* edit) : QValidator(edit) {}

void CFilenameEdit::Attach(QLineEdit* edit) {
  if (edit == nullptr) return;
  edit->setValidator(new CFilenameEdit(edit));
  QObject::connect(edit, &QLineEdit::inputRejected, edit, [] { QApplication::beep(); });
}

QValidator::State CFilenameEdit::validate(QString& input, int&) const {
  for (QChar character : input) {
    // One refused character anywhere rejects the whole change, so QLineEdit keeps its previous
    // text and emits inputRejected.
    if (RefusedCharacters().contains(character)) return Invalid;
  }
  return Acceptable;
}

}  // namespace app
