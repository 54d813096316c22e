#pragma once

#include "common/GString.h"
#include "platform/Win32Types.h"
#include "resources/ResourceDirectory.h"

namespace framework {

// The dialogs, menus, images and help pages of the resource library, looked
// up by number. They come from the process's resource instance (see
// platform/ResourceStrings.h), so a test can install a library of its own.
class ResourceLibrary {
 public:
  // The name of the resource library as the user knows it.
  static constexpr const char* kLibraryName = "velgres.dll";

  // True when the resource instance loads and its directory holds every
  // table, each sorted by number. The program checks this once at start and
  // ends with its own string 1 when it fails.
  static bool IsUsable();

  // Null when the library is unusable or holds no such resource.
  static const DialogResource* FindDialog(UINT id);
  static const MenuResource* FindMenu(UINT id);
  static const ImageResource* FindImage(UINT id);
  static const HelpTopic* FindHelpTopic(UINT context);
};

}  // namespace framework
