// The desktop program started as a user starts it, on Qt's offscreen
// platform: the application object's start-up, the main view's start, the
// frame's place, close and tray menu, driven by command and control id.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/CInitialSetupDlg.h"
#include "app/CMainFrame.h"
#include "app/CSplashWnd.h"
#include "app/CVelgradeApp.h"
#include "app/CVelgradeView.h"
#include "app/DesktopBrowserHost.h"
#include "app/LogRing.h"
#include "browser/BackupFile.h"
#include "browser/NavigatorSettings.h"
#include "browser/RegistryValues.h"
#include "framework/Dialog.h"
#include "framework/MessageBoxWindow.h"
#include "framework/TrayIcon.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/desktop/StandInBrowser.h"
#include "tests/framework/QtTestSupport.h"

using app::CInitialSetupDlg;
using app::CMainFrame;
using app::CVelgradeApp;
using app::CVelgradeView;
using app::DesktopBrowserHost;
using app::LogRing;
using browser::BackupFileExists;
using browser::BrowserKind;
using browser::BrowserSupervisor;
using browser::NavigatorSettings;
using browser::ReadRegistryString;
using browser::WriteBackupFile;
using framework::Dialog;
using framework::Menu;
using framework::MessageBoxWindow;
using framework::MF_BYCOMMAND;
using framework::MF_GRAYED;
using framework::WM_LBUTTONDBLCLK;
using platform::ERROR_SUCCESS;
using platform::GetPrivateProfileIntA;
using platform::HKEY;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::IDCANCEL;
using platform::IDOK;
using platform::KEY_ALL_ACCESS;
using platform::KEY_READ;
using platform::RegistryKey;
using platform::WritePrivateProfileStringA;

