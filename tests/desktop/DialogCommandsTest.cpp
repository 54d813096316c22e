// The dialogs as a person meets them in the running program: the settings
// command (the time-out list and its bounds, the port bounds, the keys
// written and the engine's time-out changed at once), the create and
// recover commands with the question before a profile is replaced, and
// the secure server's reply shown in dialog 214.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/CCreateProfileDlg.h"
#include "app/CMainFrame.h"
#include "app/CSettingsDlg.h"
#include "app/CVelgradeApp.h"
#include "app/CVelgradeView.h"
#include "framework/Dialog.h"
#include "framework/MessageBoxWindow.h"
#include "platform/Profile.h"
#include "session/ProfileStore.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/desktop/StandInBrowser.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/framework/QtTestSupport.h"

using app::CCreateProfileDlg;
using app::CSettingsDlg;
using app::CVelgradeApp;
using app::CVelgradeView;
using engine::Velgrade;
using framework::Dialog;
using framework::MessageBoxWindow;
using platform::GetPrivateProfileIntA;
using platform::GetPrivateProfileStringA;
using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDYES;

namespace {

// Passed to the main frame's Command to open the settings, create, recover and change-password
// dialogs the tests drive.
constexpr UINT kSettings = 32775;
constexpr UINT kAddUser = 32804;
constexpr UINT kRecoverUser = 32801;
constexpr UINT kChangePassword = 32776;

std::string BoxText(QWidget* modal) {
  // A message box's text is its child QLabel named "text". Any modal without that label yields an
  // empty string.
  auto* label = modal->findChild<QLabel*>(QStringLiteral("text"));
  return label != nullptr ? label->text().toStdString() : std::string();
}

// The program started with its own configuration folder, the log-in it
// asks for at start cancelled.
class DialogCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs in its own temporary folder as the working directory, with a "client"
    // subfolder for the configuration; TearDown restores the old directory.
    EnsureTestApplication();
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(windows_.Path());
    std::filesystem::create_directory(windows_.File("client"));
  }
  void TearDown() override {
    // The application is destroyed before the working directory changes back, so its shutdown
    // still runs in the test folder.
    app_.reset();
    std::filesystem::current_path(previous_);
  }
  std::string ConfigFile() const { return windows_.File("client/corvask.ini"); }
  // extra: lines of section "Velgrade"; profileSettings: more lines of
  // section "Corvask Settings".
  bool Start(const std::string& extra, const std::string& profileSettings = "") {
    // Every start takes a fresh free port. LastProfile names a file that does not exist, and the
    // log-in dialog shown at start is cancelled.
    port_ = enginetest::FreePort();
    WriteText(ConfigFile(), "[Velgrade]\nport=" + std::to_string(port_) + "\nnoSplashScreen=1\n" + extra +
                                "[Corvask Settings]\nLastProfile=/nowhere/alice.epf\n" + profileSettings);
    // The first modal to open is the start-up log-in dialog; cancelling it leaves the program
    // running without a credential.
    WhenModalOpens([](QWidget* modal) { dynamic_cast<Dialog*>(modal)->Command(IDCANCEL); });
    CVelgradeApp::Options options;
    options.configFolder = (windows_.File("client") + "/").c_str();
    app_ = std::make_unique<CVelgradeApp>(GString(""), options);
    int status = -1;
    // False when InitInstance fails or when the view and its engine never appear.
    if (!app_->InitInstance(status)) return false;
    if (!RunLoopUntil([this] { return app_->GetView() != nullptr && app_->GetView()->GetEngine() != nullptr; })) {
      return false;
    }
    // A further 100 ms lets the rest of start-up finish before the test sends commands.
    RunLoopFor(100);
    return true;
  }
  Velgrade* Engine() const { return app_->GetView()->GetEngine(); }
  CVelgradeView* View() const { return app_->GetView(); }

  TestWindowsFolder windows_;
  std::string previous_;
  std::unique_ptr<CVelgradeApp> app_;
  int port_ = 0;
};

