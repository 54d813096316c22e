#pragma once

#include "framework/FrameWindow.h"

namespace app {

// A resizable frame that cannot shrink below the size it had when its form
// view told it (no limit before that).
class CNSFlexFrameWnd : public framework::FrameWindow {
 public:
  QSize GetMinTrackSize() const { return minTrackSize_; }

  framework::LRESULT OnMessage(UINT message, framework::WPARAM wParam, framework::LPARAM lParam) override;

 private:
  QSize minTrackSize_{0, 0};
};

}  // namespace app