namespace {

// Menu command ids that the tray menu lists and that Frame()->Command takes; the expected tray
// lists below compare against them item by item, with 0 wherever the popup reports an item id of
// zero.
constexpr UINT kOpen = 32799;
constexpr UINT kClose = 57665;
constexpr UINT kHide = 32800;
constexpr UINT kLogIn = 32779;
constexpr UINT kLogOut = 32774;
constexpr UINT kChange = 32776;
constexpr UINT kAdd = 32804;
constexpr UINT kRecover = 32801;
constexpr UINT kSettings = 32775;
constexpr UINT kAbout = 57664;

// A listening socket on a loopback port, closed with the object.
class Listener {
 public:
  // Binds with sin_port left zero, so the system picks a free loopback port, and getsockname then
  // reads back which port it chose; listen keeps the port taken for as long as the object lives.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 1);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closing the socket releases the port for others.
  ~Listener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// The temporary Listener is destroyed at the end of this expression, so the port it held is free
// again when the caller writes it into a configuration.
int FreePort() { return Listener().Port(); }

// Message boxes keep their text in a child QLabel named "text"; a widget without one, such as a
// Dialog, gives an empty string instead of a null dereference.
QString TextOf(QWidget* box) {
  auto* label = box->findChild<QLabel*>(QStringLiteral("text"));
  return label != nullptr ? label->text() : QString();
}

// A message box is answered by clicking its button with that id, and the assertion prints the
// box's text when no such button exists; a Dialog gets the id as a command instead; any other
// widget is left open.
void Press(QWidget* modal, int id) {
  if (auto* box = dynamic_cast<MessageBoxWindow*>(modal)) {
    ASSERT_NE(box->GetButton(id), nullptr) << TextOf(modal).toStdString();
    box->GetButton(id)->click();
  } else if (auto* dialog = dynamic_cast<Dialog*>(modal)) {
    dialog->Command(static_cast<UINT>(id));
  }
}

// Closes the next box with OK, keeping its text in shown.
void AnswerNextBox(QString& shown) {
  // shown is captured by reference, so the caller's string must outlive the box; tests wait for it
  // to become non-empty to know the box has come and gone.
  WhenModalOpens([&shown](QWidget* box) {
    shown = TextOf(box);
    Press(box, IDOK);
  });
}

// The Windows folder and the current folder of one test, and a
// configuration folder "client" inside it.
class MainWindowTest : public ::testing::Test {
 protected:
  // The order matters: the test application must exist before any widget, the old folder is
  // remembered before leaving it, and after the change of folder relative paths resolve inside the
  // test's Windows folder; the registered browser command only sleeps for 30 seconds.
  void SetUp() override {
    EnsureTestApplication();
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(windows_.Path());
    std::filesystem::create_directory(ConfigFolder());
    browserSettings_ = InstallStandInBrowser(windows_, "/bin/sh -c \"exec sleep 30\"");
  }
  // The program is destroyed before the folder changes back, so whatever it writes or restores on
  // the way out lands in the test's folder.
  void TearDown() override {
    app_.reset();
    std::filesystem::current_path(previous_);
  }
  std::string ConfigFolder() const { return windows_.File("client"); }
  std::string ConfigFile() const { return windows_.File("client/corvask.ini"); }
  // Rewrites the whole file on every call; the default port is a new free port for each call. For
  // example WriteConfig("HideWhenMinimized=1\n") gives the lines [Velgrade], port=N,
  // noSplashScreen=1 and HideWhenMinimized=1.
  void WriteConfig(const std::string& extra, int port = FreePort()) {
    WriteText(ConfigFile(), "[Velgrade]\nport=" + std::to_string(port) + "\nnoSplashScreen=1\n" + extra);
  }
  // The start-up routine with the configuration folder (none: the
  // program's folder, else the Windows folder).
  bool Start(const char* commandLine, bool withConfigFolder = true) {
    // With the folder the option reads like ".../client/", trailing slash included; status_ is set
    // to -1 first so a test can see whether InitInstance wrote an exit status, and the return
    // value is false when start-up ends early, as with a bad configuration or the version box.
    CVelgradeApp::Options options;
    if (withConfigFolder) options.configFolder = (ConfigFolder() + "/").c_str();
    app_ = std::make_unique<CVelgradeApp>(GString(commandLine), options);
    status_ = -1;
    return app_->InitInstance(status_);
  }
  CVelgradeView* View() const { return app_->GetView(); }
  CMainFrame* Frame() const { return app_->GetMainFrame(); }
  // Pumps the event loop until both the view and its engine exist; false when RunLoopUntil gives
  // up first.
  bool WaitForEngine() {
    return RunLoopUntil([this] { return View() != nullptr && View()->GetEngine() != nullptr; });
  }
  // Starts the program with a last profile that does not exist, cancels the
  // log-in it offers and returns once the view is no longer busy.
  bool StartPastTheLogIn() {
    // Every modal that opens is cancelled and marks the flag; waiting for the busy counter to
    // reach zero as well means the caller starts with no modal still in progress.
    WriteConfig("");
    WritePrivateProfileStringA("Corvask Settings", "LastProfile", "/nowhere/alice.epf", ConfigFile().c_str());
    loginOffered_ = false;
    WhenModalOpens([this](QWidget* modal) {
      loginOffered_ = true;
      Press(modal, IDCANCEL);
    });
    return Start("") && WaitForEngine() &&
           RunLoopUntil([this] { return loginOffered_ && View()->BusyCounter() == 0; });
  }
  // Builds a fresh tray menu each time, so the ids reflect the current state, and lists the first
  // submenu's items in their order.
  std::vector<UINT> TrayItems() {
    std::unique_ptr<Menu> menu = Frame()->PrepareTrayMenu();
    std::vector<UINT> ids;
    Menu* popup = menu->GetSubMenu(0);
    for (int i = 0; i < popup->GetItemCount(); ++i) ids.push_back(popup->GetItemId(i));
    return ids;
  }

