/*
 * Builds the dialogs' password message from resource texts for the first rule a new password
 * breaks.
 */
#include "validation/PasswordRule.h"

#include "platform/ResourceStrings.h"
#include "validation/PasswordValidation.h"

using platform::LoadResourceText;

namespace {

constexpr UINT kPasswordsMust = 132;

}  // namespace

bool PasswordRule::Check(const char* userName, const char* newPassword, const char* oldPassword,
                         GString& message) {
  int broken = CvValidatePassword(userName, newPassword, oldPassword);
  if (broken == 0) return true;
  GString rule;
  GString must;
  // The nonzero result of CvValidatePassword is itself the resource id of the broken rule's text.
  LoadResourceText(rule, static_cast<UINT>(broken));
  LoadResourceText(must, kPasswordsMust);
  message = rule + "\n\n" + must;
  return false;
}
