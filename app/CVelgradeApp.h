#pragma once

#include <QIcon>
#include <array>
#include <memory>

#include "app/CommandLine.h"
#include "common/GString.h"
#include "platform/Win32Types.h"

namespace app {

class CMainFrame;
class CSplashWnd;
class CVelgradeView;

// The application object of the desktop program: one per process, made
// after the framework's Application. InitInstance chooses corvask.ini and
// the edition, checks the resource library and the configuration file,
// reads the command line, shows the splash window and makes the main frame
// and view; the frame then posts the view its start-up message.
class CVelgradeApp {
 public:
  static constexpr int kIconFrames = 12;
  static constexpr UINT kFirstIcon = 153;

  struct Options {
    // The folder holding corvask.ini (ending with '/'); empty = the program's
    // folder when corvask.ini is there, else the Windows folder. A folder
    // given here counts as the program's own configuration.
    GString configFolder;
    // An automatic proxy configuration URL to take the chain proxy from.
    GString chainProxyUrl;
    bool debug = false;
  };

  CVelgradeApp(const GString& commandLine, const Options& options);
  ~CVelgradeApp();
  CVelgradeApp(const CVelgradeApp&) = delete;
  CVelgradeApp& operator=(const CVelgradeApp&) = delete;

  // The one application object; null when there is none.
  static CVelgradeApp* Get();

  // The start-up routine. False ends the program at once with exitCode
  // (0 after the version box, 1 after a failure message).
  bool InitInstance(int& exitCode);
  // Closes the windows (also done by the destructor); returns the exit
  // status 0.
  int ExitInstance();

  const CommandLine& GetCommandLine() const { return commandLine_; }
  // The configuration file all of the program's settings live in.
  const GString& GetConfigFile() const { return configFile_; }
  // Its folder, ending with '/'.
  GString GetConfigFolder() const;
  const GString& GetChainProxyUrl() const { return options_.chainProxyUrl; }
  bool IsDebug() const { return options_.debug; }
  bool IsFinancial() const { return isFinancial_; }
  bool IsConfigBesideProgram() const { return configBesideProgram_; }
  bool IsNoSpawn() const { return noSpawn_; }
  bool IsBrowserGiven() const { return browserGiven_; }
  // The "-browser=" path in double quotes.
  const GString& GetBrowser() const { return browser_; }
  bool IsNoSplashScreen() const { return noSplashScreen_; }

  // The rotation icon of frame 0 to 11 (one icon for every size).
  const QIcon& GetIcon(int frame) const { return icons_[static_cast<size_t>(frame % kIconFrames)]; }
  int GetIconFrame() const { return iconFrame_; }
  void SetIconFrame(int frame) { iconFrame_ = frame % kIconFrames; }

  // Null until InitInstance made them; owned here.
  CMainFrame* GetMainFrame() const { return frame_.get(); }
  CVelgradeView* GetView() const;
  CSplashWnd* GetSplash() const { return splash_.get(); }
  // Hides the splash window when it is shown.
  void HideSplash();

  // The version box of "-v": "Version:" a tab and the file version of path,
  // with path as caption. False when the file carries no version.
  static bool ShowVersionBox(const char* path);

  // True when path is a regular file that can be read and written and
  // whose permission bits allow writing (so a read-only file counts as
  // read-only also for root).
  static bool IsReadWriteFile(const char* path);

 private:
  void ChooseConfiguration();
  bool CheckConfigurationFile();
  void ReadOptions();
  void LoadIcons();

  CommandLine commandLine_;
  Options options_;
  GString configFile_;
  bool isFinancial_ = false;
  bool configBesideProgram_ = false;
  bool noSpawn_ = false;
  bool browserGiven_ = false;
  GString browser_;
  bool noSplashScreen_ = false;
  std::array<QIcon, kIconFrames> icons_;
  int iconFrame_ = 0;
  std::unique_ptr<CSplashWnd> splash_;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace app