  // The test's own temporary Windows folder; ConfigFolder and ConfigFile lie inside it.
  TestWindowsFolder windows_;
  // The registry file with the stand-in browser's settings.
  std::string browserSettings_;
  // The working folder before SetUp, restored in TearDown.
  std::string previous_;
  std::unique_ptr<CVelgradeApp> app_;
  // The exit status InitInstance writes; -1 until it writes one.
  int status_ = -1;
  bool loginOffered_ = false;
};

// Each case rewrites the configuration and starts a fresh program, which is reset before the next
// case. Against the enterprise list, the financial edition drops kRecover, and -nospawn drops
// kOpen and kHide with the zero after each.
TEST_F(MainWindowTest, TrayMenuByEditionAndNoSpawn) {
  struct Case {
    const char* name;
    const char* config;
    const char* commandLine;
    bool configFolder;
    std::vector<UINT> items;
  };
  const std::vector<Case> cases = {
      {"enterprise",
       "",
       "",
       true,
       {kOpen, kClose, 0, kHide, 0, kLogIn, kLogOut, 0, kChange, kAdd, kRecover, 0, kSettings, 0, kAbout}},
      {"financial",
       "versionType=Financial\n",
       "",
       true,
       {kOpen, kClose, 0, kHide, 0, kLogIn, kLogOut, 0, kChange, kAdd, 0, kSettings, 0, kAbout}},
      {"-nospawn",
       "",
       "-nospawn",
       true,
       {kClose, 0, kLogIn, kLogOut, 0, kChange, kAdd, kRecover, 0, kSettings, 0, kAbout}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config);
    ASSERT_TRUE(Start(c.commandLine, c.configFolder));
    EXPECT_EQ(TrayItems(), c.items);
    // The main window is shown on start unless the command line is exactly "-nospawn".
    EXPECT_EQ(Frame()->isVisible(), std::string(c.commandLine) != "-nospawn");
    app_.reset();
  }
}

// expandedTo keeps the larger of each dimension, so equality with the frame's own size means width
// and height are each at least the default.
TEST_F(MainWindowTest, WindowPlaceIsKeptWithinTheWorkArea) {
  const QSize size(CMainFrame::kDefaultWidth, CMainFrame::kDefaultHeight);
  // A left edge of -3000 lies on no screen, so the frame falls back to the default position for
  // its size.
  WriteConfig("WindowLeft=-3000\nWindowTop=40\n");
  ASSERT_TRUE(Start(""));
  EXPECT_EQ(Frame()->pos(), CMainFrame::DefaultPosition(Frame()->size()))
      << "a screen left of the work area is gone";
  EXPECT_EQ(Frame()->size().expandedTo(size), Frame()->size()) << "at least the default size";
  app_.reset();

  WriteConfig("WindowLeft=10\nWindowTop=20\nWindowWidth=300\nWindowHeight=150\n");
  ASSERT_TRUE(Start(""));
  // Saved coordinates are relative to the primary screen's work area: with a work area starting at
  // (0,0), (10,20) places the frame at (10,20).
  const QPoint expected = CMainFrame::ChoosePosition(true, QPoint(10, 20), Frame()->size());
  EXPECT_EQ(Frame()->pos(), expected);
  EXPECT_EQ(expected, QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(10, 20));
  EXPECT_EQ(Frame()->size().expandedTo(QSize(300, 150)), Frame()->size()) << "never smaller than the view";
  // Moving by (7,9) and closing writes the new place relative to the work area, 10+7=17 and
  // 20+9=29, while WindowWidth keeps the 300 from WriteConfig because closing does not write it.
  Frame()->move(expected + QPoint(7, 9));
  EXPECT_TRUE(Frame()->close());
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "WindowLeft", 0, ConfigFile().c_str()), 17u);
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "WindowTop", 0, ConfigFile().c_str()), 29u);
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "WindowWidth", 0, ConfigFile().c_str()), 300u) << "never written";
}

// Template 101 is the dialog the test treats as the log-in offer; it is cancelled so the program
// runs logged out with the poll timer at its normal period and no browser.
TEST_F(MainWindowTest, ThreeWrongPasswordsWithoutABrowserWarnAndClose) {
  WriteConfig("");
  WritePrivateProfileStringA("Corvask Settings", "LastProfile", "/nowhere/alice.epf", ConfigFile().c_str());
  bool loginOffered = false;
  WhenModalOpens([&](QWidget* modal) {
    loginOffered =
        dynamic_cast<Dialog*>(modal) != nullptr && dynamic_cast<Dialog*>(modal)->GetTemplateId() == 101;
    Press(modal, IDCANCEL);
  });
  ASSERT_TRUE(Start(""));
  ASSERT_TRUE(WaitForEngine());
  ASSERT_TRUE(RunLoopUntil([&] { return loginOffered; })) << "the log-in command runs at start";
  EXPECT_EQ(View()->Messages().GetTimerPeriod(CVelgradeView::kPollTimer), CVelgradeView::kPollPeriodMs);
  EXPECT_FALSE(View()->IsBrowserRunning());

  QString shown;
  AnswerNextBox(shown);
  // Setting the engine's count to 3 makes the view warn with a box and then hide the main window;
  // without a running browser the text lacks the closing sentence about exiting it, and the stop
  // flag becomes 1.
  View()->GetEngine()->SetWrongPasswordCount(3);
  ASSERT_TRUE(RunLoopUntil([&] { return !shown.isEmpty() && !Frame()->isVisible(); }));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("You have entered your password incorrectly.")));
  EXPECT_FALSE(shown.endsWith(QStringLiteral("you can exit it."))) << "no browser to exit";
  EXPECT_EQ(View()->GetStopFlag(), 1);
}

