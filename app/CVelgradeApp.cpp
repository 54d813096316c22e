/*
 * Drives the desktop program's start and shutdown. InitInstance chooses corvask.ini and the
 * edition, checks the resource library and the file's write access, may show the version box and
 * stop, reads the options, shows the splash window and builds the main frame with its view,
 * registering both with the framework's Application. ExitInstance undoes that registration before
 * destroying frame and splash, so the destructor can run it again harmlessly. The static g_app
 * lets other code reach the one object through Get.
 */
#include "app/CVelgradeApp.h"

#include <strings.h>
#include <sys/stat.h>

#include "app/CMainFrame.h"
#include "app/CSplashWnd.h"
#include "app/CVelgradeView.h"
#include "app/ConsoleFrontEnd.h"
#include "app/DesktopFrontEnd.h"
#include "common/MessageIds.h"
#include "engine/Velgrade.h"
#include "framework/Application.h"
#include "framework/ImagePainter.h"
#include "framework/ResourceLibrary.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"
#include "platform/ResourceStrings.h"
#include "platform/VersionInfo.h"
#include "platform/WindowsFolder.h"

using common::kMsgApplicationTitle;
using common::kMsgConfigurationReadOnly;
using framework::Application;
using framework::ImagePainter;
using framework::ResourceLibrary;
using platform::_access;
using platform::AtomicWriteOptions;
using platform::GetFileVersionInfo;
using platform::GetModuleFileNameA;
using platform::GetPrivateProfileIntA;
using platform::GetPrivateProfileStringA;
using platform::GetWindowsDirectory;
using platform::kAccessExists;
using platform::kAccessReadWrite;
using platform::LoadResourceText;
using platform::MB_ICONSTOP;
using platform::MB_OK;
using platform::VersionBlock;
using platform::WriteFileAtomically;

