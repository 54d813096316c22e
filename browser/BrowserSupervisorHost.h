#pragma once

#include <vector>

#include "common/GString.h"
#include "platform/Win32Types.h"

namespace browser {

// What the browser supervision needs from the front end that owns it: the
// boxes, dialogs and status of the main window, and the request to end the
// program. Every call comes on the user-interface thread; the host keeps its
// busy counter raised while one of its boxes or dialogs is open.
class BrowserSupervisorHost {
 public:
  virtual ~BrowserSupervisorHost() = default;

  // Shows string-table message id, followed directly by message followingId
  // when that is not 0, in one box with icon (MB_ICONSTOP, ...) and help
  // context (0 for none). Returns when the user has closed it.
  virtual void ShowMessage(UINT id, UINT followingId, UINT icon, DWORD helpContext) = 0;
  // Makes message id the status text and shows it at once.
  virtual void ShowStatus(UINT id) = 0;
  // Has the status text worked out afresh at the next tick.
  virtual void RefreshStatus() = 0;
  // Asks the main window to close, which ends the program.
  virtual void PostClose() = 0;
  // True while a box or dialog of the program is open.
  virtual bool IsBusy() = 0;

  // "Select Browser Profile": offers names with current selected. okOnly
  // (no browser is started, the browser was named) offers "OK" and the
  // reminder text instead of "Start Browser" and "Exit". On "OK" or "Start
  // Browser" the host records the choice with SelectNetscapeProfile
  // (browser/NetscapeProfiles.h) and returns true; "Exit" returns false.
  virtual bool ChooseNetscapeProfile(const std::vector<GString>& names, const GString& current, int newLayout,
                                     bool okOnly) = 0;
  // "Select Browser Profile" for a browser that is not Netscape (Firefox):
  // offers names with chosen selected; on "OK" or "Start Browser" sets
  // chosen to the selection and returns true, "Exit" returns false. okOnly
  // as above. A host without the dialog keeps chosen and returns true.
  virtual bool ChooseBrowserProfile(const std::vector<GString>& names, size_t& chosen, bool okOnly) {
    return true;
  }
  // "Submit Signed Form?": true for "Continue", with showAgain set to the
  // state of "Show This Alert Next Time" (which starts ticked).
  virtual bool ConfirmSignedForm(int& showAgain) = 0;
  // "Security Information", before a form goes out unprotected: the same.
  virtual bool ConfirmUnprotectedForm(int& showAgain) = 0;
};

}  // namespace browser
