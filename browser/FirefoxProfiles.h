#pragma once

#include <vector>

#include "common/GString.h"
#include "platform/Win32Types.h"

namespace browser {

// Finds the Firefox profile the program changes, from the profile list
// "profiles.ini" and the installations' defaults "installs.ini" in the
// Firefox folder: ~/.mozilla/firefox, or, where that does not exist,
// $XDG_CONFIG_HOME/mozilla/firefox. The profile is the default of the
// installation when the installations agree on one, else the profile marked
// Default=1, else the only one, else the first listed.
class FirefoxProfiles {
 public:
  // The Firefox folder described above.
  static GString FirefoxFolder();

  // One profile of the list: its name and folder.
  struct Profile {
    GString name;
    GString folder;
  };

  // Every profile listed, in the list's order, and the index of the default
  // one described above; false with failure set as for FindDefaultProfile.
  static bool ListProfiles(std::vector<Profile>& profiles, size_t& defaultIndex, UINT& failure);

  // The default profile's folder; false with failure set to the string-table
  // message that explains why: no profiles.ini or a profile folder that does
  // not exist (2182), a profiles.ini that lists no profile or cannot be read
  // (2185), which also stands for a profiles.ini with lines of no INI form.
  static bool FindDefaultProfile(GString& folder, UINT& failure);
};

}  // namespace browser