TEST_F(DialogCommandsTest, AListedTimeoutAndTheSamePortWriteBothKeysWithoutAMessage) {
  ASSERT_TRUE(Start("timeout=10\n"));
  int entries = 0;
  std::string selected;
  std::string label;
  std::string shownPort;
  int boxes = 0;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CSettingsDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    auto* list = qobject_cast<QComboBox*>(dialog->GetDlgItem(CSettingsDlg::kTimeoutList));
    entries = list->count();
    selected = list->currentText().toStdString();
    label = dialog->GetDlgItemText(CSettingsDlg::kTimeoutLabel).Text();
    shownPort = dialog->GetDlgItemText(CSettingsDlg::kPort).Text();
    // Surrounding spaces are typed around 7, and the keys written below show they are accepted as
    // 7.
    list->setEditText(QStringLiteral(" 7 "));
    // A second watcher counts any modal opening within 300 ms; none may open, because the port was
    // left as it was.
    WhenModalOpens([&](QWidget*) { ++boxes; }, 300);
    dialog->Command(IDOK);
  });
  app_->GetMainFrame()->Command(kSettings);
  // 5 to 15 inclusive makes 11 entries.
  EXPECT_EQ(entries, 11) << "5 to 15";
  EXPECT_EQ(selected, "10");
  EXPECT_EQ(label, "Inactivity &timeout (5-15 minutes):");
  EXPECT_EQ(shownPort, std::to_string(port_));
  RunLoopFor(350);
  EXPECT_EQ(boxes, 0) << "the port did not change";
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "timeout", 0, ConfigFile().c_str()), 7u);
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "port", 0, ConfigFile().c_str()), static_cast<UINT>(port_));
  // The engine holds the time-out in seconds and changes it on OK: 7 minutes gives 420.
  EXPECT_EQ(Engine()->GetInactivityTimeout(), 7 * 60) << "at once";
}

// Each row: the time-out and port typed; the message refused with (its
// field keeps the focus), or none when OK closes.
TEST_F(DialogCommandsTest, OutOfRangeValuesAreRefusedAndCancelWritesNothing) {
  // 20 is not in the 5 to 15 list, so the combo box selects nothing (index -1) but still shows the
  // value.
  ASSERT_TRUE(Start("timeout=20\n"));
  const std::string before = ReadText(ConfigFile());
  struct Case {
    const char* timeout;
    const char* port;
    std::string message;
    UINT focus;
  };
  // 20, 4 and "abc" break the time-out bounds or form; 0 and 70000 break the port bounds while the
  // time-out of 15 is valid.
  const Case cases[] = {
      {"20", "8080", "Please enter an integer between 5 and 15.", CSettingsDlg::kTimeoutList},
      {"4", "8080", "Please enter an integer between 5 and 15.", CSettingsDlg::kTimeoutList},
      {"abc", "8080", "Please enter an integer between 5 and 15.", CSettingsDlg::kTimeoutList},
      {"15", "0", "Please enter an integer between 1 and 65535.", CSettingsDlg::kPort},
      {"15", "70000", "Please enter an integer between 1 and 65535.", CSettingsDlg::kPort},
  };
  for (const Case& test : cases) {
    int selected = 0;
    std::string shown;
    QWidget* focus = nullptr;
    QWidget* expectedFocus = nullptr;
    bool stillOpen = false;
    WhenModalOpens([&](QWidget* modal) {
      auto* dialog = dynamic_cast<CSettingsDlg*>(modal);
      ASSERT_NE(dialog, nullptr);
      auto* list = qobject_cast<QComboBox*>(dialog->GetDlgItem(CSettingsDlg::kTimeoutList));
      selected = list->currentIndex();
      list->setEditText(QString::fromLatin1(test.timeout));
      dialog->SetDlgItemText(CSettingsDlg::kPort, test.port);
      // This inner watcher reads the refusal and dismisses it so that Command(IDOK) can return.
      WhenModalOpens([&](QWidget* box) {
        shown = BoxText(box);
        dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDOK)->click();
      });
      dialog->Command(IDOK);
      // Read after OK returns: the dialog must still be open, and focus must be on the refused
      // field or on a child of it, such as the line edit inside the combo box.
      stillOpen = dialog->isVisible();
      focus = dialog->focusWidget();
      expectedFocus = dialog->GetDlgItem(test.focus);
      // Cancel closes the dialog, so each case starts from a freshly opened one.
      dialog->Command(IDCANCEL);
    });
    app_->GetMainFrame()->Command(kSettings);
    EXPECT_EQ(selected, -1) << "20 is not listed";
    EXPECT_EQ(shown, test.message) << test.timeout << " " << test.port;
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(focus == expectedFocus || (focus != nullptr && focus->parentWidget() == expectedFocus))
        << test.timeout << " " << test.port;
  }
  // After all the refusals and cancels the file must match byte for byte.
  EXPECT_EQ(ReadText(ConfigFile()), before) << "cancel writes nothing";
  // The engine took the 20 minutes from the ini at start (1200 s), even though the dialog refuses
  // that value.
  EXPECT_EQ(Engine()->GetInactivityTimeout(), 20 * 60) << "the engine reads up to 30 minutes";
}

