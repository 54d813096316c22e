#pragma once

#include "browser/BrowserSupervisorHost.h"

namespace app {

// The console's answers for the browser supervision: messages and the status
// go to standard error as lines, the Netscape profile in use is kept (the
// user chooses it in the browser's own profile manager), as is the default
// profile of other browsers (named on a line), a signed form is
// confirmed as the console confirms it (ConsoleSigning), and a form going
// out unprotected is let through with a warning line. Nothing the console
// shows keeps the program busy.
class ConsoleBrowserHost : public browser::BrowserSupervisorHost {
 public:
  void ShowMessage(UINT id, UINT followingId, UINT icon, DWORD helpContext) override;
  void ShowStatus(UINT id) override;
  void RefreshStatus() override {}
  void PostClose() override { closeRequested_ = true; }
  bool IsBusy() override { return false; }
  bool ChooseNetscapeProfile(const std::vector<GString>& names, const GString& current, int newLayout,
                             bool okOnly) override;
  bool ChooseBrowserProfile(const std::vector<GString>& names, size_t& chosen, bool okOnly) override;
  bool ConfirmSignedForm(int& showAgain) override;
  bool ConfirmUnprotectedForm(int& showAgain) override;

  // True once the supervision asked for the program to end.
  bool IsCloseRequested() const { return closeRequested_; }

 private:
  bool closeRequested_ = false;
};

}  // namespace app
