/*
 * Tests browser detection: cutting a program path out of a shell command, choosing the Netscape
 * kind from the version record in an executable, picking a browser from a hint or from registry
 * hives written into a per-test folder, closing Netscape windows, and reading Communicator's
 * profile layout. Each DetectionTest first clears the browser hint and the close-windows question,
 * points the browser config file into its folder and installs a scripted window list, which
 * TearDown removes again. Fake browsers are shell scripts carrying a formatted version record, and
 * a MessageBoxRecorder answers any box that appears.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "browser/BrowserDetection.h"
#include "browser/CommunicatorSettings.h"
#include "browser/RegistryValues.h"
#include "platform/MessageBox.h"
#include "platform/VersionInfo.h"
#include "platform/WindowList.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/NsregWriter.h"

using browser::BrowserKind;
using browser::BrowserSettings;
using browser::CloseNetscapeWindows;
using browser::CommunicatorSettings;
using browser::CreateBrowserSettings;
using browser::CreateBrowserSettingsForKind;
using browser::DetectBrowserKind;
using browser::ExtractProgramPath;
using browser::NetscapeKindFromExecutable;
using browser::ResetCloseNetscapeWindowsQuestion;
using browser::SetBrowserConfigFile;
using browser::WriteRegistryString;
using platform::ERROR_SUCCESS;
using platform::FormatVersionRecord;
using platform::HKEY_CLASSES_ROOT;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::IDCANCEL;
using platform::IDOK;
using platform::KEY_ALL_ACCESS;
using platform::RegDeleteKeyA;
using platform::RegistryKey;
using platform::SetWindowList;
using platform::VersionBlock;
using platform::WindowHandle;
using platform::WindowList;

namespace {

// Writes a shell script standing in for a browser, carrying a version block.
void WriteFakeBrowser(const std::string& path, WORD productMajor, WORD productMinor, WORD fileMajor,
                      WORD fileMinor) {
  // The file version is given first and the product version second, matching the order of the
  // parameters as they are passed in.
  VersionBlock block{{fileMajor, fileMinor, 0, 0}, {productMajor, productMinor, 0, 0}, "fake"};
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The record sits in a shell comment line, so the script stays runnable and still exits with 0.
  WriteText(path, "#!/bin/sh\n# " + std::string(FormatVersionRecord(block).Text()) + "\nexit 0\n");
}

void SetCommand(const char* keyPath, const std::string& command) {
  RegistryKey key;
  // Because this helper returns void, a failed ASSERT here returns only from the helper, and the
  // calling test then carries on.
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, keyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_TRUE(WriteRegistryString(key.Get(), nullptr, command.c_str()));
}

// A desktop of scripted windows: closing a window of a process ends the
// process when closesProcess says so.
class FakeWindowList : public WindowList {
 public:
  struct Window {
    DWORD processId;
    std::string title;
  };

  // Handles come out in the map's ascending key order, which is the order the sweep tests expect
  // windows to be closed in.
  std::vector<WindowHandle> EnumerateWindows() override {
    std::vector<WindowHandle> handles;
    for (const auto& entry : windows) handles.push_back(entry.first);
    return handles;
  }
  bool GetWindowProcessId(WindowHandle window, DWORD& processId) override {
    auto found = windows.find(window);
    if (found == windows.end()) return false;
    processId = found->second.processId;
    return true;
  }
  bool GetWindowTitle(WindowHandle window, GString& title, int) override {
    auto found = windows.find(window);
    if (found == windows.end()) return false;
    title = found->second.title.c_str();
    return true;
  }
  void SendCloseMessage(WindowHandle window) override {
    closed.push_back(window);
    // Removing the process from running is what makes ProcessExists false afterwards, and that in
    // turn lets a sweep see that the browser has gone.
    if (closesProcess) running.erase(windows[window].processId);
  }
  bool ProcessExists(DWORD processId) override { return running.count(processId) != 0; }
  // Sleeps are only counted, so a sweep that waits finishes at once and its waiting can be checked
  // by number.
  void Sleep(DWORD) override { ++sleeps; }

  std::map<WindowHandle, Window> windows;
  // Only the presence of a process id is read; the bool is never consulted.
  std::map<DWORD, bool> running;
  std::vector<WindowHandle> closed;
  bool closesProcess = true;
  int sleeps = 0;
};

class DetectionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The hint and the close question are reset here before each test runs, so that state left
    // over by an earlier test cannot decide this one.
    BrowserSettings::SetBrowserHint(nullptr);
    ResetCloseNetscapeWindowsQuestion();
    SetBrowserConfigFile(folder_.File("corvask.ini").c_str());
    SetWindowList(&desktop_);
  }
  void TearDown() override {
    // The list is uninstalled before desktop_ is destroyed, so no detection code can reach a dead
    // object.
    SetWindowList(nullptr);
    BrowserSettings::SetBrowserHint(nullptr);
  }

  std::string Netscape(const std::string& name) const { return folder_.File("Netscape Communicator/" + name); }

  TestWindowsFolder folder_;
  FakeWindowList desktop_;
};

// Each command is copied into a writable buffer and cut down in place. A quoted path loses its
// quotes and its arguments, an unquoted one is cut at its first space, and an unterminated quote
// or a null pointer returns false.
TEST(ExtractProgramPathTest, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"C:\\Program Files\\Netscape\\netscape.exe\" -h \"%1\"", "C:\\Program Files\\Netscape\\netscape.exe"},
      {"/opt/netscape/netscape %1", "/opt/netscape/netscape"},
      {"/opt/netscape/netscape", "/opt/netscape/netscape"},
      {"\"\"", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    char buffer[128];
    std::strcpy(buffer, in);
    EXPECT_TRUE(ExtractProgramPath(buffer)) << in;
    EXPECT_STREQ(buffer, out);
  }
  char unterminated[] = "\"C:\\netscape.exe -h";
  EXPECT_FALSE(ExtractProgramPath(unterminated));
  EXPECT_FALSE(ExtractProgramPath(nullptr));
}

TEST_F(DetectionTest, NetscapeVersionsDecideTheKind) {
  struct Case {
    WORD productMajor, productMinor, fileMajor, fileMinor;
    BrowserKind kind;
    bool swept;
  };
  // A minor of 5 and a minor of 50 are different numbers: 4.5 gives Communicator and 4.50 gives
  // Communicator45. The last row, product 4.61 with file 4.5, gives Communicator like the file
  // version; only the 3.4 Navigator is not swept.
  const Case cases[] = {
      {4, 5, 4, 5, BrowserKind::Communicator, true},     {4, 50, 4, 50, BrowserKind::Communicator45, true},
      {4, 61, 4, 61, BrowserKind::Communicator45, true}, {5, 0, 5, 0, BrowserKind::Communicator45, true},
      {3, 4, 3, 4, BrowserKind::Navigator, false},       {4, 61, 4, 5, BrowserKind::Communicator, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.productMajor << "." << c.productMinor << " / " << c.fileMajor << "."
                                    << c.fileMinor);
    std::string path = Netscape("netscape");
    WriteFakeBrowser(path, c.productMajor, c.productMinor, c.fileMajor, c.fileMinor);
    desktop_.windows = {{1, {42, "Home Page - Netscape"}}};
    desktop_.running = {{42, true}};
    desktop_.closed.clear();
    // The question is reset in every case, so each case can show its box and close the one
    // scripted window again.
    ResetCloseNetscapeWindowsQuestion();
    MessageBoxRecorder boxes(IDOK);
    EXPECT_EQ(NetscapeKindFromExecutable(path.c_str()), c.kind);
    EXPECT_EQ(desktop_.closed.size(), c.swept ? 1u : 0u);
  }
  // Both a missing file and a file without a version record give Unknown.
  EXPECT_EQ(NetscapeKindFromExecutable(folder_.File("missing").c_str()), BrowserKind::Unknown);
  WriteText(folder_.File("plain"), "no version here");
  EXPECT_EQ(NetscapeKindFromExecutable(folder_.File("plain").c_str()), BrowserKind::Unknown);
}

TEST_F(DetectionTest, ConfigurationCanForbidClosingTheBrowser) {
  // With notKillCommunicator=1 in the [Velgrade] section, detection still finds the kind but
  // neither asks the question nor closes anything.
  WriteText(folder_.File("corvask.ini"), "[Velgrade]\nnotKillCommunicator=1\n");
  WriteFakeBrowser(Netscape("netscape"), 4, 61, 4, 61);
  desktop_.windows = {{1, {42, "Netscape"}}};
  desktop_.running = {{42, true}};
  MessageBoxRecorder boxes(IDOK);
  EXPECT_EQ(NetscapeKindFromExecutable(Netscape("netscape").c_str()), BrowserKind::Communicator45);
  EXPECT_TRUE(desktop_.closed.empty());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(DetectionTest, HintLengthLimit) {
  std::string hint = "iexplore";
  // Padding with 'x' gives exactly 260 characters, which are accepted and stored unchanged; 261
  // give Unknown.
  hint.resize(260, 'x');
  EXPECT_EQ(DetectBrowserKind(hint.c_str()), BrowserKind::InternetExplorer);
  EXPECT_EQ(std::string(BrowserSettings::GetBrowserHint()), hint);
  hint += 'x';
  EXPECT_EQ(DetectBrowserKind(hint.c_str()), BrowserKind::Unknown);
}

TEST_F(DetectionTest, HintNamingAnotherProgramGivesNoSettings) {
  folder_.InstallHive("HKEY_CLASSES_ROOT", "hkcr_explorer_default.reg");
  // A quoted path to another program gives Unknown, and no settings object is created for one
  // either.
  EXPECT_EQ(DetectBrowserKind("\"/opt/mosaic/mosaic\""), BrowserKind::Unknown);
  EXPECT_EQ(CreateBrowserSettings("/usr/bin/lynx"), nullptr);
}

TEST_F(DetectionTest, QuotedNetscapeHintWinsOverTheDefaultBrowser) {
  folder_.InstallHive("HKEY_CLASSES_ROOT", "hkcr_explorer_default.reg");
  folder_.InstallHive("HKEY_LOCAL_MACHINE", "hklm_explorer5.reg");
  WriteFakeBrowser(Netscape("Netscape.EXE"), 4, 5, 4, 5);
  std::string hint = "\"" + Netscape("Netscape.EXE") + "\"";
  MessageBoxRecorder boxes(IDOK);
  // The upper-case ".EXE" name is still taken for Netscape, and the explicit hint wins over the
  // Internet Explorer default in the hives; the command is the hint, quotes included.
  EXPECT_EQ(DetectBrowserKind(hint.c_str()), BrowserKind::Communicator);
  GString command;
  std::unique_ptr<BrowserSettings> settings = CreateBrowserSettings(hint.c_str());
  ASSERT_NE(settings, nullptr);
  EXPECT_STREQ(settings->GetRuntimeClassName(), "CommunicatorSettings");
  EXPECT_TRUE(settings->GetBrowserCommand(command));
  EXPECT_EQ(std::string(command.Text()), hint);
}

TEST_F(DetectionTest, DefaultHintAsksTheRegistryAndTheCommandComesFromIt) {
  folder_.InstallHive("HKEY_CLASSES_ROOT", "hkcr_explorer_default.reg");
  folder_.InstallHive("HKEY_LOCAL_MACHINE", "hklm_explorer5.reg");
  // The Netscape command key names a 4.61 browser: were it consulted, the
  // result would be a Netscape kind.
  WriteFakeBrowser(Netscape("netscape461"), 4, 61, 4, 61);
  EXPECT_EQ(DetectBrowserKind("\"default\""), BrowserKind::InternetExplorer5);
  std::unique_ptr<BrowserSettings> settings = CreateBrowserSettingsForKind(BrowserKind::InternetExplorer5);
  GString command;
  ASSERT_TRUE(settings->GetBrowserCommand(command));
  EXPECT_EQ(command, "\"C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE\" -nohome");
  // The "default" hint matches regardless of case.
  EXPECT_EQ(DetectBrowserKind("\"DEFAULT\""), BrowserKind::InternetExplorer5);
  RegistryKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  ASSERT_TRUE(WriteRegistryString(key.Get(), "Version", "4.72.3110.0"));
  // Once the Version value is 4.72.3110.0 the kind drops to InternetExplorer, and a null hint
  // takes the same registry path; no window is closed on that path.
  EXPECT_EQ(DetectBrowserKind(nullptr), BrowserKind::InternetExplorer);
  EXPECT_TRUE(desktop_.closed.empty());
}

TEST_F(DetectionTest, NetscapeWinsWhenTheHttpHandlerIsMissingOrAThirdBrowser) {
  folder_.InstallHive("HKEY_CLASSES_ROOT", "hkcr_explorer_default.reg");
  WriteFakeBrowser(Netscape("netscape461"), 4, 61, 4, 61);
  MessageBoxRecorder boxes(IDOK);
  SetCommand("http\\shell\\open\\command", "/opt/opera/opera %1");
  EXPECT_EQ(DetectBrowserKind(nullptr), BrowserKind::Communicator45);
  SetCommand("http\\shell\\open\\command", "");
  EXPECT_EQ(DetectBrowserKind(nullptr), BrowserKind::Communicator45);
  // A Netscape path whose file name merely contains "iexplore" is not taken for Internet Explorer.
  SetCommand("http\\shell\\open\\command", "\"C:\\Netscape\\iexplore-netscape.exe\"");
  EXPECT_EQ(DetectBrowserKind(nullptr), BrowserKind::Communicator45);
  RegistryKey root;
  ASSERT_EQ(root.Open(HKEY_CLASSES_ROOT, nullptr, KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(root.Get(), "http"), ERROR_SUCCESS);
  EXPECT_EQ(DetectBrowserKind(nullptr), BrowserKind::Communicator45);
  // Only after the NetscapeMarkup key is also gone does detection fall back to Internet Explorer,
  // and with htmlfile gone as well nothing is found.
  ASSERT_EQ(RegDeleteKeyA(root.Get(), "NetscapeMarkup"), ERROR_SUCCESS);
  EXPECT_EQ(DetectBrowserKind(nullptr), BrowserKind::InternetExplorer) << "no version key: 2";
  ASSERT_EQ(RegDeleteKeyA(root.Get(), "htmlfile"), ERROR_SUCCESS);
  EXPECT_EQ(DetectBrowserKind(nullptr), BrowserKind::Unknown);
}

TEST_F(DetectionTest, SweepAsksOnceAndStopsWhenTheProcessHasGone) {
  // Windows 2 and 3 belong to process 42 and window 4 to process 43; the Editor window is not a
  // Netscape window.
  desktop_.windows = {{1, {7, "Editor"}},
                      {2, {42, "Inbox - Netscape Folder"}},
                      {3, {42, "Netscape Message Center"}},
                      {4, {43, "Home - Netscape"}}};
  desktop_.running = {{42, true}, {43, true}};
  MessageBoxRecorder boxes(IDOK);
  CloseNetscapeWindows();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].text.find("close your browser"), std::string::npos);
  // Closing window 2 ends process 42, so the sweep stops there: window 3 is skipped, and so is
  // window 4 although process 43 still runs.
  EXPECT_EQ(desktop_.closed, (std::vector<WindowHandle>{2}));
}

TEST_F(DetectionTest, SweepWaitsAndGoesOnWhileTheProcessLives) {
  desktop_.windows = {{1, {42, "A - Netscape"}}, {2, {42, "B - Netscape Discussion"}}};
  desktop_.running = {{42, true}};
  desktop_.closesProcess = false;
  MessageBoxRecorder boxes(IDOK);
  CloseNetscapeWindows();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(desktop_.closed, (std::vector<WindowHandle>{1, 2}));
  // With the process still running after each close, both windows are closed and the fake list
  // records 2000 sleep calls in total.
  EXPECT_EQ(desktop_.sleeps, 2000);
}

TEST_F(DetectionTest, CancelInTheSweepEndsTheProgram) {
  desktop_.windows = {{1, {42, "netscape"}}};
  desktop_.running = {{42, true}};
  // The block runs in a child process. Cancel must end the program with code 0 inside
  // CloseNetscapeWindows; had it returned instead, std::exit(3) would make the expectation fail.
  EXPECT_EXIT(
      {
        MessageBoxRecorder boxes(IDCANCEL);
        CloseNetscapeWindows();
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(DetectionTest, CommunicatorReadsItsLayoutFromTheBrowserVersion) {
  folder_.InstallHive("HKEY_CLASSES_ROOT", "hkcr_explorer_default.reg");
  WriteFakeBrowser(Netscape("netscape461"), 4, 61, 4, 61);
  // Two profiles are written, one inside the folder and one outside it, and the biff key's
  // CurrentUser value picks between them.
  NsregImage image = BuildNsreg({{"default", true, folder_.File("ns/default")}, {"work", true, "/elsewhere"}});
  WriteText(folder_.File("nsreg.dat"), std::string(image.bytes.begin(), image.bytes.end()));
  RegistryKey biff;
  ASSERT_EQ(biff.Create(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\biff", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  ASSERT_TRUE(WriteRegistryString(biff.Get(), "CurrentUser", "default"));
  CommunicatorSettings settings;
  EXPECT_EQ(settings.GetNewRegistry(), 1);
  EXPECT_EQ(settings.GetBrowserKind(), BrowserKind::Communicator45);
  ASSERT_EQ(settings.GetProfileNames().size(), 2u);
  GString path;
  ASSERT_TRUE(settings.GetPrefsFilePath(path));
  EXPECT_EQ(std::string(path.Text()), folder_.File("ns/default/prefs.js"));
  ASSERT_TRUE(WriteRegistryString(biff.Get(), "CurrentUser", "stranger"));
  // Once the value names a profile that is not in nsreg.dat, no prefs path can be given.
  EXPECT_FALSE(settings.GetPrefsFilePath(path));
}

}  // namespace
