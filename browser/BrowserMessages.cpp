/*
 * Prefers the string-table text for id and falls back to built-in English only for the two
 * messages the browser code shows; a load that succeeds with empty text also falls back.
 */
#include "browser/BrowserMessages.h"

#include "common/MessageIds.h"
#include "platform/ResourceStrings.h"

using common::kMsgBrowserRestoreFailed;
using common::kMsgCloseBrowser;
using platform::LoadResourceText;

namespace browser {

GString LoadBrowserMessage(UINT id) {
  GString text;
  if (LoadResourceText(text, id) && !text.IsEmpty()) return text;
  switch (id) {
    case kMsgCloseBrowser:
      return "Velgrade needs to close your browser and modify its settings.  Click 'OK' to have this "
             "done for you or click 'Cancel' to exit your Velgrade session. The new settings will take "
             "effect the next time your browser is started.";
    case kMsgBrowserRestoreFailed:
      return "Velgrade failed to restore the browser's settings. Please see the online help.";
    default:
      return text;
  }
}

}  // namespace browser