TEST_F(DialogCommandsTest, ANewPortIsWrittenAndAnnounced) {
  ASSERT_TRUE(Start(""));
  // One above the current port, or one below when it is 65535, so the new value stays within 1 to
  // 65535.
  const int newPort = port_ == 65535 ? 65534 : port_ + 1;
  std::string shown;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CSettingsDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->SetDlgItemText(CSettingsDlg::kPort, std::to_string(newPort).c_str());
    WhenModalOpens([&](QWidget* box) {
      shown = BoxText(box);
      dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDOK)->click();
    });
    dialog->Command(IDOK);
  });
  app_->GetMainFrame()->Command(kSettings);
  // The announcement box can open after Command returns, so the loop runs until its text is
  // recorded.
  RunLoopUntil([&] { return !shown.empty(); });
  EXPECT_EQ(shown, "Settings updated!\n\nThe changes will take effect the\nnext time you start Velgrade.");
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "port", 0, ConfigFile().c_str()), static_cast<UINT>(newPort));
  // The ini had no timeout key, and the dialog writes its default of 15.
  EXPECT_EQ(GetPrivateProfileIntA("Velgrade", "timeout", 0, ConfigFile().c_str()), 15u) << "the default";
}

TEST_F(DialogCommandsTest, CreateAndRecoverOpenTheProfileDialogWithTheirTitles) {
  ASSERT_TRUE(Start(""));
  const std::string before = ReadText(ConfigFile());
  // Both commands must open template 163, differing only in title, and cancelling either leaves
  // the ini unchanged.
  for (UINT command : {kAddUser, kRecoverUser}) {
    std::string title;
    UINT opened = 0;
    WhenModalOpens([&](QWidget* modal) {
      auto* dialog = dynamic_cast<Dialog*>(modal);
      opened = dialog->GetTemplateId();
      title = dialog->windowTitle().toStdString();
      dialog->Command(IDCANCEL);
    });
    app_->GetMainFrame()->Command(command);
    EXPECT_EQ(opened, 163u);
    EXPECT_EQ(title, command == kAddUser ? "Create New Corvask Profile" : "Recover Corvask Profile");
  }
  EXPECT_EQ(ReadText(ConfigFile()), before) << "cancel writes nothing";
}

