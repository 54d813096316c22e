#pragma once

#include "app/CDialogWithPrompt.h"
#include "common/GString.h"

namespace app {

// The choose-password dialog (template 160) for a profile being made.
//
// OK checks, in this order: the password has at least 8 characters (text
// 162); the confirmation equals it (text 108); it passes the password rule
// for the profile's path with no old password. Both passwords are
// overwritten with zero bytes when the dialog is destroyed.
class CChoosePasswordDlg : public CDialogWithPrompt {
 public:
  static constexpr UINT kTemplate = 160;
  static constexpr UINT kPassword = 1000;
  static constexpr UINT kConfirmation = 1012;

  // profilePath: the profile the password is for.
  CChoosePasswordDlg(const GString& profilePath, QWidget* parent);
  ~CChoosePasswordDlg() override;

  const GString& GetPassword() const { return password_; }

 protected:
  void DoDataExchange(framework::DataExchange& exchange) override;

 private:
  GString profilePath_;
  GString password_;
  GString confirmation_;
};

}  // namespace app
