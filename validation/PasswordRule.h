#pragma once

#include "common/GString.h"

// The password rule of the dialogs (CvValidatePassword) for the programs and
// front ends that ask for passwords without them, with the dialogs' message:
// the text of the broken rule, a blank line and text 132, which lists what a
// password must be.
class PasswordRule {
 public:
  // True when newPassword is acceptable for userName (oldPassword may be
  // null). Otherwise message receives the text to show.
  static bool Check(const char* userName, const char* newPassword, const char* oldPassword, GString& message);
};
