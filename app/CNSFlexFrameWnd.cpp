/*
 * Caps the frame's shrinking: when its form view sends the set-min-track-size message, the current
 * size becomes the minimum; all other messages go to FrameWindow.
 */
#include "app/CNSFlexFrameWnd.h"

#include "app/CNSFlexFormView.h"

using framework::LPARAM;
using framework::LRESULT;
using framework::WPARAM;

namespace app {

LRESULT CNSFlexFrameWnd::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != GetSetMinTrackSizeMessage()) return FrameWindow::OnMessage(message, wParam, lParam);
  minTrackSize_ = size();
  setMinimumSize(minTrackSize_);
  return 1;
}

}  // namespace app
