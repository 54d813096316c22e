/*
 * Turns a dialog template into Qt widgets and then serves them by control id. Build walks the
 * template's controls in order, and Create picks and configures a widget for each kind. Build
 * places each widget through DialogUnits made from the owner's font, then records the widget and
 * its id at the same index of two parallel vectors. Get searches those vectors, and the text and
 * check accessors sit on top of Get, choosing the widget's text property by testing its class with
 * qobject_cast.
 */
#include "framework/ControlSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "framework/BannerButton.h"
#include "framework/CNumEdit.h"
#include "framework/ImagePainter.h"

namespace framework {

namespace {

// A null template text becomes an empty string; text is read as UTF-8.
QString TextOf(const char* text) { return QString::fromUtf8(text != nullptr ? text : ""); }

// Gives back the UTF-8 bytes with their explicit length, the inverse of TextOf.
GString ToGString(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return GString(bytes.constData(), bytes.size());
}

// Multi-line edits become plain text editors whose vertical scroll bar appears only when the
// template asks for one; all other edits are single-line.
QWidget* CreateEdit(const DialogControl& control, QWidget* owner) {
  if (control.style & kControlMultiLine) {
    auto* edit = new QPlainTextEdit(TextOf(control.text), owner);
    edit->setReadOnly((control.style & kControlReadOnly) != 0);
    edit->setVerticalScrollBarPolicy((control.style & kControlVScroll) ? Qt::ScrollBarAsNeeded
                                                                       : Qt::ScrollBarAlwaysOff);
    return edit;
  }
  // A numeric style uses CNumEdit, which is still a QLineEdit, so the password and read-only
  // settings and later GetText and SetText calls treat it the same way.
  QLineEdit* edit = (control.style & kControlNumber) ? new CNumEdit(owner) : new QLineEdit(owner);
  edit->setText(TextOf(control.text));
  if (control.style & kControlPassword) edit->setEchoMode(QLineEdit::Password);
  edit->setReadOnly((control.style & kControlReadOnly) != 0);
  return edit;
}

// Static text wraps, shows markup characters literally and sits at the top; centre wins over right
// when a style has both.
QWidget* CreateText(const DialogControl& control, QWidget* owner) {
  auto* label = new QLabel(TextOf(control.text), owner);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  Qt::Alignment horizontal = (control.style & kControlCenter)  ? Qt::AlignHCenter
                             : (control.style & kControlRight) ? Qt::AlignRight
                                                               : Qt::AlignLeft;
  label->setAlignment(horizontal | Qt::AlignTop);
  return label;
}

QWidget* CreateIcon(const DialogControl& control, QWidget* owner, const QRect& place) {
  auto* label = new QLabel(owner);
  // The icon is drawn square at the smaller side of its place, so a 32 by 20 pixel place gets a 20
  // by 20 pixmap.
  const int side = std::min(place.width(), place.height());
  label->setPixmap(ImagePainter::LoadIcon(control.resource).pixmap(side, side));
  return label;
}

}  // namespace

QSize ControlSet::Build(const DialogResource& resource, QWidget* owner, const CommandFunction& onCommand) {
  // Units come from the owner's font at build time; Dialog later compares them with its
  // application font to decide whether to rescale.
  units_ = std::make_unique<DialogUnits>(owner->font());
  // A text's "&" marks the key that moves the focus to the control after it.
  QLabel* label = nullptr;
  for (uint32_t i = 0; i < resource.controlCount; ++i) {
    const DialogControl& control = resource.controls[i];
    QWidget* widget = Create(control, owner, onCommand);
    // The previous control was a static text, so this control becomes the target of that text's &
    // key; a text that is the last control gets no buddy.
    if (label != nullptr) label->setBuddy(widget);
    label = control.kind == ControlKind::kText ? qobject_cast<QLabel*>(widget) : nullptr;
    // A control with id 1001 gets the name control1001.
    widget->setObjectName(QStringLiteral("control%1").arg(control.id));
    // Edges are converted separately and then subtracted, so controls that touch in dialog units
    // still touch in pixels.
    QRect place = units_->ToPixels(control.x, control.y, control.cx, control.cy);
    // A combo box's template height includes its dropped-down list.
    if (control.kind == ControlKind::kComboBox) place.setHeight(widget->sizeHint().height());
    widget->setGeometry(place);
    widget->setEnabled((control.style & kControlDisabled) == 0);
    if (control.style & kControlHidden) widget->hide();
    // Both vectors grow together, so index i always pairs widgets_[i] with ids_[i].
    widgets_.push_back(widget);
    ids_.push_back(control.id);
  }
  // The client size uses the same units, so it matches the placed controls.
  return QSize(units_->ToPixelsX(resource.cx), units_->ToPixelsY(resource.cy));
}

QWidget* ControlSet::Create(const DialogControl& control, QWidget* owner, const CommandFunction& onCommand) {
  const UINT id = control.id;
  switch (control.kind) {
    case ControlKind::kPushButton: {
      auto* button = new QPushButton(TextOf(control.text), owner);
      // Without this, Qt would make whichever push button has the focus answer Enter; only the
      // template's default button answers Enter.
      button->setAutoDefault(false);
      button->setDefault((control.style & kControlDefault) != 0);
      // onCommand is copied into each lambda so the callback outlives Build's argument; with the
      // owner as context, the connection ends when the owner is destroyed.
      QObject::connect(button, &QPushButton::clicked, owner, [onCommand, id] { onCommand(id); });
      return button;
    }
    case ControlKind::kCheckBox: {
      auto* box = new QCheckBox(TextOf(control.text), owner);
      box->setChecked((control.style & kControlChecked) != 0);
      QObject::connect(box, &QCheckBox::clicked, owner, [onCommand, id] { onCommand(id); });
      return box;
    }
    case ControlKind::kBanner: {
      auto* banner = new BannerButton(control.resource, owner);
      QObject::connect(banner, &BannerButton::clicked, owner, [onCommand, id] { onCommand(id); });
      return banner;
    }
    case ControlKind::kEdit:
      return CreateEdit(control, owner);
    case ControlKind::kComboBox: {
      auto* combo = new QComboBox(owner);
      combo->setEditable((control.style & kControlEditable) != 0);
      if (control.style & kControlSorted) combo->setInsertPolicy(QComboBox::InsertAlphabetically);
      return combo;
    }
    case ControlKind::kListBox: {
      auto* list = new QListWidget(owner);
      list->setSortingEnabled((control.style & kControlSorted) != 0);
      return list;
    }
    case ControlKind::kGroupBox:
      return new QGroupBox(TextOf(control.text), owner);
    case ControlKind::kIcon:
      return CreateIcon(control, owner, units_->ToPixels(control.x, control.y, control.cx, control.cy));
    case ControlKind::kText:
      break;
  }
  // kText, and any kind the switch does not list, becomes a static text.
  return CreateText(control, owner);
}

QWidget* ControlSet::Get(UINT id) const {
  if (id == IDC_STATIC) return nullptr;
  // Linear search in template order; with duplicate ids the first control wins, and because
  // IDC_STATIC is refused above, controls carrying it are never returned.
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] == id) return widgets_[i];
  }
  return nullptr;
}