// With -nospawn the browser is pointed at the proxy at start-up, nothing is
// started, no backup file is written and the settings come back at the end.
TEST_F(MainWindowTest, NoSpawnRedirectsAtStartAndRestoresAtTheEnd) {
  const std::string original = ReadText(browserSettings_);
  const int port = FreePort();
  WriteConfig("", port);
  WritePrivateProfileStringA("Corvask Settings", "LastProfile", "/nowhere/alice.epf", ConfigFile().c_str());
  ASSERT_TRUE(Start("-nospawn"));
  ASSERT_TRUE(WaitForEngine());
  ASSERT_NE(View()->GetSupervisor(), nullptr);
  // Redirection happens after start returns, so the test polls until the supervisor reports it
  // holds browser settings.
  ASSERT_TRUE(RunLoopUntil([&] { return View()->GetSupervisor()->HasBrowserSettings(); }));
  EXPECT_NE(ReadText(browserSettings_).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
      << ReadText(browserSettings_);
  EXPECT_EQ(View()->GetSupervisor()->GetBrowserProcess(), BrowserSupervisor::kNoBrowser);
  EXPECT_FALSE(View()->IsBrowserRunning());
  EXPECT_FALSE(BackupFileExists());
  // With no browser process, closing is not refused.
  EXPECT_TRUE(Frame()->close()) << "no browser holds the program";
  app_.reset();
  // Destroying the program writes the saved settings back.
  EXPECT_EQ(ReadText(browserSettings_), original) << "restored byte for byte";
}

// The alerts before a form is sent, answered by control id: the box
// "Show This Alert Next Time" starts ticked and turns its alert off only
// with Continue; the main window is disabled and the view busy meanwhile.
TEST_F(MainWindowTest, SubmitAlertsAskUntilTurnedOff) {
  // The cases share one view, so the supervisor's two flags carry over from case to case. Traced:
  // 166 for signed and 150 for unsigned forms; a cancel, even after unticking (case 0), changes
  // nothing and returns false; unticking then OK on 150 (case 3) clears the unprotected flag,
  // after which case 4 shows no dialog; unticking then OK on 166 (case 5) clears the signed flag,
  // so case 6 shows none.
  ASSERT_TRUE(StartPastTheLogIn());
  struct Case {
    int isSigned;
    bool untick;
    int press;
    UINT expectedDialog;  // 0: none is shown
    bool expectedResult;
    int expectedSigned;
    int expectedUnprotected;
  };
  const std::vector<Case> cases = {
      {1, true, IDCANCEL, 166, false, 1, 1},  {1, false, IDOK, 166, true, 1, 1},
      {0, false, IDCANCEL, 150, false, 1, 1}, {0, true, IDOK, 150, true, 1, 0},
      {0, false, IDOK, 0, true, 1, 0},        {1, true, IDOK, 166, true, 0, 0},
      {1, false, IDOK, 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases.data()));
    UINT shown = 0;
    bool ticked = false;
    bool mainEnabled = true;
    int busy = 0;
    // The watch lasts 2000 ms when a dialog is expected and 200 ms otherwise; the values are read
    // while the dialog is open, since that is when the frame is disabled and the view busy.
    WhenModalOpens(
        [&](QWidget* modal) {
          auto* dialog = dynamic_cast<Dialog*>(modal);
          ASSERT_NE(dialog, nullptr);
          shown = dialog->GetTemplateId();
          ticked = dialog->IsDlgButtonChecked(1059) != 0;
          mainEnabled = Frame()->isEnabled();
          busy = View()->BusyCounter();
          EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
          // The help context is 0x20000 plus the template id, for example 0x20000 + 166 = 0x200A6.
          EXPECT_EQ(dialog->GetHelpContext(), 0x20000u + shown);
          if (c.untick) qobject_cast<QAbstractButton*>(dialog->GetDlgItem(1059))->click();
          Press(modal, c.press);
        },
        c.expectedDialog != 0 ? 2000 : 200);
    EXPECT_EQ(CVelgradeView::OnConfirmSubmit(View(), c.isSigned), c.expectedResult);
    // Waiting 400 ms outlasts the 200 ms watch, so an unused watch cannot answer the next case's
    // dialog.
    if (c.expectedDialog == 0) RunLoopFor(400);  // until the watch for a dialog gives up
    EXPECT_EQ(shown, c.expectedDialog);
    if (c.expectedDialog != 0) {
      EXPECT_TRUE(ticked);
      EXPECT_FALSE(mainEnabled);
      EXPECT_GT(busy, 0);
    }
    // Once the dialog is closed the main window is enabled again in every case.
    EXPECT_TRUE(Frame()->isEnabled());
    EXPECT_EQ(View()->GetSupervisor()->GetConfirmSignedForms(), c.expectedSigned);
    EXPECT_EQ(View()->GetSupervisor()->GetWarnInsecureForms(), c.expectedUnprotected);
  }
}

