#pragma once

#include "common/GString.h"
#include "platform/MessageBox.h"
#include "platform/Win32Types.h"

namespace framework {

class ControlSet;

// One exchange of data between a dialog's controls and its members.
//
// Loading copies members into the controls; saving copies the controls into
// the members and validates them. The first failure shows its message with
// the exclamation icon, moves the focus to the offending control and turns
// every later step of the same exchange into a no-op, so the dialog stays
// open with the focus on the first bad field.
class DataExchange {
 public:
  DataExchange(ControlSet& controls, bool saveAndValidate);

  bool IsSaving() const { return saving_; }
  bool Failed() const { return failed_; }
  UINT FailedControl() const { return failedControl_; }

  // An edit, combo box, list box or static text and a string member.
  void Text(UINT id, GString& value);
  // A check box and an int member (0 or 1).
  void Check(UINT id, int& value);
  // An edit and an int member; saving refuses text that is not a decimal
  // integer between minimum and maximum with `message` (its %s, %s are the
  // bounds) shown with `icon`.
  void Integer(UINT id, int& value, int minimum, int maximum, const char* message,
               UINT icon = platform::MB_ICONEXCLAMATION);
  // Saving refuses a text shorter than minimum or longer than maximum
  // characters with `message`.
  void Length(UINT id, const GString& value, int minimum, int maximum, const char* message);

  // Fails the exchange on control `id` with `message` shown with `icon`.
  void Fail(UINT id, const char* message, UINT icon = platform::MB_ICONEXCLAMATION);

 private:
  ControlSet& controls_;
  bool saving_;
  bool failed_ = false;
  UINT failedControl_ = 0;
};

}  // namespace framework
