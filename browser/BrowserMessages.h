#pragma once

#include "common/GString.h"
#include "platform/Win32Types.h"

namespace browser {

// The caption of the browser code's message boxes.
constexpr const char* kBrowserMessageCaption = "Velgrade";

// The text of string-table message id. When the resource library cannot give
// it, the English text of kMsgCloseBrowser and kMsgBrowserRestoreFailed is
// used, so that the user is still told.
GString LoadBrowserMessage(UINT id);

}  // namespace browser