// "Select Browser Profile" by control id: the profiles in their order with
// the current one selected, the buttons of either kind of start, and the
// choice recorded as CurrentUser of the key the layout names.
TEST_F(MainWindowTest, BrowserProfileChoiceIsRecorded) {
  // Layout 0 records the choice under the Users key in HKEY_LOCAL_MACHINE and layout 1 under the
  // biff key in HKEY_CURRENT_USER. okOnly shows OK and control 1100 and hides 1101 and Cancel;
  // otherwise the reverse.
  ASSERT_TRUE(StartPastTheLogIn());
  const std::vector<GString> names = {"first", "second", "third"};
  struct Case {
    int newLayout;
    bool okOnly;
    int pick;  // row chosen before the button
    UINT press;
    bool expectedResult;
    HKEY hive;
    const char* key;
    const char* expectedCurrent;
  };
  const char* usersKey = "Software\\Netscape\\Netscape Navigator\\Users";
  const char* biffKey = "Software\\Netscape\\Netscape Navigator\\biff";
  // Both keys are created first so the Open after each case finds its key.
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    RegistryKey key;
    ASSERT_EQ(key.Create(hive, hive == HKEY_LOCAL_MACHINE ? usersKey : biffKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
  }
  // Traced: row 2 with 1101 records "third"; row 0 with OK records "first"; Cancel returns false
  // and leaves "first" from the case before, even though row 2 was picked.
  const std::vector<Case> cases = {
      {0, false, 2, 1101, true, HKEY_LOCAL_MACHINE, usersKey, "third"},
      {1, true, 0, IDOK, true, HKEY_CURRENT_USER, biffKey, "first"},
      {1, false, 2, IDCANCEL, false, HKEY_CURRENT_USER, biffKey, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases.data()));
    std::vector<std::string> listed;
    std::string selected;
    bool okShown = false;
    bool startShown = false;
    bool exitShown = false;
    bool reminderShown = false;
    int busy = 0;
    WhenModalOpens([&](QWidget* modal) {
      auto* dialog = dynamic_cast<Dialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      ASSERT_EQ(dialog->GetTemplateId(), 165u);
      auto* list = qobject_cast<QListWidget*>(dialog->GetDlgItem(1073));
      ASSERT_NE(list, nullptr);
      for (int i = 0; i < list->count(); ++i) listed.push_back(list->item(i)->text().toStdString());
      // The list starts with "second" selected because that name is passed as the current profile.
      selected = dialog->GetDlgItemText(1073).Text();
      okShown = !dialog->GetDlgItem(IDOK)->isHidden();
      reminderShown = !dialog->GetDlgItem(1100)->isHidden();
      startShown = !dialog->GetDlgItem(1101)->isHidden();
      exitShown = !dialog->GetDlgItem(IDCANCEL)->isHidden();
      busy = View()->BusyCounter();
      list->setCurrentRow(c.pick);
      dialog->Command(c.press);
    });
    DesktopBrowserHost host(*View());
    EXPECT_EQ(host.ChooseNetscapeProfile(names, "second", c.newLayout, c.okOnly), c.expectedResult);
    EXPECT_EQ(listed, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(selected, "second");
    EXPECT_EQ(okShown, c.okOnly);
    EXPECT_EQ(reminderShown, c.okOnly);
    EXPECT_EQ(startShown, !c.okOnly);
    EXPECT_EQ(exitShown, !c.okOnly);
    EXPECT_GT(busy, 0);
    RegistryKey key;
    // Zeroed so the comparison has a terminated string even if the read fills less.
    char current[256] = {};
    ASSERT_EQ(key.Open(c.hive, c.key, KEY_READ), ERROR_SUCCESS);
    ASSERT_TRUE(ReadRegistryString(key.Get(), "CurrentUser", current, sizeof current, nullptr));
    EXPECT_STREQ(current, c.expectedCurrent);
  }

  // Another browser's profiles: the index of the choice comes back.
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<Dialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->GetDlgItemText(1073).Text(), "third");
    qobject_cast<QListWidget*>(dialog->GetDlgItem(1073))->setCurrentRow(1);
    dialog->Command(1101);
  });
  DesktopBrowserHost host(*View());
  // The incoming index selects row 2, "third"; on return it holds the row picked in the dialog, 1.
  size_t chosen = 2;
  EXPECT_TRUE(host.ChooseBrowserProfile(names, chosen, false));
  EXPECT_EQ(chosen, 1u);
}

