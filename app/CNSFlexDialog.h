#pragma once

#include "app/FlexLayoutManager.h"
#include "framework/Dialog.h"

namespace app {

// The id of a dialog's Apply-now button.
constexpr UINT ID_APPLY_NOW = 12321;

// A resizable dialog: its registered controls follow their flexes as it
// grows, and it cannot shrink below the size it opened with.
//
// OK and Apply-now save and validate the data, then call Apply with the
// apply argument; OK closes the dialog when both succeed, Apply-now clears
// the modified flag (which disables the Apply-now button).
class CNSFlexDialog : public framework::Dialog {
 public:
  CNSFlexDialog(UINT templateId, QWidget* parent, DWORD applyArgument = 0);

  void AddControl(UINT id, const HorizontalFlex& horizontal, const VerticalFlex& vertical) {
    layout_.AddControl(id, horizontal, vertical);
  }
  void SetModified(bool modified);
  bool IsModified() const { return modified_; }
  void SetApplyArgument(DWORD argument) { applyArgument_ = argument; }
  QSize GetMinTrackSize() const { return minTrackSize_; }
  FlexLayoutManager& Layout() { return layout_; }

  // Saves what the dialog holds; non-zero for success. The base returns 1.
  virtual int Apply(DWORD argument) { return 1; }

 protected:
  bool OnInitDialog() override;
  bool OnCommand(UINT id) override;
  void OnOK() override;
  void OnSize(int type, int cx, int cy) override;

 private:
  bool SaveAndApply();

  FlexLayoutManager layout_;
  QSize minTrackSize_;
  bool modified_ = false;
  DWORD applyArgument_;
};

}  // namespace app
