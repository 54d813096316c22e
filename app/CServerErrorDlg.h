#pragma once

#include "common/GString.h"
#include "framework/Dialog.h"

namespace app {

// The dialog "Error From Secure Server" (template 214): the reply a secure
// server sent without protection, read-only in field 1034, above every
// other window while it is open.
class CServerErrorDlg : public framework::Dialog {
 public:
  static constexpr UINT kTemplate = 214;
  static constexpr UINT kText = 1034;

  CServerErrorDlg(const GString& text, QWidget* parent);

 protected:
  bool OnInitDialog() override;

 private:
  GString text_;
};

}  // namespace app