GString ControlSet::GetText(UINT id) const {
  QWidget* widget = Get(id);
  // The order matters: editable types are tested before QLabel and QAbstractButton, and CNumEdit
  // matches here as a QLineEdit.
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return ToGString(edit->text());
  if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) return ToGString(text->toPlainText());
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return ToGString(combo->currentText());
  if (auto* list = qobject_cast<QListWidget*>(widget)) {
    return list->currentItem() != nullptr ? ToGString(list->currentItem()->text()) : GString();
  }
  if (auto* label = qobject_cast<QLabel*>(widget)) return ToGString(label->text());
  // Push buttons, check boxes and banner buttons all reach this branch.
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return ToGString(button->text());
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return ToGString(group->title());
  return GString();
}

bool ControlSet::SetText(UINT id, const char* text) {
  QWidget* widget = Get(id);
  const QString value = TextOf(text);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(value);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    plain->setPlainText(value);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    if (combo->isEditable()) {
      combo->setEditText(value);
    } else {
      // A text that no entry has makes findText return -1, which clears the selection; the call
      // still returns true.
      combo->setCurrentIndex(combo->findText(value));
    }
  } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
    const QList<QListWidgetItem*> found = list->findItems(value, Qt::MatchExactly);
    // Without an exact match, the current item is cleared.
    list->setCurrentItem(found.isEmpty() ? nullptr : found.first());
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(value);
  } else {
    return false;
  }
  return true;
}

int ControlSet::GetCheck(UINT id) const {
  auto* box = qobject_cast<QCheckBox*>(Get(id));
  // A missing control, or one that is not a check box, reads as unticked.
  return box != nullptr && box->isChecked() ? 1 : 0;
}

bool ControlSet::SetCheck(UINT id, int checked) {
  auto* box = qobject_cast<QCheckBox*>(Get(id));
  // Returns false when the id has no check box; any nonzero value ticks the box.
  if (box == nullptr) return false;
  box->setChecked(checked != 0);
  return true;
}

}  // namespace framework
