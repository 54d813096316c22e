/*
 * Builds a form's controls from its template onto itself. Button commands go to OnCommand,
 * OnCreate gets the size in pixels, and OnSize gets later size changes.
 */
#include "framework/FormView.h"

#include <QResizeEvent>

#include "framework/Dialog.h"
#include "framework/ResourceLibrary.h"

namespace framework {

FormView::FormView(UINT templateId) : templateId_(templateId), messages_(*this) {}

bool FormView::Create(QWidget* parent) {
  const DialogResource* resource = ResourceLibrary::FindDialog(templateId_);
  if (resource == nullptr) return false;
  setParent(parent);
  formSize_ = controls_.Build(*resource, this, [this](UINT id) { OnCommand(id); });
  resize(formSize_);
  OnCreate(formSize_.width(), formSize_.height());
  return true;
}

void FormView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  QWidget* top = window();
  // The state is read from the top-level window, because a child view has no minimized or
  // maximized state of its own.
  const int type = top->isMinimized() ? kSizeMinimized : top->isMaximized() ? kSizeMaximized : kSizeRestored;
  OnSize(type, event->size().width(), event->size().height());
}

}  // namespace framework
