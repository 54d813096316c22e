#pragma once

#include "framework/FrameWindow.h"

// A resizable frame that cannot shrink below the size it had when its form
// view told it (no limit before that).
class CNSFlexFrameWnd : public FrameWindow {
 public:
  QSize GetMinTrackSize() const { return minTrackSize_; }

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  QSize minTrackSize_{0, 0};
};
