// The desktop program started as a user starts it, on Qt's offscreen
// platform: the application object's start-up, the main view's start, the
// frame's place, close and tray menu, driven by command and control id.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QPushButton>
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
#include "app/LogRing.h"
#include "app/CVelgradeApp.h"
#include "app/CVelgradeView.h"
#include "browser/BackupFile.h"
#include "browser/NavigatorSettings.h"
#include "framework/Dialog.h"
#include "framework/TrayIcon.h"
#include "framework/MessageBoxWindow.h"
#include "platform/Profile.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/framework/QtTestSupport.h"

namespace {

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
  ~Listener() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_;
  int port_;
};

int FreePort() { return Listener().Port(); }

QString TextOf(QWidget* box) {
  auto* label = box->findChild<QLabel*>(QStringLiteral("text"));
  return label != nullptr ? label->text() : QString();
}

void Press(QWidget* modal, int id) {
  if (auto* box = dynamic_cast<MessageBoxWindow*>(modal)) {
    ASSERT_NE(box->GetButton(id), nullptr) << TextOf(modal).toStdString();
    box->GetButton(id)->click();
  } else if (auto* dialog = dynamic_cast<Dialog*>(modal)) {
    dialog->Command(static_cast<UINT>(id));
  }
}

// The Windows folder and the current folder of one test, and a
// configuration folder "client" inside it.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTestApplication();
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(windows_.Path());
    std::filesystem::create_directory(ConfigFolder());
  }
  void TearDown() override {
    app_.reset();
    std::filesystem::current_path(previous_);
  }
  std::string ConfigFolder() const { return windows_.File("client"); }
  std::string ConfigFile() const { return windows_.File("client/corvask.ini"); }
  void WriteConfig(const std::string& extra, int port = FreePort()) {
    WriteText(ConfigFile(), "[Velgrade]\nport=" + std::to_string(port) + "\nnoSplashScreen=1\n" + extra);
  }
  // The start-up routine with the configuration folder (none: the
  // program's folder, else the Windows folder).
  bool Start(const char* commandLine, bool withConfigFolder = true) {
    CVelgradeApp::Options options;
    if (withConfigFolder) options.configFolder = (ConfigFolder() + "/").c_str();
    app_ = std::make_unique<CVelgradeApp>(GString(commandLine), options);
    status_ = -1;
    return app_->InitInstance(status_);
  }
  CVelgradeView* View() const { return app_->GetView(); }
  CMainFrame* Frame() const { return app_->GetMainFrame(); }
  bool WaitForEngine() {
    return RunLoopUntil([this] { return View() != nullptr && View()->GetEngine() != nullptr; });
  }
  std::vector<UINT> TrayItems() {
    std::unique_ptr<Menu> menu = Frame()->PrepareTrayMenu();
    std::vector<UINT> ids;
    Menu* popup = menu->GetSubMenu(0);
    for (int i = 0; i < popup->GetItemCount(); ++i) ids.push_back(popup->GetItemId(i));
    return ids;
  }

  TestWindowsFolder windows_;
  std::string previous_;
  std::unique_ptr<CVelgradeApp> app_;
  int status_ = -1;
};

TEST_F(MainWindowTest, TrayMenuByEditionAndNoSpawn) {
  struct Case {
    const char* name;
    const char* config;
    const char* commandLine;
    bool configFolder;
    std::vector<UINT> items;
  };
  const std::vector<Case> cases = {
      {"enterprise", "", "", true,
       {kOpen, kClose, 0, kHide, 0, kLogIn, kLogOut, 0, kChange, kAdd, kRecover, 0, kSettings, 0, kAbout}},
      {"financial", "versionType=Financial\n", "", true,
       {kOpen, kClose, 0, kHide, 0, kLogIn, kLogOut, 0, kChange, kAdd, 0, kSettings, 0, kAbout}},
      {"-nospawn", "", "-nospawn", true,
       {kClose, 0, kLogIn, kLogOut, 0, kChange, kAdd, kRecover, 0, kSettings, 0, kAbout}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config);
    ASSERT_TRUE(Start(c.commandLine, c.configFolder));
    EXPECT_EQ(TrayItems(), c.items);
    EXPECT_EQ(Frame()->isVisible(), std::string(c.commandLine) != "-nospawn");
    app_.reset();
  }
}

TEST_F(MainWindowTest, WindowPlaceIsKeptWithinTheWorkArea) {
  const QSize size(CMainFrame::kDefaultWidth, CMainFrame::kDefaultHeight);
  WriteConfig("WindowLeft=-3000\nWindowTop=40\n");
  ASSERT_TRUE(Start(""));
  EXPECT_EQ(Frame()->pos(), CMainFrame::DefaultPosition(Frame()->size())) << "a screen left of the work area is gone";
  EXPECT_EQ(Frame()->size().expandedTo(size), Frame()->size()) << "at least the default size";
  app_.reset();

  WriteConfig("WindowLeft=10\nWindowTop=20\nWindowWidth=300\nWindowHeight=150\n");
  ASSERT_TRUE(Start(""));
  const QPoint expected = CMainFrame::ChoosePosition(true, QPoint(10, 20), Frame()->size());
  EXPECT_EQ(Frame()->pos(), expected);
  EXPECT_EQ(expected, QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(10, 20));
  EXPECT_EQ(Frame()->size().expandedTo(QSize(300, 150)), Frame()->size()) << "never smaller than the view";
  Frame()->move(expected + QPoint(7, 9));
  EXPECT_TRUE(Frame()->close());
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "WindowLeft", 0, ConfigFile().c_str()), 17u);
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "WindowTop", 0, ConfigFile().c_str()), 29u);
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "WindowWidth", 0, ConfigFile().c_str()), 300u) << "never written";
}

