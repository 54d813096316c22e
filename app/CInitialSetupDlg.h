#pragma once

#include "framework/Dialog.h"

namespace app {

// The dialog "Initial Security Profile Setup" (template 145), offered at the
// first start when no profile was used yet. DoModal returns the id of the
// button that closed it: kCreate, kLogIn, kRecover (kept hidden by the
// template), kCancel or IDCANCEL for Exit.
class CInitialSetupDlg : public framework::Dialog {
 public:
  static constexpr UINT kCreate = 1029;
  static constexpr UINT kLogIn = 1031;
  static constexpr UINT kRecover = 1032;
  static constexpr UINT kCancel = 1094;

  explicit CInitialSetupDlg(QWidget* parent);

 protected:
  bool OnCommand(UINT id) override;
};

}  // namespace app
