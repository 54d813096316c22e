#include "browser/DesktopBrowsers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "browser/BrowserDetection.h"
#include "platform/Files.h"
#include "platform/Profile.h"

using platform::_access;
using platform::GetPrivateProfileStringA;
using platform::kAccessRead;

namespace browser {

namespace {

constexpr DWORD kValueBufferSize = 4096;
constexpr const char* kHttpHandlerKey = "x-scheme-handler/http";

struct FamilyName {
  const char* part;
  BrowserKind kind;
};

constexpr FamilyName kFamilyNames[] = {
    {"firefox", BrowserKind::Firefox},   {"iceweasel", BrowserKind::Firefox},
    {"librewolf", BrowserKind::Firefox}, {"chromium", BrowserKind::Chromium},
    {"chrome", BrowserKind::Chromium},   {"brave", BrowserKind::Chromium},
    {"vivaldi", BrowserKind::Chromium},  {"microsoft-edge", BrowserKind::Chromium},
    {"opera", BrowserKind::Chromium},
};

GString EnvironmentOr(const char* name, const GString& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? GString(value) : fallback;
}

GString Home() { return EnvironmentOr("HOME", GString()); }

// The folders of a colon-separated list, only absolute ones.
std::vector<GString> SplitFolders(const GString& list) {
  std::vector<GString> folders;
  int start = 0;
  while (start <= list.GetLength()) {
    int colon = list.Find(':', start);
    int end = colon < 0 ? list.GetLength() : colon;
    GString folder = list.Mid(start, end - start);
    if (!folder.IsEmpty() && folder.GetAt(0) == '/') folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

std::vector<GString> ConfigFolders() {
  std::vector<GString> folders{EnvironmentOr("XDG_CONFIG_HOME", Home() + "/.config")};
  for (const GString& folder : SplitFolders(EnvironmentOr("XDG_CONFIG_DIRS", "/etc/xdg")))
    folders.push_back(folder);
  return folders;
}

std::vector<GString> ApplicationFolders() {
  std::vector<GString> folders{EnvironmentOr("XDG_DATA_HOME", Home() + "/.local/share") + "/applications"};
  for (const GString& folder : SplitFolders(EnvironmentOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))) {
    folders.push_back(folder + "/applications");
  }
  return folders;
}

GString ReadIniValue(const char* file, const char* section, const char* key) {
  char value[kValueBufferSize];
  GetPrivateProfileStringA(section, key, "", value, sizeof value, file);
  return value;
}

// The command of the desktop entry id; empty when no entry of that id has
// an Exec line. A name with a '/' is no desktop id.
GString CommandOfEntry(const GString& id) {
  if (id.IsEmpty() || id.Find('/') >= 0) return GString();
  for (const GString& folder : ApplicationFolders()) {
    GString path = folder + "/" + id;
    if (_access(path, kAccessRead) != 0) continue;
    return DesktopBrowsers::CommandFromExec(ReadIniValue(path, "Desktop Entry", "Exec"));
  }
  return GString();
}

// The desktop ids of a list value "a.desktop;b.desktop;".
void AppendIds(const GString& list, std::vector<GString>& ids) {
  int start = 0;
  while (start < list.GetLength()) {
    int semicolon = list.Find(';', start);
    int end = semicolon < 0 ? list.GetLength() : semicolon;
    GString id = list.Mid(start, end - start);
    id.Trim();
    if (!id.IsEmpty()) ids.push_back(id);
    start = end + 1;
  }
}

// The entries of folder that declare the http scheme among their types, in
// the order of their names (as xdg-mime finds them).
void AppendDeclaredHandlers(const GString& folder, std::vector<GString>& ids) {
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder.Text(), error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    GString types = ReadIniValue(folder + "/" + name.c_str(), "Desktop Entry", "MimeType");
    if ((GString(";") + types).Find(";x-scheme-handler/http;") >= 0) ids.push_back(name.c_str());
  }
}

// The desktop ids of the http handlers: the defaults of the mimeapps.list
// files first, then those the installed entries declare (mimeinfo.cache,
// then the entries themselves), in the order of the files.
std::vector<GString> HandlerIds() {
  std::vector<GString> files;
  for (const GString& folder : ConfigFolders()) files.push_back(folder + "/mimeapps.list");
  for (const GString& folder : ApplicationFolders()) files.push_back(folder + "/mimeapps.list");
  std::vector<GString> ids;
  for (const GString& file : files) {
    if (_access(file, kAccessRead) == 0)
      AppendIds(ReadIniValue(file, "Default Applications", kHttpHandlerKey), ids);
  }
  for (const GString& folder : ApplicationFolders()) {
    GString cache = folder + "/mimeinfo.cache";
    if (_access(cache, kAccessRead) == 0) AppendIds(ReadIniValue(cache, "MIME Cache", kHttpHandlerKey), ids);
  }
  for (const GString& folder : ApplicationFolders()) AppendDeclaredHandlers(folder, ids);
  return ids;
}

BrowserKind KindOfName(GString name) {
  name.MakeLower();
  for (const FamilyName& family : kFamilyNames) {
    if (name.Find(family.part) >= 0) return family.kind;
  }
  return BrowserKind::Unknown;
}

GString BaseName(const GString& path) { return path.Mid(path.ReverseFind('/') + 1); }

// The first browser of kind (Unknown: of any supported kind).
BrowserKind FindFirst(BrowserKind wanted, GString& command) {
  std::vector<GString> ids = HandlerIds();
  for (const GString& id : ids) {
    GString candidate = CommandOfEntry(id);
    BrowserKind kind = DesktopBrowsers::KindOfCommand(candidate);
    if (kind == BrowserKind::Unknown || (wanted != BrowserKind::Unknown && kind != wanted)) continue;
    command = candidate;
    return kind;
  }
  command.Empty();
  return BrowserKind::Unknown;
}

}  // namespace

BrowserKind DesktopBrowsers::KindOfCommand(const char* command) {
  if (command == nullptr || command[0] == '\0') return BrowserKind::Unknown;
  GString program(command);
  if (!ExtractProgramPath(program.GetBuffer(program.GetLength()))) return BrowserKind::Unknown;
  program.ReleaseBuffer();
  BrowserKind kind = KindOfName(BaseName(program));
  if (kind != BrowserKind::Unknown) return kind;
  char resolved[PATH_MAX];
  if (realpath(program, resolved) == nullptr) return BrowserKind::Unknown;
  return KindOfName(BaseName(resolved));
}

BrowserKind DesktopBrowsers::FindBrowser(GString& command) { return FindFirst(BrowserKind::Unknown, command); }

GString DesktopBrowsers::CommandFor(BrowserKind kind) {
  GString command;
  FindFirst(kind, command);
  return command;
}

GString DesktopBrowsers::CommandFromExec(const char* exec) {
  GString command;
  for (const char* p = exec; *p != '\0'; ++p) {
    if (*p != '%') {
      command += *p;
      continue;
    }
    char code = p[1];
    if (code == '\0') break;
    ++p;
    if (code == '%') {
      command += '%';
    } else if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
      command += "\"%1\"";
    }
  }
  command.Trim();
  return command;
}

}  // namespace browser