// The backup file written here holds record; start-up must apply it and delete the file, so the
// settings saved afterwards compare equal to record.
TEST_F(MainWindowTest, BackupFileLeftByACrashIsRestoredAtStart) {
  windows_.InstallHive("HKEY_CURRENT_USER", "navigator_hkcu.reg");
  NavigatorSettings settings;
  BinData record;
  ASSERT_TRUE(settings.SaveSettings(record));
  ASSERT_TRUE(settings.PointBrowserAtProxy("127.0.0.1", 8080, 0, record));
  ASSERT_EQ(WriteBackupFile(record, BrowserKind::Navigator), 0);
  WriteConfig("");
  WritePrivateProfileStringA("Corvask Settings", "LastProfile", "/nowhere/alice.epf", ConfigFile().c_str());
  WhenModalOpens([](QWidget* modal) { Press(modal, IDCANCEL); });
  ASSERT_TRUE(Start(""));
  ASSERT_TRUE(WaitForEngine());
  EXPECT_FALSE(BackupFileExists());
  BinData after;
  ASSERT_TRUE(settings.SaveSettings(after));
  EXPECT_TRUE(after == record);
}

// No LastProfile is written, so the first start offers dialog 145 with its recover control hidden;
// cancelling it ends the program, hiding the main window without starting the poll timer.
TEST_F(MainWindowTest, FirstStartOffersTheSetupDialogAndExitEnds) {
  WriteConfig("");
  std::vector<QString> buttons;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<Dialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetTemplateId(), 145u);
    EXPECT_FALSE(dialog->GetDlgItem(CInitialSetupDlg::kRecover)->isVisibleTo(dialog));
    Press(modal, IDCANCEL);
  });
  ASSERT_TRUE(Start(""));
  ASSERT_TRUE(RunLoopUntil([&] { return !Frame()->isVisible(); })) << "Exit closes the main window";
  EXPECT_FALSE(View()->Messages().HasTimer(CVelgradeView::kPollTimer));
}

// Only LastProfile2 is set here; a create operation with an empty authorization code skips the
// log-in dialog (opened stays 0 once RunLoopUntil gives up), while a recover in the financial
// edition and a command line with no operation both offer dialog 101. The status text is the same
// in all three cases.
TEST_F(MainWindowTest, EnrollmentOnTheCommandLineSkipsTheLogIn) {
  struct Case {
    const char* name;
    const char* config;
    const char* commandLine;
    bool logInOffered;
  };
  const Case cases[] = {
      {"create with an empty code", "", "-operation=create -referencenumber=12 -authorizationcode=", false},
      {"recover in the financial edition", "versionType=financial\nregisterURL=http://127.0.0.1:9/register\n",
       "-operation=recover -referencenumber=12 -authorizationcode=AB", true},
      {"no operation", "", "-referencenumber=12", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config);
    WritePrivateProfileStringA("Corvask Settings", "LastProfile2", "/nowhere/alice.epf", ConfigFile().c_str());
    UINT opened = 0;
    WhenModalOpens([&](QWidget* modal) {
      if (auto* dialog = dynamic_cast<Dialog*>(modal)) opened = dialog->GetTemplateId();
      Press(modal, IDCANCEL);
    });
    ASSERT_TRUE(Start(c.commandLine));
    ASSERT_TRUE(WaitForEngine());
    RunLoopUntil([&] { return opened != 0; });
    EXPECT_EQ(opened, c.logInOffered ? 101u : 0u);
    EXPECT_STREQ(
        View()->GetStatusText().Text(),
        "You are currently not logged into Velgrade.  Please click on the File Option on your Main Menu "
        "bar, and select Log In.  If you do not have a digital certificate, select Add New User Profile "
        "to set up your digital certificate with the Authorization Code and Reference Number provided by "
        "Marlowen.");
    app_.reset();
  }
}

