/*
 * Writes two registry files into the test's Windows folder, one opening http links with iexplore
 * and html files with the given command, one turning the proxy off, and returns the second's path.
 */
#include "tests/desktop/StandInBrowser.h"

std::string InstallStandInBrowser(const TestWindowsFolder& folder, const std::string& command) {
  // Backslashes are doubled before quotes are escaped, so an escaped quote's own backslash is not
  // doubled again: C:\a "b" becomes C:\\a \"b\".
  WriteText(folder.File("HKEY_CLASSES_ROOT.reg"),
            "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\n@=\"iexplore\"\n\n"
            "[HKEY_CLASSES_ROOT\\htmlfile\\shell\\open\\command]\n@=\"" +
                ReplaceAll(ReplaceAll(command, "\\", "\\\\"), "\"", "\\\"") + "\"\n");
  const std::string settings = folder.File("HKEY_CURRENT_USER.reg");
  WriteText(
      settings,
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
      "\"ProxyEnable\"=hex:00,00,00,00\n\"ProxyServer\"=\"\"\n\"AutoConfigUrl\"=\"\"\n"
      "\"WarnAlwaysOnPost\"=dword:00000000\n\"WarnOnPost\"=dword:00000001\n\"ProxyHttp1.1\"=dword:00000001\n");
  return settings;
}
