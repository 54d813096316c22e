/*
 * Fills the About box when it opens: the product version text goes into its control, and each
 * module table entry gets one line with the module's name, its four-part file version and its
 * file's modification date. OnInitDialog finds each module's file: the running program's own path,
 * or the path of a library that is already loaded. DescribeModule turns the name and path into the
 * line, and FileDate supplies the date part. A module that is not loaded has an empty path and so
 * gets an empty line.
 */
#include "app/CAboutDlg.h"

#include <sys/stat.h>

#include <ctime>

#include "app/ConsoleFrontEnd.h"
#include "common/MessageIds.h"
#include "engine/Velgrade.h"
#include "platform/DynamicLibrary.h"
#include "platform/Files.h"
#include "platform/ResourceStrings.h"
#include "platform/VersionInfo.h"

using common::kMsgAboutDateFormat;
using common::kMsgNoVersionInformation;
using platform::GetFileVersionInfo;
using platform::GetLibraryPath;
using platform::GetModuleFileNameA;
using platform::GetModuleHandleA;
using platform::LoadResourceText;
using platform::SharedLibraryFileName;
using platform::VersionBlock;

namespace app {

namespace {

constexpr UINT kVersionControl = 1080;

struct Module {
  UINT control;
  const char* name;  // null: the program itself
};

// Each entry pairs the control that receives the line with the library name looked up among loaded
// modules; the null entry stands for the executable itself.
constexpr Module kModules[] = {
    {1002, nullptr}, {1005, "velgres.dll"}, {1004, "cvsesn32.dll"}, {1006, "cvfile32.dll"}};

// The file's modification time in local time, formatted with the string-table date format and
// trimmed; empty when stat, the format, the conversion or strftime fails (strftime returns 0 when
// the text would not fit in 128 bytes).
GString FileDate(const GString& path) {
  struct stat status {};
  if (::stat(path.Text(), &status) != 0) return GString();
  GString format;
  if (!LoadResourceText(format, kMsgAboutDateFormat)) return GString();
  tm local{};
  if (localtime_r(&status.st_mtime, &local) == nullptr) return GString();
  char text[128] = {0};
  if (std::strftime(text, sizeof text, format.Text(), &local) == 0) return GString();
  GString date(text);
  date.Trim();
  return date;
}

// The text after the last '/', e.g. "/usr/bin/app" gives "app"; a path without a slash comes back
// whole, and an empty path stays empty.
GString NameOf(const GString& path) {
  const int slash = path.ReverseFind('/');
  return slash < 0 ? path : path.Mid(slash + 1);
}

}  // namespace

CAboutDlg::CAboutDlg(const GString& productVersion, QWidget* parent)
    : Dialog(100, parent), productVersion_(productVersion) {}

GString CAboutDlg::DescribeModule(const GString& name, const GString& path) {
  // A module that is not loaded blanks its control.
  if (path.IsEmpty()) return GString();
  VersionBlock block;
  // A loaded file without version information gets the "no version information" text with the name
  // inserted.
  if (!GetFileVersionInfo(path.Text(), block)) {
    GString text = ConsoleFrontEnd::LoadWithInserts(kMsgNoVersionInformation, name, GString());
    text.Trim();
    return text;
  }
  GString line;
  line.Format("%s:\t%u.%u.%u.%u", name.Text(), block.fileVersion[0], block.fileVersion[1], block.fileVersion[2],
              block.fileVersion[3]);
  const GString date = FileDate(path);
  if (!date.IsEmpty()) line += GString(", ") + date;
  return line;
}

bool CAboutDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  SetDlgItemText(kVersionControl, productVersion_.Text());
  for (const Module& module : kModules) {
    GString path;
    GString name;
    if (module.name == nullptr) {
      char program[MAX_PATH * 4];
      // If the program path cannot be read, path stays empty, and so do the name and the line.
      if (GetModuleFileNameA(nullptr, program, sizeof program) != 0) path = program;
      name = NameOf(path);
    } else {
      // GetModuleHandleA only finds a module that is already loaded; it does not load one.
      HMODULE handle = GetModuleHandleA(module.name);
      if (handle != nullptr) path = GetLibraryPath(handle);
      name = SharedLibraryFileName(module.name);
    }
    SetDlgItemText(module.control, DescribeModule(name, path).Text());
  }
  return true;
}

}  // namespace app