TEST_F(MainWindowTest, BadConfigurationOrBusyPortEndsWithItsMessage) {
  struct Case {
    const char* name;
    int prepare;  // 0 read-only file, 1 a folder in its place, 2 port in use
    const char* message;
  };
  const Case cases[] = {
      {"read-only", 0, "The configuration file ("},
      {"damaged", 1, "The configuration file ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears either a file or a folder left by the previous case.
    std::filesystem::remove_all(ConfigFile());
    if (c.prepare == 0) {
      WriteConfig("");
      // Mode 0444 leaves the file readable but not writable by anyone.
      chmod(ConfigFile().c_str(), 0444);
    } else {
      std::filesystem::create_directory(ConfigFile());
    }
    QString shown;
    AnswerNextBox(shown);
    // Start-up ends before any main window exists, with exit status 1; both a read-only file and a
    // folder in its place give the same message naming the file.
    EXPECT_FALSE(Start(""));
    EXPECT_EQ(status_, 1);
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.message))) << shown.toStdString();
    EXPECT_EQ(shown.toStdString(), "The configuration file (" + ConfigFile() + ") must not be read-only.");
    EXPECT_EQ(app_->GetMainFrame(), nullptr);
    app_.reset();
    std::filesystem::remove_all(ConfigFile());
  }

  // The listener holds the configured port until the end of the test; start-up still succeeds, but
  // a box follows, the main window hides and no engine is created.
  Listener busy;
  WriteConfig("", busy.Port());
  QString shown;
  AnswerNextBox(shown);
  ASSERT_TRUE(Start(""));
  ASSERT_TRUE(RunLoopUntil([&] { return !shown.isEmpty() && !Frame()->isVisible(); }));
  EXPECT_EQ(View()->GetEngine(), nullptr);
}

TEST_F(MainWindowTest, VersionBoxEndsTheProgram) {
  WriteConfig("");
  QString shown;
  AnswerNextBox(shown);
  // -verbose shows the version box and ends start-up with status 0; the check counts exactly three
  // '.' characters in the whole text.
  EXPECT_FALSE(Start("-nospawn -verbose"));
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Version:\t"))) << shown.toStdString();
  EXPECT_EQ(shown.count(QLatin1Char('.')), 3);
}

}  // namespace

namespace {

// Minimizing hides the window while the option is on; a left double-click on the tray icon shows
// it again, not minimized. kHide turns the option off and writes 0; reading with a default of 9
// tells a written 0 apart from a missing key.
TEST_F(MainWindowTest, HideWhenMinimizedAndOpenFromTheTray) {
  WriteConfig("HideWhenMinimized=1\n");
  WritePrivateProfileStringA("Corvask Settings", "LastProfile", "/nowhere/alice.epf", ConfigFile().c_str());
  WhenModalOpens([](QWidget* modal) { Press(modal, IDCANCEL); });
  ASSERT_TRUE(Start(""));
  ASSERT_TRUE(WaitForEngine());
  EXPECT_TRUE(Frame()->IsHideWhenMinimized());
  Frame()->showMinimized();
  ASSERT_TRUE(RunLoopUntil([&] { return !Frame()->isVisible(); })) << "gone from the task bar";
  Frame()->GetTrayIcon().Notify(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(Frame()->isVisible());
  EXPECT_FALSE(Frame()->isMinimized());
  Frame()->Command(kHide);
  EXPECT_FALSE(Frame()->IsHideWhenMinimized());
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "HideWhenMinimized", 9, ConfigFile().c_str()), 0u);
}