namespace app {

namespace {

constexpr char kSection[] = "Velgrade";
constexpr char kConfigName[] = "corvask.ini";

CVelgradeApp* g_app = nullptr;

GString WithSlash(const GString& folder) {
  if (!folder.IsEmpty() && folder.GetAt(folder.GetLength() - 1) == '/') return folder;
  return folder + "/";
}

GString ProgramPath() {
  char path[MAX_PATH * 4];
  // Returns an empty string when the program path cannot be read.
  return GetModuleFileNameA(nullptr, path, sizeof path) != 0 ? GString(path) : GString();
}

// A configuration file that does not exist yet in the Windows folder is made
// empty, so that a first start there can keep its settings.
void CreateIfMissing(const GString& path) {
  // An existing file is left untouched.
  if (_access(path.Text(), kAccessExists) == 0) return;
  AtomicWriteOptions options;
  // With replace off, a file that appears between the check and the write is not overwritten; the
  // new file has zero bytes.
  options.replace = false;
  WriteFileAtomically(path.Text(), "", 0, options);
}

}  // namespace

CVelgradeApp::CVelgradeApp(const GString& commandLine, const Options& options)
    : commandLine_(commandLine), options_(options) {
  g_app = this;
}

CVelgradeApp::~CVelgradeApp() {
  ExitInstance();
  // Cleared only when still pointing here, so a later application object is not lost.
  if (g_app == this) g_app = nullptr;
}

CVelgradeApp* CVelgradeApp::Get() { return g_app; }

GString CVelgradeApp::GetConfigFolder() const {
  const int slash = configFile_.ReverseFind('/');
  // "/etc/corvask.ini" gives "/etc/"; a name without '/' gives "./".
  return slash < 0 ? GString("./") : configFile_.Left(slash + 1);
}

CVelgradeView* CVelgradeApp::GetView() const {
  return frame_ != nullptr ? dynamic_cast<CVelgradeView*>(frame_->GetView()) : nullptr;
}

bool CVelgradeApp::InitInstance(int& exitCode) {
  // Every early return below is a failure unless it sets exitCode itself.
  exitCode = 1;
  Application& application = Application::Get();
  ChooseConfiguration();
  // The resource check follows ChooseConfiguration and precedes every text loaded from resources;
  // its failure box uses a text from the front end, not the library.
  if (!ResourceLibrary::IsUsable()) {
    application.MessageBox(DesktopFrontEnd::ResourceFailureText().Text(), MB_OK | MB_ICONSTOP, 0, "velgrade");
    return false;
  }
  GString title;
  if (LoadResourceText(title, kMsgApplicationTitle)) application.SetName(title);
  if (!CheckConfigurationFile()) return false;
  // When the program file carries no version, "-v" is ignored and the start goes on.
  if (commandLine_.AsksForVersion() && ShowVersionBox(ProgramPath().Text())) {
    exitCode = 0;
    return false;
  }
  // Must run before the splash decision, which depends on noSplashScreen_.
  ReadOptions();
  if (!noSplashScreen_) {
    splash_ = std::make_unique<CSplashWnd>();
    splash_->Show();
  }
  LoadIcons();
  frame_ = std::make_unique<CMainFrame>();
  auto* view = new CVelgradeView(GetConfigFolder(), options_.chainProxyUrl, options_.debug);
  // On failure the frame is dropped before the message box, so GetMainFrame returns null from then
  // on.
  if (!frame_->Create(view)) {
    frame_.reset();
    application.MessageBox(DesktopFrontEnd::ResourceFailureText().Text(), MB_OK | MB_ICONSTOP, 0, "velgrade");
    return false;
  }
  // The view's busy counter is handed to Application only once the frame exists.
  application.SetMainWindow(frame_.get());
  application.SetBusyCounter(&view->BusyCounter());
  frame_->ShowAtStart();
  exitCode = 0;
  return true;
}

int CVelgradeApp::ExitInstance() {
  // Application is asked first, since the destructor may run after it is gone; unregistering
  // before reset leaves it no pointer to a deleted frame.
  if (frame_ != nullptr && Application::Exists()) {
    Application::Get().SetBusyCounter(nullptr);
    Application::Get().SetMainWindow(nullptr);
  }
  frame_.reset();
  splash_.reset();
  return 0;
}

void CVelgradeApp::HideSplash() {
  if (splash_ != nullptr) splash_->HideSplash();
}

void CVelgradeApp::ChooseConfiguration() {
  GString folder = options_.configFolder;
  if (folder.IsEmpty()) {
    const GString program = ProgramPath();
    const int slash = program.ReverseFind('/');
    folder = slash < 0 ? GString() : program.Left(slash + 1);
    // The program's folder is kept only when corvask.ini already exists there.
    if (_access((folder + kConfigName).Text(), kAccessExists) != 0) folder.Empty();
  }
  // A folder given in the options counts as beside the program even if the file is missing.
  configBesideProgram_ = !folder.IsEmpty();
  isFinancial_ = false;
  if (configBesideProgram_) {
    configFile_ = WithSlash(folder) + kConfigName;
    char edition[64] = {0};
    // A missing key reads as "enterprise"; the comparison ignores case, so "Financial" also
    // selects the financial edition.
    GetPrivateProfileStringA(kSection, "versionType", "enterprise", edition, sizeof edition, configFile_.Text());
    isFinancial_ = strcasecmp(edition, "financial") == 0;
  } else {
    // In the Windows folder the edition is always non-financial.
    configFile_ = WithSlash(GetWindowsDirectory()) + kConfigName;
    CreateIfMissing(configFile_);
  }
}

bool CVelgradeApp::CheckConfigurationFile() {
  if (IsReadWriteFile(configFile_.Text())) return true;
  GString text = ConsoleFrontEnd::LoadWithInserts(kMsgConfigurationReadOnly, configFile_, GString());
  Application::Get().MessageBox(text.Text(), MB_OK | MB_ICONSTOP);
  return false;
}

bool CVelgradeApp::IsReadWriteFile(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // Mode 0444 fails here even when _access would grant write access to root.
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return _access(path, kAccessReadWrite) == 0;
}

void CVelgradeApp::ReadOptions() {
  noSpawn_ = commandLine_.AsksForNoSpawn();
  browserGiven_ = commandLine_.GetBrowser(browser_);
  // Only the exact value 1 hides the splash; 2 or a missing key shows it.
  noSplashScreen_ = GetPrivateProfileIntA(kSection, "noSplashScreen", 0, configFile_.Text()) == 1;
}

void CVelgradeApp::LoadIcons() {
  // Loads icons 153 to 164, one per rotation frame.
  for (int frame = 0; frame < kIconFrames; ++frame)
    icons_[static_cast<size_t>(frame)] = ImagePainter::LoadIcon(kFirstIcon + static_cast<UINT>(frame));
}

bool CVelgradeApp::ShowVersionBox(const char* path) {
  VersionBlock block;
  if (path == nullptr || !GetFileVersionInfo(path, block)) return false;
  GString text;
  text.Format("Version:\t%u.%u.%u.%u", block.fileVersion[0], block.fileVersion[1], block.fileVersion[2],
              block.fileVersion[3]);
  Application::Get().MessageBox(text.Text(), MB_OK, 0, path);
  return true;
}

}  // namespace app
