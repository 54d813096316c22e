#pragma once

#include <vector>

#include "common/GString.h"
#include "framework/Dialog.h"

namespace app {

// The dialog "Select Browser Profile" (template 165): list box 1073 offers
// the browser's profiles in their order with the current one selected.
// okOnly (the browser is named but not started by us) shows "OK" (1) and the
// reminder text 1100; otherwise "Start Browser" (1101) and "Exit" (2) are
// shown. "OK" and "Start Browser" end the dialog with IDOK when an entry is
// selected, "Exit" with IDCANCEL.
class CBrowserProfileDlg : public framework::Dialog {
 public:
  static constexpr UINT kTemplate = 165;
  static constexpr UINT kProfileList = 1073;
  static constexpr UINT kReminderText = 1100;
  static constexpr UINT kStartBrowser = 1101;

  // current: index into names of the entry selected at first; an index past
  // the end selects none.
  CBrowserProfileDlg(const std::vector<GString>& names, size_t current, bool okOnly, QWidget* parent);

  // After IDOK: the index and the name of the entry chosen.
  size_t GetChosenIndex() const { return chosenIndex_; }
  const GString& GetChosenName() const { return chosenName_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(UINT id) override;

 private:
  void ShowButtons();

  std::vector<GString> names_;
  size_t current_;
  bool okOnly_;
  size_t chosenIndex_ = 0;
  GString chosenName_;
};

}  // namespace app