TEST_F(MainWindowTest, MenuCommandsFollowTheLogInStateAndTheBusyCounter) {
  WriteConfig("");
  WritePrivateProfileStringA("Corvask Settings", "LastProfile", "/nowhere/alice.epf", ConfigFile().c_str());
  WhenModalOpens([](QWidget* modal) { Press(modal, IDCANCEL); });
  ASSERT_TRUE(Start(""));
  ASSERT_TRUE(WaitForEngine());
  RunLoopFor(100);
  std::unique_ptr<Menu> menu = Frame()->PrepareTrayMenu();
  Menu* popup = menu->GetSubMenu(0);
  // Logged out: Log In and Add are enabled, Log Out and Change grayed, and item 0 is the default.
  EXPECT_EQ(popup->GetMenuState(kLogIn, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(popup->GetMenuState(kAdd, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_NE(popup->GetMenuState(kLogOut, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_NE(popup->GetMenuState(kChange, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(popup->GetDefaultItem(), 0);
  // BusyCounter gives a modifiable counter; raising it grays Log In but never Settings, and it is
  // lowered again so the view ends the test as it started.
  ++View()->BusyCounter();
  menu = Frame()->PrepareTrayMenu();
  EXPECT_NE(menu->GetSubMenu(0)->GetMenuState(kLogIn, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(menu->GetSubMenu(0)->GetMenuState(kSettings, MF_BYCOMMAND) & MF_GRAYED, 0u) << "always";
  --View()->BusyCounter();
}

TEST_F(MainWindowTest, CtrlDoubleClickOpensTheDiagnosticsAndAboutShowsTheModules) {
  WriteConfig("");
  WritePrivateProfileStringA("Corvask Settings", "LastProfile", "/nowhere/alice.epf", ConfigFile().c_str());
  WhenModalOpens([](QWidget* modal) { Press(modal, IDCANCEL); });
  ASSERT_TRUE(Start(""));
  ASSERT_TRUE(WaitForEngine());
  RunLoopFor(100);
  UINT opened = 0;
  // Only the last dialog's id stays in opened; after the Control double-click it is 161.
  WhenModalOpens([&](QWidget* modal) {
    opened = dynamic_cast<Dialog*>(modal)->GetTemplateId();
    Press(modal, IDCANCEL);
  });
  QMouseEvent plain(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(View(), &plain);
  QMouseEvent withControl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                          Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(View(), &withControl);
  EXPECT_EQ(opened, 161u);

  std::vector<std::string> lines;
  WhenModalOpens([&](QWidget* modal) {
    auto* about = dynamic_cast<Dialog*>(modal);
    // Five controls read in this order; the third (1005) is not checked.
    for (UINT id : {1080u, 1002u, 1005u, 1004u, 1006u}) lines.push_back(about->GetDlgItemText(id).Text());
    Press(modal, IDOK);
  });
  Frame()->Command(kAbout);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], View()->GetEngine()->GetProductVersion().Text());
  // rfind from position 0 tests that the line starts with the given text.
  EXPECT_EQ(lines[1].rfind("desktop_tests:\t", 0), 0u) << lines[1];
  EXPECT_EQ(lines[3].rfind("No version information for libcvsesn32.so", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "") << "cvfile32 is not loaded";
}

TEST_F(MainWindowTest, SplashGoesAtTheFirstKey) {
  // Written without noSplashScreen so the splash appears; any key on the main window starts hiding
  // it and it disappears within a few event-loop turns.
  WriteText(ConfigFile(), "[Velgrade]\nport=" + std::to_string(FreePort()) + "\n");
  WritePrivateProfileStringA("Corvask Settings", "LastProfile", "/nowhere/alice.epf", ConfigFile().c_str());
  ASSERT_TRUE(Start("-nospawn"));
  ASSERT_NE(app_->GetSplash(), nullptr);
  EXPECT_TRUE(app_->GetSplash()->isVisible());
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(Frame(), &key);
  EXPECT_TRUE(app_->GetSplash()->IsHiding());
  ASSERT_TRUE(RunLoopUntil([&] { return !app_->GetSplash()->isVisible(); }));
}

TEST(LogRing, KeepsTheLatestHundredLinesNewestFirst) {
  // The ring is shared by every test, so it is cleared first. Of 105 lines "0" to "104" it keeps
  // the last 100, newest first: "104" at the front, "5" at the back, "0" to "4" dropped.
  LogRing::Clear();
  for (int i = 0; i < 105; ++i) CVelgradeView::OnEngineLog(std::to_string(i).c_str(), nullptr);
  ASSERT_EQ(LogRing::Lines().size(), 100u);
  EXPECT_STREQ(LogRing::Lines().front().Text(), "104");
  EXPECT_STREQ(LogRing::Lines().back().Text(), "5");
}

}  // namespace
