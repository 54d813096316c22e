/*
 * Turns each request of the browser supervisor into a desktop action: a message box, a status
 * update on the view, or a modal dialog. Every dialog method holds an Application::BusyScope for
 * as long as its dialog is open. Both form confirmations go through ConfirmSubmit, which disables
 * the main window around the alert and enables it again afterwards.
 */
#include "app/DesktopBrowserHost.h"

#include "app/CBrowserProfileDlg.h"
#include "app/CSubmitAlertDlg.h"
#include "app/CVelgradeView.h"
#include "browser/NetscapeProfiles.h"
#include "engine/Velgrade.h"
#include "framework/Application.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"

using browser::SelectNetscapeProfile;
using engine::Velgrade;
using framework::Application;
using platform::IDOK;
using platform::MB_OK;
using platform::OutputDebugStringA;

namespace app {

void DesktopBrowserHost::ShowMessage(UINT id, UINT followingId, UINT icon, DWORD helpContext) {
  GString text = Velgrade::LoadMessage(id);
  // A nonzero followingId appends the second string-table message right after the first; no
  // separator is added here.
  if (followingId != 0) text += Velgrade::LoadMessage(followingId);
  Application::Get().MessageBox(text.Text(), MB_OK | icon, helpContext);
}

void DesktopBrowserHost::ShowStatus(UINT id) { view_.ShowStatusNow(Velgrade::LoadMessage(id)); }

void DesktopBrowserHost::RefreshStatus() { view_.RefreshStatus(); }

void DesktopBrowserHost::PostClose() { view_.PostFrameClose(); }

bool DesktopBrowserHost::IsBusy() { return view_.IsBusy(); }

bool DesktopBrowserHost::ChooseNetscapeProfile(const std::vector<GString>& names, const GString& current,
                                               int newLayout, bool okOnly) {
  // names.size() stands for "no match": when current is not among names, the dialog is given an
  // index one past the end.
  size_t selected = names.size();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == current) {
      selected = i;
      break;
    }
  }
  Application::BusyScope busy;
  CBrowserProfileDlg dialog(names, selected, okOnly, &view_);
  if (dialog.DoModal() != IDOK) return false;
  // The dialog has already been accepted, so a failure to record the chosen profile only goes to
  // debug output, and the method still returns true.
  if (!SelectNetscapeProfile(dialog.GetChosenName().Text(), newLayout)) {
    OutputDebugStringA("the chosen Netscape profile could not be recorded as CurrentUser\n");
  }
  return true;
}

bool DesktopBrowserHost::ChooseBrowserProfile(const std::vector<GString>& names, size_t& chosen, bool okOnly) {
  Application::BusyScope busy;
  CBrowserProfileDlg dialog(names, chosen, okOnly, &view_);
  if (dialog.DoModal() != IDOK) return false;
  // chosen is both the preselected index and, only on OK, the index the user picked; on cancel it
  // keeps the value it came in with.
  chosen = dialog.GetChosenIndex();
  return true;
}

bool DesktopBrowserHost::ConfirmSignedForm(int& showAgain) {
  return ConfirmSubmit(CSubmitAlertDlg::kSignedForm, showAgain);
}

bool DesktopBrowserHost::ConfirmUnprotectedForm(int& showAgain) {
  return ConfirmSubmit(CSubmitAlertDlg::kUnprotectedForm, showAgain);
}

bool DesktopBrowserHost::ConfirmSubmit(UINT templateId, int& showAgain) {
  QWidget* main = Application::Get().GetMainWindow();
  // When there is no main window, nothing is disabled here and nothing is enabled again below.
  if (main != nullptr) main->setEnabled(false);
  int result;
  {
    Application::BusyScope busy;
    // Parentless: the main window is disabled meanwhile, and the alert is
    // centred on the desktop.
    CSubmitAlertDlg dialog(templateId, showAgain, nullptr);
    result = dialog.DoModal();
  }
  if (main != nullptr) main->setEnabled(true);
  return result == IDOK;
}

}  // namespace app
