#pragma once

#include "app/CDialogWithPrompt.h"
#include "common/GString.h"

namespace app {

// The change-password dialog (template 131) of the signed-on profile.
//
// OK checks, in this order: the current password has at least 8
// characters (text 107); the new password passes the password rule for the
// profile's short name with the current password as the old one; the
// confirmation equals the new password (text 108). The three passwords are
// overwritten with zero bytes when the dialog is destroyed.
class CChangePasswordDlg : public CDialogWithPrompt {
 public:
  static constexpr UINT kTemplate = 131;
  static constexpr UINT kOldPassword = 1002;
  static constexpr UINT kNewPassword = 1000;
  static constexpr UINT kConfirmation = 1012;

  // profileName: the short name of the signed-on profile.
  CChangePasswordDlg(const GString& profileName, QWidget* parent);
  ~CChangePasswordDlg() override;

  const GString& GetOldPassword() const { return oldPassword_; }
  const GString& GetNewPassword() const { return newPassword_; }

 protected:
  void DoDataExchange(framework::DataExchange& exchange) override;

 private:
  GString profileName_;
  GString oldPassword_;
  GString newPassword_;
  GString confirmation_;
};

}  // namespace app
