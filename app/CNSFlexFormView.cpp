/*
 * Form view base that records its created size in the flex layout and lays out its controls on
 * each non-minimised resize. At initial update it fits the enclosing frame to itself and sends
 * that frame a registered message.
 */
#include "app/CNSFlexFormView.h"

#include "framework/Dialog.h"
#include "framework/FrameWindow.h"

using framework::FrameWindow;
using framework::kSizeMinimized;
using framework::RegisterWindowMessageA;

namespace app {

UINT GetSetMinTrackSizeMessage() {
  // Registered once and cached, so every caller gets the same message id for this name.
  static const UINT message = RegisterWindowMessageA("NSFLEX_WM_SETMINTRACKSIZE");
  return message;
}

CNSFlexFormView::CNSFlexFormView(UINT templateId) : FormView(templateId), layout_(this) {}

void CNSFlexFormView::OnCreate(int cx, int cy) { layout_.SetInitialSize(cx, cy); }

void CNSFlexFormView::OnInitialUpdate() {
  auto* frame = dynamic_cast<FrameWindow*>(window());
  // Nothing happens when the top-level window is not a FrameWindow.
  if (frame == nullptr) return;
  frame->ResizeToFitView();
  // Sent after the frame is resized, so a frame handling the message sees its fitted size.
  frame->Messages().SendMessage(GetSetMinTrackSizeMessage());
}

void CNSFlexFormView::OnSize(int type, int cx, int cy) {
  if (type != kSizeMinimized) layout_.LayOut(cx, cy);
}

}  // namespace app
