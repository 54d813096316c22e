/*
 * Filters keyboard input so the edit holds decimal digits. The constructor's validator refuses
 * whole texts that contain other characters. keyPressEvent refuses single typed characters before
 * the base edit sees them.
 */
#include "framework/CNumEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace framework {

CNumEdit::CNumEdit(QWidget* parent) : QLineEdit(parent) {
  // Pasted or programmatic text with other characters is refused as a whole.
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
}

void CNumEdit::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const bool printable = !text.isEmpty() && text.at(0).isPrint();
  const bool shortcut = (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
  // A printable key pressed without Ctrl, Alt or Meta that is not one digit is swallowed with a
  // beep. Backspace, arrows and shortcuts pass on to the base edit.
  if (printable && !shortcut && !(text.size() == 1 && text.at(0) >= u'0' && text.at(0) <= u'9')) {
    QApplication::beep();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace framework
