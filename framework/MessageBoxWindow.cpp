/*
 * Builds the message box dialog from a type word: the bits under 0xF0 pick a standard style icon
 * and the bits under 0x0F pick the button set. Each button ends the dialog with its own id through
 * done(), which exec() in Run returns. Escape and the close button go through reject(), which
 * returns escapeResult_ instead, or does nothing when that is 0. The optional Help button opens
 * the help page without ending the dialog.
 */
#include "framework/MessageBoxWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "framework/Application.h"
#include "platform/MessageBox.h"

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDRETRY;
using platform::IDYES;
using platform::MB_ICONEXCLAMATION;
using platform::MB_ICONINFORMATION;
using platform::MB_ICONQUESTION;
using platform::MB_ICONSTOP;
using platform::MB_OKCANCEL;
using platform::MB_RETRYCANCEL;
using platform::MB_YESNO;
using platform::MB_YESNOCANCEL;

namespace framework {

namespace {

// Used only to name the Help button; that button calls ShowHelp and never ends the dialog with
// this id.
constexpr int kHelpButton = 9;

QStyle::StandardPixmap IconOf(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONSTOP:
      return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION:
      return QStyle::SP_MessageBoxQuestion;
    case MB_ICONEXCLAMATION:
      return QStyle::SP_MessageBoxWarning;
    case MB_ICONINFORMATION:
      return QStyle::SP_MessageBoxInformation;
    default:
      // SP_CustomBase stands for no icon; any icon bits not listed, including none at all, leave
      // the icon out.
      return QStyle::SP_CustomBase;
  }
}

}  // namespace

MessageBoxWindow::MessageBoxWindow(QWidget* parent, const char* text, const char* caption, UINT type,
                                   DWORD helpContext)
    : QDialog(parent), buttonRow_(new QWidget(this)), escapeResult_(IDCANCEL) {
  setWindowTitle(QString::fromUtf8(caption != nullptr ? caption : ""));
  // Turns off the title-bar context help button, so help is reached only through the Help button.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* body = new QHBoxLayout;
  const QStyle::StandardPixmap icon = IconOf(type);
  if (icon != QStyle::SP_CustomBase) {
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("icon"));
    picture->setPixmap(style()->standardIcon(icon).pixmap(32, 32));
    picture->setAlignment(Qt::AlignTop);
    body->addWidget(picture);
  }
  auto* message = new QLabel(QString::fromUtf8(text != nullptr ? text : ""), this);
  message->setObjectName(QStringLiteral("text"));
  // Plain text, so markup characters in the message are shown as typed.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setMinimumWidth(260);
  body->addWidget(message, 1);
  auto* buttons = new QHBoxLayout(buttonRow_);
  buttons->addStretch();
  switch (type & 0x0F) {
    case MB_OKCANCEL:
      AddButton(IDOK, QStringLiteral("OK"));
      AddButton(IDCANCEL, QStringLiteral("Cancel"));
      break;
    case MB_YESNOCANCEL:
      AddButton(IDYES, QStringLiteral("&Yes"));
      AddButton(IDNO, QStringLiteral("&No"));
      AddButton(IDCANCEL, QStringLiteral("Cancel"));
      break;
    case MB_YESNO:
      AddButton(IDYES, QStringLiteral("&Yes"));
      AddButton(IDNO, QStringLiteral("&No"));
      escapeResult_ = 0;  // a Yes/No box can only be answered
      break;
    case MB_RETRYCANCEL:
      AddButton(IDRETRY, QStringLiteral("&Retry"));
      AddButton(IDCANCEL, QStringLiteral("Cancel"));
      break;
    // Any other button code gives a single OK button, and closing the box then counts as OK.
    default:
      AddButton(IDOK, QStringLiteral("OK"));
      escapeResult_ = IDOK;
      break;
  }
  if (helpContext != 0) {
    auto* help = new QPushButton(QStringLiteral("&Help"), buttonRow_);
    help->setObjectName(QStringLiteral("button%1").arg(kHelpButton));
    // Auto-default is off for every button, so Enter presses only the button made default below,
    // not whichever button has focus.
    help->setAutoDefault(false);
    // Nothing calls done() here, so the box stays open while the help window shows.
    connect(help, &QPushButton::clicked, this, [helpContext] { Application::Get().ShowHelp(helpContext); });
    buttons->addWidget(help);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body);
  layout->addWidget(buttonRow_);
  // The first button found is the first one added by the type; the Help button is created last.
  if (QPushButton* first = buttonRow_->findChild<QPushButton*>()) {
    first->setDefault(true);
    first->setFocus();
  }
}

void MessageBoxWindow::AddButton(int id, const QString& text) {
  auto* button = new QPushButton(text, buttonRow_);
  button->setObjectName(QStringLiteral("button%1").arg(id));
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
  buttonRow_->layout()->addWidget(button);
}

QPushButton* MessageBoxWindow::GetButton(int id) const {
  // Found by object name, so GetButton(9) returns the Help button.
  return buttonRow_->findChild<QPushButton*>(QStringLiteral("button%1").arg(id));
}

int MessageBoxWindow::Run() { return exec(); }

void MessageBoxWindow::reject() {
  // Zero means only a button can answer the box, so Escape and closing the window do nothing.
  if (escapeResult_ != 0) done(escapeResult_);
}

}  // namespace framework
