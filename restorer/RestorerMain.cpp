// velgrestore: puts the browser's settings back from the backup file that
// velgrade leaves beside this program while the browser is redirected. No
// window; other arguments than options are ignored, and the exit code of a
// restore is always 0.
#include "browser/BackupFile.h"
#include "browser/CrashRecovery.h"
#include "common/GString.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/ProgramInfo.h"
#include "platform/Win32Types.h"

using browser::BackupFile;
using browser::RestoreFromBackupFile;
using platform::GetModuleFileNameA;
using platform::MB_ICONINFORMATION;
using platform::MB_OK;
using platform::MessageBoxA;
using platform::ProgramInfo;

namespace {

// The program's own string table: string 1.
constexpr const char* kRestoreFailedText =
    "Velgrade failed to restore the browser's settings. \n\nPlease see the help.";
constexpr const char* kCaption = "velgrestore";
constexpr const char* kUsage =
    "usage: velgrestore [--help] [--version]\n"
    "Puts the browser's proxy settings back from the backup file velgrade.tmp that\n"
    "velgrade leaves beside this program, when velgrade could not do it itself.\n";

void ShowRestoreFailed(void*) { MessageBoxA(nullptr, kRestoreFailedText, kCaption, MB_OK | MB_ICONINFORMATION); }

// "velgrade.tmp" in the folder of this program's executable.
GString BackupFilePath() {
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return BackupFile::kFileName;
  GString full(path, length);
  int slash = full.ReverseFind('/');
  return full.Left(slash + 1) + BackupFile::kFileName;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    GString option(argv[i]);
    if (option == "--help") return ProgramInfo::PrintHelp(kUsage);
    if (option == "--version") return ProgramInfo::PrintVersion(kCaption);
    if (option.GetLength() > 0 && option.GetAt(0) == '-') {
      return ProgramInfo::Refuse(kCaption, ("unknown option " + option).Text(), kUsage);
    }
  }
  RestoreFromBackupFile(BackupFile(BackupFilePath()), ShowRestoreFailed, nullptr);
  return 0;
}
