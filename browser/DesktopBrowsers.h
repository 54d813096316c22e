#pragma once

#include "browser/BrowserKind.h"
#include "common/GString.h"

namespace browser {

// The browsers of a freedesktop desktop, found through their desktop
// entries: the default one (the first handler of "x-scheme-handler/http" in
// the mimeapps.list files) and, failing that, the installed ones that
// handle http (mimeinfo.cache, then the entries' MimeType lines in the
// order of their names, as xdg-settings finds them) of the Firefox and
// Chromium families. The folders are
// those of the XDG base directories (XDG_CONFIG_HOME, XDG_CONFIG_DIRS,
// XDG_DATA_HOME, XDG_DATA_DIRS with their defaults below HOME and /usr).
class DesktopBrowsers {
 public:
  // The family of the program that command starts (its first argument; the
  // name, and the name of the file a link leads to, decide): Firefox,
  // Chromium, or Unknown.
  static BrowserKind KindOfCommand(const char* command);

  // The first supported browser, the default one first: its kind and the
  // command of its desktop entry, with the field codes for URLs turned into
  // "%1" in double quotes and the others removed. Unknown with an empty
  // command when there is none.
  static BrowserKind FindBrowser(GString& command);

  // The command of the first browser of kind, the default one first; empty
  // when there is none.
  static GString CommandFor(BrowserKind kind);

  // The Exec value of a desktop entry made into a command line (see
  // FindBrowser).
  static GString CommandFromExec(const char* exec);
};

}  // namespace browser
