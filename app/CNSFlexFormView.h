#pragma once

#include "app/FlexLayoutManager.h"
#include "framework/FormView.h"

namespace app {

// The message a form view sends its frame once the frame fits the form: the
// frame takes its size then as its smallest.
UINT GetSetMinTrackSizeMessage();

// A resizable form view: its registered controls follow their flexes as
// the frame grows; in a frame smaller than the form they stay in place.
class CNSFlexFormView : public framework::FormView {
 public:
  explicit CNSFlexFormView(UINT templateId);

  void AddControl(UINT id, const HorizontalFlex& horizontal, const VerticalFlex& vertical) {
    layout_.AddControl(id, horizontal, vertical);
  }
  FlexLayoutManager& Layout() { return layout_; }

  // Fits the frame to the form, tells the frame its smallest size.
  void OnInitialUpdate() override;

 protected:
  void OnCreate(int cx, int cy) override;
  void OnSize(int type, int cx, int cy) override;

 private:
  FlexLayoutManager layout_;
};

}  // namespace app