TEST_F(DialogCommandsTest, TheFinancialEditionEnrollsCardHoldersThroughTheSetupDialog) {
  // With versionType=financial the add-user command opens template 141 instead of 163.
  ASSERT_TRUE(Start("versionType=financial\nregisterURL=http://127.0.0.1:9/register\n"));
  const std::string before = ReadText(ConfigFile());
  UINT opened = 0;
  std::string card;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<Dialog*>(modal);
    opened = dialog->GetTemplateId();
    // Typed with real key clicks, so the field's input filter applies: the dashes, space, letters
    // and '#' are dropped, leaving "123456789".
    QTest::keyClicks(dialog->GetDlgItem(1008), "1234-5678 abcd#9");
    card = dialog->GetDlgItemText(1008).Text();
    dialog->Command(IDCANCEL);
  });
  app_->GetMainFrame()->Command(kAddUser);
  EXPECT_EQ(opened, 141u);
  EXPECT_EQ(card, "123456789") << "only digits go into the card number";
  EXPECT_EQ(ReadText(ConfigFile()), before) << "cancel writes nothing";
  EXPECT_FALSE(View()->IsBusy());
}

// Creating a profile whose file exists asks first; No shows the dialog
// again with what was typed, and the file stays.
TEST_F(DialogCommandsTest, NoToReplacingAProfileShowsTheDialogAgain) {
  ASSERT_TRUE(Start(""));
  enginetest::TempFolder profiles;
  // The existing file whose content must survive a No.
  profiles.Write("bob.epf", "the old profile");
  std::string question;
  std::string nameAgain;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CCreateProfileDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->SetDlgItemText(CCreateProfileDlg::kReference, "12345678");
    dialog->SetDlgItemText(CCreateProfileDlg::kAuthorization, "ABCDEFGHIJKLMN");
    dialog->SetDlgItemText(CCreateProfileDlg::kName, "bob");
    dialog->SetDlgItemText(CCreateProfileDlg::kLocation, profiles.Path().c_str());
    dialog->SetDlgItemText(CCreateProfileDlg::kPassword, "Abcdefg1");
    dialog->SetDlgItemText(CCreateProfileDlg::kConfirmation, "Abcdefg1");
    // The question box's handler queues the watcher for the reopened dialog before clicking No, so
    // the watcher is already waiting when the dialog opens again.
    WhenModalOpens([&](QWidget* box) {
      question = BoxText(box);
      WhenModalOpens([&](QWidget* again) {
        auto* reopened = dynamic_cast<CCreateProfileDlg*>(again);
        // Any other modal is ignored, which leaves nameAgain empty and fails the check.
        if (reopened == nullptr) return;
        nameAgain = reopened->GetDlgItemText(CCreateProfileDlg::kName).Text();
        reopened->Command(IDCANCEL);
      });
      dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDNO)->click();
    });
    dialog->Command(IDOK);
  });
  app_->GetMainFrame()->Command(kAddUser);
  EXPECT_EQ(question, "The profile for user bob\nalready exists in the directory\n" + profiles.Path() +
                          "\n\nDo you want to overwrite the existing profile?");
  EXPECT_EQ(nameAgain, "bob");
  EXPECT_EQ(profiles.Read("bob.epf"), "the old profile");
  EXPECT_FALSE(View()->IsBusy()) << "no enrollment started";
}

TEST_F(DialogCommandsTest, AFailedEnrollmentShowsTheRegistrationErrorDialog) {
  ASSERT_TRUE(Start(""));
  UINT opened = 0;
  std::string code;
  std::string text;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<Dialog*>(modal);
    opened = dialog->GetTemplateId();
    code = dialog->GetDlgItemText(1016).Text();
    text = dialog->GetDlgItemText(1034).Text();
    dialog->Command(IDOK);
  });
  // The completion is called directly with status 0 and the server's status line and text, with
  // the view as context; it must open template 142 with both texts and leave the view idle.
  CVelgradeView::OnEnrollmentDone(0, "HTTP/1.0 403 Forbidden", "The authorization code is wrong.", View());
  EXPECT_EQ(opened, 142u);
  EXPECT_EQ(code, "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(text, "The authorization code is wrong.");
  EXPECT_FALSE(View()->IsBusy());
}

