/*
 * Checks BrowserSupervisor, which points a browser's proxy settings at the engine, keeps the old
 * settings in the backup file, starts the browser, watches it and puts the settings back. Each
 * SupervisorTest runs in a temporary folder that is also the current folder, and registry calls
 * read and write .reg hive files there, so a restore can be compared byte for byte with the hive
 * as it was. TestHost plays the front end: it records messages, statuses and close requests,
 * answers the profile choosers and form questions with preset values, and can report that it is
 * busy. Browsers are shell commands or small scripts that sleep, exit, or take a lock as a running
 * browser would. BrowserSettings keeps a browser hint between supervisors, so tests that name a
 * browser clear it with SetBrowserHint(nullptr).
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "browser/BackupFile.h"
#include "browser/BrowserDetection.h"
#include "browser/BrowserSupervisor.h"
#include "browser/NetscapeProfiles.h"
#include "browser/RegistryValues.h"
#include "engine/Velgrade.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/VersionInfo.h"
#include "tests/browser/BrowserTestSupport.h"

using browser::BackupFileExists;
using browser::BrowserKind;
using browser::BrowserProcess;
using browser::BrowserSettings;
using browser::BrowserStartOptions;
using browser::BrowserSupervisor;
using browser::BrowserSupervisorHost;
using browser::CreateBrowserSettingsForKind;
using browser::DeleteBackupFile;
using browser::ReadBackupFile;
using browser::ReadRegistryDword;
using browser::ReadRegistryString;
using browser::SelectNetscapeProfile;
using browser::WriteBackupFile;
using browser::WriteRegistryString;
using engine::EngineCallbacks;
using engine::Velgrade;
using platform::ERROR_SUCCESS;
using platform::FormatVersionRecord;
using platform::GetProcessId;
using platform::HKEY;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::KEY_ALL_ACCESS;
using platform::KEY_READ;
using platform::MB_ICONSTOP;
using platform::RegistryKey;
using platform::RegSetKeyReadOnly;
using platform::VersionBlock;

namespace {

// The ProxyServer value under this key shows whether the browser has been redirected.
constexpr const char* kSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Answers for the front end and records what it was asked.
class TestHost : public BrowserSupervisorHost {
 public:
  // One ShowMessage call: the message, the message shown after it, the icon and the help context.
  struct Shown {
    UINT id;
    UINT followingId;
    UINT icon;
    DWORD helpContext;
  };
  std::vector<Shown> messages;
  std::vector<UINT> statuses;
  // Counts RefreshStatus and PostClose calls; a PostClose is how the supervisor asks for the
  // program to end.
  int refreshes = 0;
  int closes = 0;
  // When true, IsBusy reports a dialog open, and WatchBrowser holds off.
  bool busy = false;
  // Returned by both profile choosers; false is the Exit choice.
  bool chooseAnswer = true;
  std::vector<GString> offeredProfiles;
  GString offeredCurrent;
  int offeredLayout = -1;
  bool offeredOkOnly = false;
  // Starts at 99 so it is clear whether a default was offered; ChooseBrowserProfile records the
  // index it was given as the default.
  size_t offeredIndex = 99;
  // Written back to the caller as the user's choice.
  size_t chosenIndex = 0;
  // answer is returned by both form questions, and showAgain is handed back as their show-again
  // flag, where 0 turns the question off.
  bool answer = true;
  int showAgain = 1;
  int signedAsked = 0;
  int unprotectedAsked = 0;

  void ShowMessage(UINT id, UINT followingId, UINT icon, DWORD helpContext) override {
    messages.push_back({id, followingId, icon, helpContext});
  }
  void ShowStatus(UINT id) override { statuses.push_back(id); }
  void RefreshStatus() override { ++refreshes; }
  void PostClose() override { ++closes; }
  bool IsBusy() override { return busy; }
  bool ChooseNetscapeProfile(const std::vector<GString>& names, const GString& current, int newLayout,
                             bool okOnly) override {
    offeredOkOnly = okOnly;
    offeredProfiles = names;
    offeredCurrent = current;
    offeredLayout = newLayout;
    return chooseAnswer;
  }
  bool ChooseBrowserProfile(const std::vector<GString>& names, size_t& chosen, bool okOnly) override {
    offeredOkOnly = okOnly;
    offeredProfiles = names;
    offeredIndex = chosen;
    chosen = chosenIndex;
    return chooseAnswer;
  }
  bool ConfirmSignedForm(int& again) override {
    ++signedAsked;
    again = showAgain;
    return answer;
  }
  bool ConfirmUnprotectedForm(int& again) override {
    ++unprotectedAsked;
    again = showAgain;
    return answer;
  }
  std::vector<UINT> MessageIds() const {
    std::vector<UINT> ids;
    for (const Shown& shown : messages) ids.push_back(shown.id);
    return ids;
  }
};

bool ResolveToLoopback(const char*, uint32_t& address) {
  address = htonl(INADDR_LOOPBACK);
  return true;
}

// A throwaway Windows folder, also the current folder (where the backup file
// goes), with Internet Explorer installed: the http handler names it, its
// command (htmlfile) is browserCommand, and its settings use a manual proxy.
class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFolder_ = std::filesystem::current_path();
    // The test moves into the folder because the backup file goes to the current folder; TearDown
    // moves back.
    std::filesystem::current_path(folder_.Path());
    WriteText(folder_.File("HKEY_CURRENT_USER.reg"),
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
              "\"ProxyEnable\"=hex:01,00,00,00\n\"ProxyServer\"=\"127.0.0.1:3128\"\n\"AutoConfigUrl\"=\"\"\n"
              "\"WarnOnPost\"=dword:00000001\n\"ProxyHttp1.1\"=dword:00000001\n\n"
              "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3]\n"
              "\"1601\"=dword:00000001\n");
    // A browser that sleeps 30 seconds keeps running until it is killed.
    SetBrowserCommand("/bin/sh -c \"exec sleep 30\"");
    // Read after the hives are written, as the byte-for-byte reference for every restore.
    original_ = ReadText(folder_.File("HKEY_CURRENT_USER.reg"));
    // The engine gets the folder with a trailing separator, empty callbacks and no input stream.
    engine_.reset(new Velgrade((folder_.Path() + "/").c_str(), EngineCallbacks(), nullptr));
    engine_->SetOwnAddressResolver(ResolveToLoopback);
  }
  void TearDown() override {
    engine_.reset();
    std::filesystem::current_path(previousFolder_);
  }

  void SetBrowserCommand(const std::string& command) {
    // The http handler names iexplore, and the htmlfile command holds the given command.
    // Backslashes are escaped before quotes, as the .reg string syntax needs; the other order
    // would double the backslashes added for the quotes.
    WriteText(folder_.File("HKEY_CLASSES_ROOT.reg"),
              "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\n@=\"iexplore\"\n\n"
              "[HKEY_CLASSES_ROOT\\htmlfile\\shell\\open\\command]\n@=\"" +
                  ReplaceAll(ReplaceAll(command, "\\", "\\\\"), "\"", "\\\"") + "\"\n");
  }
  std::string ProxyServer() {
    RegistryKey key;
    char value[256] = {};
    if (key.Open(HKEY_CURRENT_USER, kSettingsKey, KEY_READ) != ERROR_SUCCESS ||
        !ReadRegistryString(key.Get(), "ProxyServer", value, sizeof value, nullptr)) {
      // An unreadable value gives a text that matches no expected proxy, and a failing check
      // prints it.
      return "(unreadable)";
    }
    return value;
  }
  bool SettingsAsBefore() { return ProxyServer() == "127.0.0.1:3128"; }
  // Ends a browser left running, which would otherwise hold the test's
  // output open.
  static void KillBrowser(const BrowserSupervisor& supervisor) {
    if (!supervisor.IsBrowserRunning()) return;
    kill(static_cast<pid_t>(GetProcessId(supervisor.GetBrowserProcess())), SIGKILL);
  }
  void WaitForExit(BrowserSupervisor& supervisor) {
    // Polls every 10 ms, up to 500 times (5 seconds), and returns even if the browser has not
    // exited.
    for (int i = 0; i < 500 && !BrowserSupervisor::HasProcessExited(supervisor.GetBrowserProcess()); ++i) {
      usleep(10000);
    }
  }

  TestWindowsFolder folder_;
  std::filesystem::path previousFolder_;
  std::string original_;
  std::unique_ptr<Velgrade> engine_;
  TestHost host_;
};

TEST_F(SupervisorTest, RedirectsStartsWatchesAndRestoresOnce) {
  BrowserSupervisor supervisor(host_, BrowserStartOptions());
  supervisor.StartBrowser(*engine_);
  EXPECT_TRUE(host_.messages.empty());
  // A clean start shows no message and exactly one status.
  EXPECT_EQ(host_.statuses, std::vector<UINT>{135});
  ASSERT_TRUE(supervisor.IsBrowserRunning());
  EXPECT_EQ(ProxyServer(), "http=127.0.0.1:8080;ftp=127.0.0.1:3128;https=127.0.0.1:3128;gopher=127.0.0.1:3128");
  EXPECT_TRUE(BackupFileExists());
  sockaddr_in upstream{};
  ASSERT_TRUE(engine_->GetChainProxy(&upstream)) << "the browser's old proxy is the upstream proxy";
  EXPECT_EQ(ntohs(upstream.sin_port), 3128);

  BrowserProcess process = supervisor.GetBrowserProcess();
  // A second StartBrowser while the browser runs keeps the same process.
  supervisor.StartBrowser(*engine_);
  EXPECT_EQ(supervisor.GetBrowserProcess(), process) << "started once";
  supervisor.WatchBrowser();
  EXPECT_EQ(host_.closes, 0) << "still running";

  ASSERT_EQ(kill(static_cast<pid_t>(GetProcessId(process)), SIGTERM), 0);
  WaitForExit(supervisor);
  // The browser has exited, but a busy host makes WatchBrowser wait.
  host_.busy = true;
  supervisor.WatchBrowser();
  EXPECT_TRUE(supervisor.IsBrowserRunning()) << "nothing happens while a box is open";
  EXPECT_EQ(host_.closes, 0);
  host_.busy = false;
  // Once the host is not busy, the supervisor clears the process, restores the hive and asks for a
  // close exactly once.
  supervisor.WatchBrowser();
  EXPECT_FALSE(supervisor.IsBrowserRunning());
  EXPECT_EQ(supervisor.GetBrowserProcess(), BrowserSupervisor::kNoBrowser);
  EXPECT_EQ(host_.closes, 1);
  EXPECT_FALSE(supervisor.HasBrowserSettings());
  EXPECT_EQ(ReadText(folder_.File("HKEY_CURRENT_USER.reg")), original_) << "restored byte for byte";

  // A later change is not overwritten by a second restore.
  RegistryKey key;
  ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kSettingsKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_TRUE(WriteRegistryString(key.Get(), "ProxyServer", "later:1"));
  // EndOfProgram after a restore only removes the backup file.
  supervisor.EndOfProgram();
  EXPECT_EQ(ProxyServer(), "later:1");
  EXPECT_FALSE(BackupFileExists());
}

TEST_F(SupervisorTest, EndOfProgramRestoresAndLeavesTheBrowserRunning) {
  pid_t browser;
  {
    BrowserSupervisor supervisor(host_, BrowserStartOptions());
    supervisor.StartBrowser(*engine_);
    ASSERT_TRUE(supervisor.IsBrowserRunning());
    browser = static_cast<pid_t>(GetProcessId(supervisor.GetBrowserProcess()));
  }
  EXPECT_TRUE(SettingsAsBefore());
  EXPECT_FALSE(BackupFileExists());
  // The kill also ends the browser so that it does not outlive the test.
  EXPECT_EQ(kill(browser, SIGKILL), 0) << "the browser went on";
}

TEST_F(SupervisorTest, ABrowserThatEndsAtOnceRestoresAndEnds) {
  // A browser that exits at once with status 3.
  SetBrowserCommand("/bin/sh -c \"exit 3\"");
  BrowserSupervisor supervisor(host_, BrowserStartOptions());
  supervisor.StartBrowser(*engine_);
  ASSERT_TRUE(supervisor.IsBrowserRunning());
  WaitForExit(supervisor);
  // WatchBrowser notices the exit and asks for one close; the non-zero status shows no message.
  supervisor.WatchBrowser();
  EXPECT_EQ(host_.closes, 1);
  EXPECT_TRUE(host_.messages.empty());
  supervisor.EndOfProgram();
  EXPECT_EQ(ReadText(folder_.File("HKEY_CURRENT_USER.reg")), original_);
  EXPECT_FALSE(BackupFileExists());
}

TEST_F(SupervisorTest, ABrowserBehindALauncherIsWatchedUntilItEnds) {
  // A Chromium launcher that starts the browser (a sleep holding the
  // user-data folder's lock) and ends at once.
  std::string launcher = folder_.File("chromium");
  // The launcher starts a background shell that links SingletonLock in the folder's home to
  // "host-<pid>" and then execs sleep, so the pid is the sleep's; the launcher itself exits 0.
  WriteText(launcher,
            "#!/bin/sh\nd=\"$HOME/.config/chromium\"\nmkdir -p \"$d\"\n"
            "sh -c 'ln -s \"host-$$\" \"$1/SingletonLock\"; exec sleep 30' _ \"$d\" &\nexit 0\n");
  ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
  BrowserStartOptions options;
  options.browserGiven = 1;
  // The launcher is named as the browser, in the quoted form the option parser produces.
  options.browser = ("\"" + launcher + "\"").c_str();
  BrowserSupervisor supervisor(host_, options);
  supervisor.StartBrowser(*engine_);
  ASSERT_TRUE(supervisor.IsBrowserRunning());
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_EQ(ReadText(folder_.File("HKEY_CURRENT_USER.reg")), original_) << "nothing of the user's rewritten";
  WaitForExit(supervisor);
  std::string lock = folder_.File("home/.config/chromium/SingletonLock");
  // Waits up to 5 seconds for the background shell to make the lock.
  for (int i = 0; i < 500 && !std::filesystem::is_symlink(lock); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::is_symlink(lock));
  // The launcher has exited, but the lock names a running process, so no close is asked for yet.
  supervisor.WatchBrowser();
  EXPECT_EQ(host_.closes, 0) << "the launcher has ended, the browser has not";
  std::string target = std::filesystem::read_symlink(lock).string();
  // The pid is the number after the hyphen in "host-<pid>".
  pid_t browser = static_cast<pid_t>(std::stol(target.substr(target.find('-') + 1)));
  ASSERT_EQ(kill(browser, SIGKILL), 0);
  // Waits until the process is gone before watching again.
  for (int i = 0; i < 500 && kill(browser, 0) == 0; ++i) usleep(10000);
  supervisor.WatchBrowser();
  EXPECT_EQ(host_.closes, 1);
  EXPECT_FALSE(supervisor.HasBrowserSettings());
  supervisor.EndOfProgram();
  EXPECT_FALSE(BackupFileExists());
  // Clears the hint that the named browser left, so later tests start without one.
  BrowserSettings::SetBrowserHint(nullptr);
}

TEST_F(SupervisorTest, TheUserChoosesAmongSeveralFirefoxProfiles) {
  std::string firefox = folder_.File("home/.mozilla/firefox");
  // Profiles a and b get the same prefs.js, so a rewrite and its restore can be compared exactly.
  for (const char* name : {"a", "b"}) {
    std::filesystem::create_directories(firefox + "/" + name);
    WriteText(firefox + "/" + name + "/prefs.js", "user_pref(\"browser.x\", 1);\n");
  }
  WriteText(firefox + "/profiles.ini",
            "[Profile0]\nName=work\nPath=a\n\n[Profile1]\nName=home\nPath=b\nDefault=1\n");
  std::string launcher = folder_.File("firefox");
  // A Firefox that takes its profile's lock (the profile folder comes last).
  WriteText(launcher, "#!/bin/sh\nfor a; do d=$a; done\nln -s \"127.0.0.1:+$$\" \"$d/lock\"\nexec sleep 30\n");
  ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
  BrowserStartOptions options;
  options.browserGiven = 1;
  options.browser = ("\"" + launcher + "\"").c_str();
  {
    // Exit in the chooser: nothing starts, a close is asked for, and b's prefs are left alone.
    host_.chooseAnswer = false;
    BrowserSupervisor supervisor(host_, options);
    supervisor.StartBrowser(*engine_);
    EXPECT_EQ(host_.offeredProfiles, (std::vector<GString>{"work", "home"}));
    EXPECT_EQ(host_.offeredIndex, 1u) << "the profile marked as default";
    EXPECT_FALSE(host_.offeredOkOnly);
    EXPECT_EQ(host_.closes, 1) << "Exit ends the program";
    EXPECT_FALSE(supervisor.IsBrowserRunning());
    EXPECT_EQ(ReadText(firefox + "/b/prefs.js"), "user_pref(\"browser.x\", 1);\n");
  }
  host_.chooseAnswer = true;
  // Choosing index 0 (work) points profile a at the engine on port 8080 and leaves b untouched.
  host_.chosenIndex = 0;
  BrowserSupervisor supervisor(host_, options);
  supervisor.StartBrowser(*engine_);
  ASSERT_TRUE(supervisor.IsBrowserRunning());
  EXPECT_NE(ReadText(firefox + "/a/prefs.js").find("\"network.proxy.http_port\", 8080"), std::string::npos);
  // Waits for the lock to appear before watching, so the running browser is found through it.
  for (int i = 0; i < 500 && !std::filesystem::is_symlink(firefox + "/a/lock"); ++i) usleep(10000);
  supervisor.WatchBrowser();
  EXPECT_EQ(ReadText(firefox + "/b/prefs.js"), "user_pref(\"browser.x\", 1);\n");
  KillBrowser(supervisor);
  WaitForExit(supervisor);
  supervisor.WatchBrowser();
  // host_ was not reset between the blocks, so closes counts both the Exit and the browser's end.
  EXPECT_EQ(host_.closes, 2);
  EXPECT_EQ(ReadText(firefox + "/a/prefs.js"), "user_pref(\"browser.x\", 1);\n") << "restored";
  BrowserSettings::SetBrowserHint(nullptr);
}

// One failure: its name, the htmlfile command, an optional named browser (null for none), whether
// the settings key is made read-only, the expected message ids and the expected number of closes.
struct FailureCase {
  const char* name;
  const char* browserCommand;
  const char* hint;  // null: none
  bool readOnlySettings;
  std::vector<UINT> messages;
  int closes;
};

TEST_F(SupervisorTest, FailuresShowTheirMessageAndLeaveTheSettingsAsBefore) {
  const FailureCase cases[] = {
      {"browser cannot be started", "/nonexistent/iexplore -nohome", nullptr, false, {136}, 0},
      {"named browser cannot be started", "/bin/true", "\"/nonexistent/iexplore\"", false, {2146}, 0},
      {"settings cannot be written", "/bin/sh -c \"exec sleep 30\"", nullptr, true, {142}, 0},
      {"no supported browser", "", "\"/usr/bin/lynx\"", false, {141}, 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each case; the previous case's supervisor has already been destroyed.
    host_ = TestHost();
    SetBrowserCommand(c.browserCommand);
    if (c.readOnlySettings) {
      // A read-only settings key makes the redirect fail.
      ASSERT_EQ(RegSetKeyReadOnly(HKEY_CURRENT_USER, kSettingsKey, true), ERROR_SUCCESS);
    }
    BrowserStartOptions options;
    if (c.hint != nullptr) {
      options.browserGiven = 1;
      options.browser = c.hint;
    }
    {
      BrowserSupervisor supervisor(host_, options);
      supervisor.StartBrowser(*engine_);
      EXPECT_EQ(host_.MessageIds(), c.messages);
      EXPECT_EQ(supervisor.GetBrowserProcess(), BrowserSupervisor::kNoBrowser);
      EXPECT_EQ(host_.closes, c.closes);
      // Every failure message carries the stop icon.
      for (const TestHost::Shown& shown : host_.messages) EXPECT_EQ(shown.icon, static_cast<UINT>(MB_ICONSTOP));
      if (c.readOnlySettings) {
        EXPECT_EQ(host_.messages[0].followingId, 148u);
        EXPECT_EQ(host_.messages[0].helpContext, 142u);
        EXPECT_FALSE(BackupFileExists()) << "not written when the redirect failed";
      }
      // A second StartBrowser after a failure shows nothing new.
      supervisor.StartBrowser(*engine_);
      EXPECT_EQ(host_.messages.size(), c.messages.size()) << "one attempt only";
    }
    if (c.readOnlySettings) {
      // Made writable again before the settings are compared and before the next case.
      ASSERT_EQ(RegSetKeyReadOnly(HKEY_CURRENT_USER, kSettingsKey, false), ERROR_SUCCESS);
    }
    // Once the supervisor is gone, the proxy is as it was and no backup file is left.
    EXPECT_TRUE(SettingsAsBefore()) << ProxyServer();
    EXPECT_FALSE(BackupFileExists());
    BrowserSettings::SetBrowserHint(nullptr);
  }
}

TEST_F(SupervisorTest, NoSpawnRedirectsWithoutStarting) {
  // Runs with and without a named browser; with noSpawn the settings are redirected but no browser
  // is started.
  for (int browserGiven = 0; browserGiven <= 1; ++browserGiven) {
    SCOPED_TRACE(browserGiven);
    host_ = TestHost();
    BrowserStartOptions options;
    options.noSpawn = 1;
    options.browserGiven = browserGiven;
    options.browser = "\"default\"";
    {
      BrowserSupervisor supervisor(host_, options);
      supervisor.StartBrowser(*engine_);
      EXPECT_TRUE(host_.messages.empty());
      EXPECT_EQ(supervisor.GetBrowserProcess(), BrowserSupervisor::kNoBrowser);
      EXPECT_FALSE(SettingsAsBefore()) << "redirected";
      // A backup file is written only when the browser is named.
      EXPECT_EQ(BackupFileExists(), browserGiven == 1);
      supervisor.WatchBrowser();
      EXPECT_EQ(host_.closes, 0);
    }
    // Destroying the supervisor restores the hive byte for byte and removes any backup.
    EXPECT_EQ(ReadText(folder_.File("HKEY_CURRENT_USER.reg")), original_);
    EXPECT_FALSE(BackupFileExists());
    BrowserSettings::SetBrowserHint(nullptr);
  }
}

TEST_F(SupervisorTest, AFailedRestoreKeepsTheBackupFile) {
  {
    BrowserSupervisor supervisor(host_, BrowserStartOptions());
    supervisor.StartBrowser(*engine_);
    ASSERT_TRUE(BackupFileExists());
    ASSERT_EQ(RegSetKeyReadOnly(HKEY_CURRENT_USER, kSettingsKey, true), ERROR_SUCCESS);
    // With the key read-only, the restore fails and returns false.
    EXPECT_FALSE(supervisor.RestoreBrowserSettings(1));
    EXPECT_GT(supervisor.GetSavedSettings().GetLength(), 0u) << "kept on request";
    KillBrowser(supervisor);
  }
  EXPECT_TRUE(BackupFileExists()) << "the only copy of the settings left";
  // Made writable again after the checks.
  ASSERT_EQ(RegSetKeyReadOnly(HKEY_CURRENT_USER, kSettingsKey, false), ERROR_SUCCESS);
}

TEST_F(SupervisorTest, ABackupFileThisRunDidNotWriteIsLeftAlone) {
  BinData record;
  // A backup file that already exists before the supervisor does, like the one a failed start-up
  // recovery leaves behind.
  ASSERT_EQ(record.Append("settings", 8), 0);
  ASSERT_EQ(WriteBackupFile(record, BrowserKind::InternetExplorer), 0);
  BrowserSupervisor supervisor(host_, BrowserStartOptions());
  // EndOfProgram deletes only a backup that this supervisor wrote.
  supervisor.EndOfProgram();
  EXPECT_TRUE(BackupFileExists()) << "a failed recovery at start-up left it for the next attempt";
  // Removed by hand afterwards.
  EXPECT_EQ(DeleteBackupFile(), 0);
}

// The form's kind, the host's answer and show-again flag, and the expected result and counts of
// each question.
struct ConfirmCase {
  int isSigned;
  bool answer;
  int showAgain;
  bool result;
  int signedAsked;
  int unprotectedAsked;
};

TEST_F(SupervisorTest, FormConfirmation) {
  // The result always follows the answer, and isSigned picks which of the two questions is asked;
  // a show-again of 0 with a true answer turns that question off.
  const ConfirmCase cases[] = {
      {1, true, 1, true, 1, 0},   {1, false, 1, false, 1, 0}, {0, true, 1, true, 0, 1},
      {0, false, 1, false, 0, 1}, {1, true, 0, true, 1, 0},   {0, true, 0, true, 0, 1},
  };
  for (const ConfirmCase& c : cases) {
    host_ = TestHost();
    host_.answer = c.answer;
    host_.showAgain = c.showAgain;
    BrowserSupervisor supervisor(host_, BrowserStartOptions());
    EXPECT_EQ(supervisor.ConfirmFormSubmission(c.isSigned), c.result);
    EXPECT_EQ(host_.signedAsked, c.signedAsked);
    EXPECT_EQ(host_.unprotectedAsked, c.unprotectedAsked);
    // A question turned off is not asked again; the other one still is.
    host_.answer = true;
    // ConfirmSubmitCallback takes the supervisor as its context. With the question off it returns
    // true without asking, so the count stays 1; otherwise it asks a second time.
    EXPECT_TRUE(BrowserSupervisor::ConfirmSubmitCallback(&supervisor, c.isSigned));
    int asked = c.isSigned ? host_.signedAsked : host_.unprotectedAsked;
    EXPECT_EQ(asked, c.showAgain == 0 && c.result ? 1 : 2);
    // A signed form goes to a protected site: never the unprotected-form alert.
    if (c.isSigned) {
      EXPECT_EQ(host_.unprotectedAsked, 0);
    }
  }
}

TEST_F(SupervisorTest, TurningTheFormWarningOffKeepsTheBrowsersOwnWarningOff) {
  {
    BrowserSupervisor supervisor(host_, BrowserStartOptions());
    supervisor.StartBrowser(*engine_);
    // WarnOnPost=1 in the hive gives a starting warning of 1.
    ASSERT_EQ(supervisor.GetWarnInsecureForms(), 1);
    host_.showAgain = 0;
    // Turning the unprotected-form question off also sets the supervisor's warning to 0, and the
    // question is not asked again.
    EXPECT_TRUE(supervisor.ConfirmFormSubmission(0));
    EXPECT_EQ(supervisor.GetWarnInsecureForms(), 0);
    EXPECT_TRUE(supervisor.ConfirmFormSubmission(0));
    EXPECT_EQ(host_.unprotectedAsked, 1);
    BinData backup;
    BrowserKind kind = BrowserKind::Unknown;
    // The backup record, read through the settings class for its kind, carries the turned-off
    // warning as well.
    ASSERT_EQ(ReadBackupFile(backup, kind), 0);
    std::unique_ptr<BrowserSettings> settings = CreateBrowserSettingsForKind(kind);
    int warn = 1;
    ASSERT_TRUE(settings->GetSavedFormWarning(backup, warn));
    EXPECT_EQ(warn, 0) << "the backup file follows";
    KillBrowser(supervisor);
  }
  // With the zone key the browser warns through its zone policy.
  RegistryKey zone;
  ASSERT_EQ(zone.Open(HKEY_CURRENT_USER, (std::string(kSettingsKey) + "\\Zones\\3").c_str(), KEY_READ),
            ERROR_SUCCESS);
  uint32_t policy = 1;
  ASSERT_TRUE(ReadRegistryDword(zone.Get(), "1601", policy, 1));
  // After the restore, the zone value reads 0 while the proxy is back to the old one.
  EXPECT_EQ(policy, 0u);
  EXPECT_TRUE(SettingsAsBefore());
}

// The start options, the chooser's answer, and whether the profiles are offered, whether only OK
// is offered, and how many closes follow.
struct ProfileChoiceCase {
  int noSpawn;
  int browserGiven;
  bool answer;
  bool offered;
  bool okOnly;
  int closes;
};

TEST_F(SupervisorTest, TheNetscapeProfileChoice) {
  std::string netscape = folder_.File("Netscape/netscape405");
  std::filesystem::create_directories(folder_.File("Netscape"));
  // The fake netscape405 script carries a version record for 4.5 in a comment line.
  VersionBlock block{{4, 5, 0, 0}, {4, 5, 0, 0}, "fake"};
  WriteText(netscape, "#!/bin/sh\n# " + std::string(FormatVersionRecord(block).Text()) + "\nexit 0\n");
  // The machine hive lists three profiles, the second of them named second.
  folder_.InstallHive("HKEY_LOCAL_MACHINE", "three_profiles_hklm.reg");
  // The markup handler runs the fake script with -h and a quoted %1.
  WriteText(folder_.File("HKEY_CLASSES_ROOT.reg"),
            "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\NetscapeMarkup\\shell\\open\\command]\n@=\"\\\"" + netscape +
                "\\\" -h \\\"%1\\\"\"\n");
  const ProfileChoiceCase cases[] = {
      {0, 0, false, true, false, 1},  // "Exit" ends the program
      {1, 0, true, false, false, 0},  // only redirected: no choice
      {1, 1, true, true, true, 0},    // named, not started: "OK" only
  };
  for (const ProfileChoiceCase& c : cases) {
    // The trace shows noSpawn and browserGiven as two digits.
    SCOPED_TRACE(c.noSpawn * 10 + c.browserGiven);
    host_ = TestHost();
    host_.chooseAnswer = c.answer;
    BrowserStartOptions options;
    options.noSpawn = c.noSpawn;
    options.browserGiven = c.browserGiven;
    options.browser = ("\"" + netscape + "\"").c_str();
    BrowserSupervisor supervisor(host_, options);
    supervisor.StartBrowser(*engine_);
    EXPECT_EQ(host_.offeredProfiles.size(), c.offered ? 3u : 0u);
    if (c.offered) {
      EXPECT_EQ(std::string(host_.offeredProfiles[1].Text()), "second");
      EXPECT_EQ(host_.offeredLayout, 0);
      EXPECT_EQ(host_.offeredOkOnly, c.okOnly);
    }
    EXPECT_EQ(host_.closes, c.closes);
    EXPECT_EQ(supervisor.GetBrowserProcess(), BrowserSupervisor::kNoBrowser);
    // Settings are redirected only when the user accepted a profile.
    EXPECT_EQ(supervisor.HasBrowserSettings(), c.answer);
    BrowserSettings::SetBrowserHint(nullptr);
  }
}

TEST_F(SupervisorTest, TheChosenProfileIsRecorded) {
  folder_.InstallHive("HKEY_LOCAL_MACHINE", "three_profiles_hklm.reg");
  // Reads CurrentUser under the key, or gives "(no key)" when the key cannot be opened.
  auto current = [](HKEY hive, const char* keyPath) {
    RegistryKey key;
    char value[512] = {};
    if (key.Open(hive, keyPath, KEY_READ) != ERROR_SUCCESS) return std::string("(no key)");
    ReadRegistryString(key.Get(), "CurrentUser", value, sizeof value, nullptr);
    return std::string(value);
  };
  // With a second argument of 0, the choice is recorded under the machine's Users key.
  EXPECT_TRUE(SelectNetscapeProfile("second", 0));
  EXPECT_EQ(current(HKEY_LOCAL_MACHINE, "Software\\Netscape\\Netscape Navigator\\Users"), "second");
  // With 1, it goes under the user's biff key, which does not exist yet.
  EXPECT_FALSE(SelectNetscapeProfile("third", 1)) << "no biff key";
  RegistryKey biff;
  ASSERT_EQ(biff.Create(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\biff", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  biff.Close();
  std::string longName(300, 'n');
  // A 300-character name is stored cut to 255 characters.
  EXPECT_TRUE(SelectNetscapeProfile(longName.c_str(), 1));
  EXPECT_EQ(current(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\biff"), longName.substr(0, 255));
  ASSERT_EQ(RegSetKeyReadOnly(HKEY_LOCAL_MACHINE, "Software\\Netscape\\Netscape Navigator\\Users", true),
            ERROR_SUCCESS);
  // With the Users key read-only, the call fails and the earlier value stays.
  EXPECT_FALSE(SelectNetscapeProfile("third", 0));
  EXPECT_EQ(current(HKEY_LOCAL_MACHINE, "Software\\Netscape\\Netscape Navigator\\Users"), "second");
}

}  // namespace