TEST_F(MainWindowTest, CloseIsRefusedWhileTheBrowserRunsAndWrongPasswordsSlowTheTimer) {
  WriteConfig("");
  WritePrivateProfileStringA("Corvask Settings", "LastProfile", "/nowhere/alice.epf", ConfigFile().c_str());
  bool loginOffered = false;
  WhenModalOpens([&](QWidget* modal) {
    loginOffered = dynamic_cast<Dialog*>(modal) != nullptr && dynamic_cast<Dialog*>(modal)->GetTemplateId() == 101;
    Press(modal, IDCANCEL);
  });
  ASSERT_TRUE(Start(""));
  ASSERT_TRUE(WaitForEngine());
  ASSERT_TRUE(RunLoopUntil([&] { return loginOffered; })) << "the log-in command runs at start";
  EXPECT_EQ(View()->Messages().GetTimerPeriod(CVelgradeView::kPollTimer), CVelgradeView::kPollPeriodMs);

  const pid_t browser = fork();
  ASSERT_GE(browser, 0);
  if (browser == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  View()->SetBrowserProcess(browser);
  QString shown;
  WhenModalOpens([&](QWidget* box) {
    shown = TextOf(box);
    Press(box, IDOK);
  });
  EXPECT_FALSE(Frame()->close());
  EXPECT_TRUE(shown.startsWith(QStringLiteral("The Web browser started by Velgrade is still running.")));
  EXPECT_TRUE(Frame()->isVisible());

  shown.clear();
  WhenModalOpens([&](QWidget* box) {
    shown = TextOf(box);
    Press(box, IDOK);
  });
  View()->GetEngine()->SetWrongPasswordCount(3);
  ASSERT_TRUE(RunLoopUntil([&] { return !shown.isEmpty(); }));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("You have entered your password incorrectly.")));
  EXPECT_TRUE(shown.endsWith(QStringLiteral("you can exit it.")));
  EXPECT_EQ(View()->GetStopFlag(), 1);
  EXPECT_EQ(View()->Messages().GetTimerPeriod(CVelgradeView::kPollTimer), CVelgradeView::kStoppedPeriodMs);
  EXPECT_TRUE(Frame()->isVisible());

  kill(browser, SIGTERM);
  ASSERT_TRUE(RunLoopUntil([&] { return !View()->IsBrowserRunning(); }));
  EXPECT_TRUE(Frame()->close()) << "warned once already: no further box";
}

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
    EXPECT_STREQ(View()->GetStatusText().Text(),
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
    std::filesystem::remove_all(ConfigFile());
    if (c.prepare == 0) {
      WriteConfig("");
      chmod(ConfigFile().c_str(), 0444);
    } else {
      std::filesystem::create_directory(ConfigFile());
    }
    QString shown;
    WhenModalOpens([&](QWidget* box) {
      shown = TextOf(box);
      Press(box, IDOK);
    });
    EXPECT_FALSE(Start(""));
    EXPECT_EQ(status_, 1);
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.message))) << shown.toStdString();
    EXPECT_EQ(shown.toStdString(), "The configuration file (" + ConfigFile() + ") must not be read-only.");
    EXPECT_EQ(app_->GetMainFrame(), nullptr);
    app_.reset();
    std::filesystem::remove_all(ConfigFile());
  }

  Listener busy;
  WriteConfig("", busy.Port());
  QString shown;
  WhenModalOpens([&](QWidget* box) {
    shown = TextOf(box);
    Press(box, IDOK);
  });
  ASSERT_TRUE(Start(""));
  ASSERT_TRUE(RunLoopUntil([&] { return !shown.isEmpty() && !Frame()->isVisible(); }));
  EXPECT_EQ(View()->GetEngine(), nullptr);
}

TEST_F(MainWindowTest, VersionBoxEndsTheProgram) {
  WriteConfig("");
  QString shown;
  WhenModalOpens([&](QWidget* box) {
    shown = TextOf(box);
    Press(box, IDOK);
  });
  EXPECT_FALSE(Start("-nospawn -verbose"));
  EXPECT_EQ(status_, 0);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Version:\t"))) << shown.toStdString();
  EXPECT_EQ(shown.count(QLatin1Char('.')), 3);
}

}  // namespace

namespace {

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
  EXPECT_EQ(popup->GetMenuState(kLogIn, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(popup->GetMenuState(kAdd, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_NE(popup->GetMenuState(kLogOut, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_NE(popup->GetMenuState(kChange, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(popup->GetDefaultItem(), 0);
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
    for (UINT id : {1080u, 1002u, 1005u, 1004u, 1006u}) lines.push_back(about->GetDlgItemText(id).Text());
    Press(modal, IDOK);
  });
  Frame()->Command(kAbout);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], View()->GetEngine()->GetProductVersion().Text());
  EXPECT_EQ(lines[1].rfind("desktop_tests:\t", 0), 0u) << lines[1];
  EXPECT_EQ(lines[3].rfind("No version information for libcvsesn32.so", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "") << "cvfile32 is not loaded";
}

TEST_F(MainWindowTest, SplashGoesAtTheFirstKey) {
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
  LogRing::Clear();
  for (int i = 0; i < 105; ++i) CVelgradeView::OnEngineLog(std::to_string(i).c_str(), nullptr);
  ASSERT_EQ(LogRing::Lines().size(), 100u);
  EXPECT_STREQ(LogRing::Lines().front().Text(), "104");
  EXPECT_STREQ(LogRing::Lines().back().Text(), "5");
}

}  // namespace