// Which of the two passwords opens the profile at path: 1 the old, 2 the
// new, 0 neither or both.
int OpeningPassword(const std::string& path, const std::string& old, const std::string& fresh) {
  session::Profile profile;
  // A profile that cannot be loaded counts as 0.
  if (session::ProfileStore::Load(path.c_str(), profile) != session::ProfileStore::Result::kDone) return 0;
  session::EvpPkeyPtr key;
  const bool oldOpens = profile.Unlock(old.data(), old.size(), key) == session::UnlockResult::kOpened;
  const bool newOpens = profile.Unlock(fresh.data(), fresh.size(), key) == session::UnlockResult::kOpened;
  // Equal results (both or neither open it) give 0; otherwise 1 when only the old password opens
  // it and 2 when only the new one does.
  return oldOpens == newOpens ? 0 : oldOpens ? 1 : 2;
}

// Runs a shell command line; true when it exits with 0.
bool RunShell(const std::string& command) { return std::system(command.c_str()) == 0; }

// velgrade-admin's enrollment service for the authority in caFolder, on a
// loopback port, stopped with the object.
class EnrollmentService {
 public:
  EnrollmentService(const std::string& caFolder, const std::string& work) : out_(work + "/service.out") {
    // The shell starts the service in the background, with stdout in service.out and stderr in
    // service.log, and writes its process id from $! to service.pid. Port 0 lets the system choose
    // the port.
    RunShell(std::string(VELGRADE_ADMIN) + " serve-enrollment --ca '" + caFolder + "' --listen 127.0.0.1:0 >'" +
             out_ + "' 2>'" + work + "/service.log' & echo $! >'" + work + "/service.pid'");
    std::ifstream(work + "/service.pid") >> pid_;
  }
  ~EnrollmentService() {
    // Only a process id actually read is signalled.
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  // The service's port once it listens, 0 when it does not within 10 s.
  int WaitForPort() const {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
      std::string word;
      std::string address;
      std::ifstream in(out_);
      if (in >> word >> word >> address) return std::atoi(address.substr(address.rfind(':') + 1).c_str());
      usleep(20000);
    }
    return 0;
  }

 private:
  std::string out_;
  pid_t pid_ = 0;
};

