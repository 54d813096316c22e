/*
 * Answers the browser supervisor's host calls on the console. Message and status ids become texts
 * loaded from the engine's message table, printed to standard error as labelled lines. Profile
 * choices are taken without asking and only announced. A signed form is confirmed by the console's
 * signing answer, and an unprotected form is let through with a warning. Every choice and
 * confirmation method here returns true or passes the signing answer on; none of them cancels on
 * its own.
 */
#include "app/ConsoleBrowserHost.h"

#include <cstdio>

#include "app/ConsoleFrontEnd.h"
#include "app/ConsoleSigning.h"
#include "browser/NetscapeProfiles.h"
#include "engine/Velgrade.h"
#include "platform/MessageBox.h"

using browser::SelectNetscapeProfile;
using engine::kMessageError;
using engine::kMessageInformation;
using engine::kMessageWarning;
using engine::Velgrade;
using platform::MB_ICONEXCLAMATION;
using platform::MB_ICONSTOP;

namespace app {

namespace {

void PrintLine(const GString& text, int kind) {
  std::fputs(ConsoleFrontEnd::FormatMessageLine(text.Text(), kind).Text(), stderr);
}

// The stop icon reads as an error and the exclamation icon as a warning; any other icon, including
// none, reads as information.
int KindOfIcon(UINT icon) {
  if (icon == MB_ICONSTOP) return kMessageError;
  if (icon == MB_ICONEXCLAMATION) return kMessageWarning;
  return kMessageInformation;
}

}  // namespace

void ConsoleBrowserHost::ShowMessage(UINT id, UINT followingId, UINT icon, DWORD) {
  GString text = Velgrade::LoadMessage(id);
  // A following id of 0 means there is no continuation. Otherwise the two loaded texts are joined
  // with no separator between them.
  if (followingId != 0) text += Velgrade::LoadMessage(followingId);
  PrintLine(text, KindOfIcon(icon));
}

void ConsoleBrowserHost::ShowStatus(UINT id) { PrintLine(Velgrade::LoadMessage(id), kMessageInformation); }

bool ConsoleBrowserHost::ChooseBrowserProfile(const std::vector<GString>& names, size_t& chosen, bool) {
  if (chosen < names.size())
    PrintLine(GString("using the browser profile ") + names[chosen], kMessageInformation);
  return true;
}

bool ConsoleBrowserHost::ChooseNetscapeProfile(const std::vector<GString>& names, const GString& current,
                                               int newLayout, bool) {
  // An empty current profile falls back to the first listed name. When the list is empty as well,
  // chosen stays empty.
  GString chosen = current.IsEmpty() && !names.empty() ? names.front() : current;
  // A failure to record the profile only adds a warning line. The profile is still announced as in
  // use, and true is returned.
  if (!SelectNetscapeProfile(chosen.Text(), newLayout)) {
    PrintLine(GString("cannot record the Netscape profile ") + chosen, kMessageWarning);
  }
  PrintLine(GString("using the Netscape profile ") + chosen, kMessageInformation);
  return true;
}

bool ConsoleBrowserHost::ConfirmSignedForm(int& showAgain) {
  showAgain = 1;
  // Passes no input context and 1 for a signed form, and returns the console's signing answer
  // unchanged.
  return ConsoleSigning::Confirm(nullptr, 1);
}

bool ConsoleBrowserHost::ConfirmUnprotectedForm(int& showAgain) {
  showAgain = 1;
  PrintLine("a form is being sent to a site that Velgrade does not protect", kMessageWarning);
  return true;
}

}  // namespace app
