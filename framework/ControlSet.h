#pragma once

#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "common/GString.h"
#include "framework/DialogUnits.h"
#include "platform/Win32Types.h"
#include "resources/ResourceDirectory.h"

namespace framework {

constexpr UINT IDC_STATIC = 0xFFFF;
constexpr UINT IDHELP = 9;

// The child controls of a dialog or form, built from a dialog template and
// found by control id.
//
// Each control is a child widget of the owner, placed from the template's
// dialog units with the owner's font, and named "control<id>". Push buttons,
// check boxes and banner buttons report their clicks through the command
// function with their id. The owner owns the widgets; this object only maps
// ids to them and must not outlive the owner.
class ControlSet {
 public:
  using CommandFunction = std::function<void(UINT id)>;

  // Builds every control of the template on `owner`; returns the template's
  // client size in pixels.
  QSize Build(const DialogResource& resource, QWidget* owner, const CommandFunction& onCommand);

  // The control with `id`, or null (also for IDC_STATIC).
  QWidget* Get(UINT id) const;
  // Every control in template order.
  const std::vector<QWidget*>& All() const { return widgets_; }
  const DialogUnits* Units() const { return units_.get(); }

  // The text of an edit, combo box (its edit text or selection), list box
  // (the selection), static text or button; empty when there is no control.
  GString GetText(UINT id) const;
  // Sets the same texts; a list box selects the entry with that text.
  bool SetText(UINT id, const char* text);
  // 1 when a check box is ticked, else 0.
  int GetCheck(UINT id) const;
  bool SetCheck(UINT id, int checked);

 private:
  QWidget* Create(const DialogControl& control, QWidget* owner, const CommandFunction& onCommand);

  std::vector<QWidget*> widgets_;
  std::vector<UINT> ids_;
  std::unique_ptr<DialogUnits> units_;
};

}  // namespace framework