// A new user enrolls through dialog 163 against velgrade-admin's
// enrollment service: the profile is written where the dialog put it,
// becomes LastProfile and opens with the chosen password. On this direct
// route a wrong authorization code is told in a message box and leaves no
// profile.
TEST_F(DialogCommandsTest, ANewUserEnrollsThroughTheCreateDialog) {
  const std::string work = windows_.File("org");
  const std::string ca = work + "/ca";
  std::filesystem::create_directory(work);
  const std::string admin = VELGRADE_ADMIN;
  ASSERT_TRUE(RunShell(admin + " create-ca --dir '" + ca + "' --name 'o=Example' >/dev/null"));
  // The registration's authorization code comes in on stdin, so only DIRECT-CODE-01 with reference
  // 10000001 is accepted.
  ASSERT_TRUE(RunShell("printf 'auth=DIRECT-CODE-01\\n' | " + admin + " register-enrollment --ca '" + ca +
                       "' --ref 10000001 --name 'cn=Dora Direct,o=Example' --secrets-stdin >/dev/null"));
  EnrollmentService service(ca, work);
  const int servicePort = service.WaitForPort();
  ASSERT_NE(servicePort, 0) << ReadText(work + "/service.log");
  // A successful enrollment starts the browser, which here only leaves a mark.
  const std::string started = work + "/browser-started";
  InstallStandInBrowser(windows_, "/bin/sh -c \"echo started >>" + started + "\"");
  struct Case {
    const char* name;
    const char* code;
    UINT shownDialog;  // 0: a message box
    bool enrolled;
  };
  // Both cases expect a message box rather than a dialog, and only the right code yields a profile
  // file.
  const Case cases[] = {
      {"wendy", "WRONGG-CODE-99", 0, false},
      {"dora", "DIRECT-CODE-01", 0, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.code);
    // A fresh application for each case, pointed at the service with SEPByProxy=0.
    app_.reset();
    ASSERT_TRUE(Start("", "SEPByProxy=0\nEnrollmentServer=127.0.0.1:" + std::to_string(servicePort) + "\n"));
    const std::string profiles = work + "/profiles-" + test.name;
    const std::string profile = profiles + "/" + test.name + ".epf";
    std::string told;
    UINT shownDialog = 0;
    WhenModalOpens([&](QWidget* modal) {
      auto* dialog = dynamic_cast<CCreateProfileDlg*>(modal);
      ASSERT_NE(dialog, nullptr);
      QTest::keyClicks(dialog->GetDlgItem(CCreateProfileDlg::kReference), "10000001");
      QTest::keyClicks(dialog->GetDlgItem(CCreateProfileDlg::kAuthorization), test.code);
      QTest::keyClicks(dialog->GetDlgItem(CCreateProfileDlg::kName), test.name);
      dialog->SetDlgItemText(CCreateProfileDlg::kLocation, profiles.c_str());
      QTest::keyClicks(dialog->GetDlgItem(CCreateProfileDlg::kPassword), "Dora-secret-12");
      QTest::keyClicks(dialog->GetDlgItem(CCreateProfileDlg::kConfirmation), "Dora-secret-12");
      // The folder does not exist yet: Yes makes it; then the completion.
      WhenModalOpens([&](QWidget* question) {
        dynamic_cast<MessageBoxWindow*>(question)->GetButton(IDYES)->click();
        // Queued after Yes, with up to 30 s to wait. It handles either a message box or a dialog,
        // recording template id and text so the case can tell which appeared.
        WhenModalOpens(
            [&](QWidget* box) {
              if (auto* message = dynamic_cast<MessageBoxWindow*>(box)) {
                told = BoxText(box);
                message->GetButton(IDOK)->click();
              } else if (auto* shown = dynamic_cast<Dialog*>(box)) {
                shownDialog = shown->GetTemplateId();
                told = shown->GetDlgItemText(1034).Text();
                shown->Command(IDOK);
              }
            },
            30000);
      });
      dialog->Command(IDOK);
    });
    app_->GetMainFrame()->Command(kAddUser);
    QElapsedTimer clock;
    clock.start();
    while (told.empty() && clock.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(shownDialog, test.shownDialog) << told;
    EXPECT_EQ(std::filesystem::exists(profile), test.enrolled);
    if (test.enrolled) {
      EXPECT_EQ(told, "Velgrade registration completed successfully.");
      char last[512] = {0};
      // After success LastProfile must name the newly written file.
      GetPrivateProfileStringA("Corvask Settings", "LastProfile", "", last, sizeof last, ConfigFile().c_str());
      EXPECT_EQ(std::string(last), profile);
      // 2 means only the chosen password opens the profile.
      EXPECT_EQ(OpeningPassword(profile, "wrong-password", "Dora-secret-12"), 2);
      EXPECT_TRUE(RunLoopUntil([&] { return std::filesystem::exists(started); })) << "the browser starts";
    } else {
      EXPECT_FALSE(std::filesystem::exists(started)) << "no browser after a refused enrollment";
      EXPECT_NE(told.find("refused the reference number or the authorization code"), std::string::npos) << told;
    }
  }
}

// A real profile, a log-in through the dialog and a password change
// through dialog 131: cancel leaves the profile untouched; OK leaves a
// profile that opens with the new password only.
TEST_F(DialogCommandsTest, APasswordChangedThroughTheDialogOpensTheProfile) {
  const std::string work = windows_.File("org");
  std::filesystem::create_directory(work);
  const std::string oldPassword = "User-secret-12";
  const std::string newPassword = "Newer-secret-34";
  // The password reaches velgrade-admin through this file.
  WriteText(work + "/password", oldPassword + "\n");
  const std::string admin = VELGRADE_ADMIN;
  ASSERT_EQ(std::system((admin + " create-ca --dir '" + work + "/ca' --name 'o=Example' >/dev/null").c_str()), 0);
  ASSERT_EQ(
      std::system((admin + " issue --ca '" + work + "/ca' --name 'cn=Alice Smith,o=Example' --password-file '" +
                   work + "/password' --out '" + work + "/alice.epf' >/dev/null")
                      .c_str()),
      0);
  const std::string profile = work + "/alice.epf";
  // Before any change only the old password opens the profile.
  ASSERT_EQ(OpeningPassword(profile, oldPassword, newPassword), 1);

  port_ = enginetest::FreePort();
  // LastProfile points at the real profile. Start is not used here because it cancels the log-in,
  // while this test answers it with the old password.
  WriteText(ConfigFile(), "[Velgrade]\nport=" + std::to_string(port_) + "\nnoSplashScreen=1\n" +
                              "[Corvask Settings]\nLastProfile=" + profile + "\n");
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<Dialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->SetDlgItemText(1002, oldPassword.c_str());
    dialog->Command(IDOK);
  });
  CVelgradeApp::Options options;
  options.configFolder = (windows_.File("client") + "/").c_str();
  app_ = std::make_unique<CVelgradeApp>(GString(""), options);
  int status = -1;
  ASSERT_TRUE(app_->InitInstance(status));
  QElapsedTimer clock;
  clock.start();
  // Waits up to 30 s for the view, the engine and a held credential.
  while (!(View() != nullptr && Engine() != nullptr && Engine()->HasCredential()) && clock.elapsed() < 30000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ASSERT_TRUE(Engine() != nullptr && Engine()->HasCredential());

  // A snapshot to compare against after the cancelled change.
  const std::string unchanged = ReadText(profile);
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<Dialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->SetDlgItemText(1002, oldPassword.c_str());
    // The new password and its confirmation are the same, so only Cancel keeps this change from
    // happening.
    dialog->SetDlgItemText(1000, newPassword.c_str());
    dialog->SetDlgItemText(1012, newPassword.c_str());
    dialog->Command(IDCANCEL);
  });
  app_->GetMainFrame()->Command(kChangePassword);
  EXPECT_EQ(ReadText(profile), unchanged) << "cancel leaves the profile as it was";

  std::string told;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<Dialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->GetTemplateId(), 131u);
    dialog->SetDlgItemText(1002, oldPassword.c_str());
    dialog->SetDlgItemText(1000, newPassword.c_str());
    dialog->SetDlgItemText(1012, newPassword.c_str());
    WhenModalOpens(
        [&](QWidget* box) {
          told = BoxText(box);
          dynamic_cast<MessageBoxWindow*>(box)->GetButton(IDOK)->click();
        },
        30000);
    dialog->Command(IDOK);
  });
  app_->GetMainFrame()->Command(kChangePassword);
  EXPECT_EQ(told, "Your Velgrade password has been changed.");
  // After OK only the new password opens the profile.
  EXPECT_EQ(OpeningPassword(profile, oldPassword, newPassword), 2);
}

TEST_F(DialogCommandsTest, TheServersReplyIsShownInItsDialog) {
  ASSERT_TRUE(Start(""));
  UINT opened = 0;
  std::string text;
  bool onTop = false;
  WhenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<Dialog*>(modal);
    opened = dialog->GetTemplateId();
    text = dialog->GetDlgItemText(1034).Text();
    onTop = (dialog->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
    dialog->Command(IDOK);
  });
  // The reply carries CRLF line ends; the dialog shows each as a plain newline and stays on top of
  // other windows.
  Engine()->ShowServerError(GString("HTTP/1.0 500 Internal\r\n\r\nno session"));
  EXPECT_EQ(opened, 214u);
  EXPECT_EQ(text, "HTTP/1.0 500 Internal\n\nno session") << "line ends as the field shows them";
  EXPECT_TRUE(onTop);
}

}  // namespace
