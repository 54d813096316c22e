#pragma once

#include "app/CNSFlexDialog.h"
#include "common/GString.h"

namespace app {

// The dialog "Registration Error" (template 142) shown when an enrollment
// fails: the HTTP reply code (or title) of the failure in field 1016 and
// the server's explanation, read-only, in field 1034, which grows with the
// dialog.
class CRegistrationErrorDlg : public CNSFlexDialog {
 public:
  static constexpr UINT kTemplate = 142;
  static constexpr UINT kReplyCode = 1016;
  static constexpr UINT kServerText = 1034;

  CRegistrationErrorDlg(const GString& replyCode, const GString& serverText, QWidget* parent);

 protected:
  bool OnInitDialog() override;

 private:
  GString replyCode_;
  GString serverText_;
};

}  // namespace app
