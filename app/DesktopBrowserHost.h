#pragma once

#include "browser/BrowserSupervisorHost.h"

namespace app {

class CVelgradeView;

// The desktop's answers for the browser supervision: messages in the
// program's message boxes, the status in the main view, the close posted to
// the main frame, the view's busy counter, and the dialogs "Select Browser
// Profile" (165), "Security Information" (150) and "Submit Signed Form?"
// (166). The busy counter is raised while any of them is open, and the main
// window is disabled while an alert is shown.
//
// The view is not owned and must outlive the host.
class DesktopBrowserHost : public browser::BrowserSupervisorHost {
 public:
  explicit DesktopBrowserHost(CVelgradeView& view) : view_(view) {}

  void ShowMessage(UINT id, UINT followingId, UINT icon, DWORD helpContext) override;
  void ShowStatus(UINT id) override;
  void RefreshStatus() override;
  void PostClose() override;
  bool IsBusy() override;
  bool ChooseNetscapeProfile(const std::vector<GString>& names, const GString& current, int newLayout,
                             bool okOnly) override;
  bool ChooseBrowserProfile(const std::vector<GString>& names, size_t& chosen, bool okOnly) override;
  bool ConfirmSignedForm(int& showAgain) override;
  bool ConfirmUnprotectedForm(int& showAgain) override;

 private:
  bool ConfirmSubmit(UINT templateId, int& showAgain);

  CVelgradeView& view_;
};

}  // namespace app
