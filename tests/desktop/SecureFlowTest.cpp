// The desktop program in front of a protected site: velgrade-server with a
// throwaway organisation (tests/desktop/protected_site.sh), the log-in
// command answered through the log-in dialog, a protected page fetched
// through the proxy with curl while the icon turns, and the log-out; each
// status sentence checked word for word. The log-in starts a stand-in
// browser pointed at the proxy, which holds the window open; three wrong
// passwords follow while it runs, and its end restores its settings and
// ends the program.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/CMainFrame.h"
#include "app/CVelgradeApp.h"
#include "app/CVelgradeView.h"
#include "browser/BackupFile.h"
#include "browser/BrowserSupervisor.h"
#include "framework/Dialog.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "tests/SkipOrFail.h"
#include "tests/desktop/StandInBrowser.h"
#include "tests/framework/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using app::CVelgradeApp;
using app::CVelgradeView;
using browser::BackupFileExists;
using framework::Dialog;
using platform::GetProcessId;
using platform::IDCANCEL;
using platform::IDOK;

namespace {

constexpr int kSiteStartMs = 60000;
constexpr int kFetchMs = 60000;
constexpr UINT kLogOut = 32774;
constexpr UINT kLogIn = 32779;
constexpr UINT kCreateUser = 32804;

bool g_answering = false;

// Runs action on every modal window that opens until StopAnswering.
void AnswerEveryModal(std::function<void(QWidget*)> action) {
  g_answering = true;
  WhenModalOpens(
      [action](QWidget* modal) {
        action(modal);
        if (g_answering) AnswerEveryModal(action);
      },
      kFetchMs);
}

void StopAnswering() { g_answering = false; }

const char kLoggedIn[] =
    "Alice is logged in.\n\nVelgrade is now active. It will ensure the privacy, integrity and authenticity of all "
    "data and personal information transmitted between your computer and Velgrade protected Web sites.\n\n"
    "The Corvask icons in your Windows Taskbar and within this panel rotate to confirm that your information is "
    "secure whenever your browser is exchanging data directly with the Velgrade protected Web site.";
const char kLoggedOut[] = "You have logged out of Velgrade and your Velgrade session has been terminated.";
const char kNotLoggedIn[] =
    "You are currently not logged into Velgrade.  Please click on the File Option on your Main Menu bar, and select "
    "Log In.  If you do not have a digital certificate, select Add New User Profile to set up your digital "
    "certificate with the Authorization Code and Reference Number provided by Marlowen.";

pid_t Spawn(const std::vector<std::string>& words) {
  const pid_t child = fork();
  if (child != 0) return child;
  setpgid(0, 0);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Runs the loop until done answers true or limitMs have passed.
bool RunLoopFor(int limitMs, const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    usleep(1000);
  }
  return true;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The protected site's processes, ended with the object.
class ProtectedSite {
 public:
  // script: the site's script in tests/desktop.
  explicit ProtectedSite(const std::string& info, const std::string& script = "protected_site.sh") : info_(info) {
    pid_ = Spawn({VELGRADE_SOURCE_DIR "/tests/desktop/" + script, VELGRADE_ADMIN, VELGRADE_SERVER, info_});
  }
  ~ProtectedSite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for the site; false with status set when the script ended.
  bool Wait(int& status) {
    return RunLoopFor(kSiteStartMs,
                      [&] {
                        if (std::filesystem::exists(info_)) return true;
                        if (waitpid(pid_, &status, WNOHANG) == pid_) {
                          pid_ = 0;
                          return true;
                        }
                        return false;
                      }) &&
           pid_ != 0;
  }
  void Read(std::string& work, int& port) const {
    std::ifstream in(info_);
    in >> work >> port;
  }

 private:
  std::string info_;
  pid_t pid_ = 0;
};

// The desktop program in front of the enrollment site (enrollment_site.sh),
// in a throwaway folder that holds its corvask.ini and the profiles made
// there; a successful enrollment starts a stand-in browser that waits.
class SecureFlow : public ::testing::Test {
 protected:
  // What the completion of an enrollment showed: the Registration Error
  // dialog's two fields, or the text of a message box (dialog 0).
  struct Outcome {
    bool finished = false;
    UINT dialog = 0;
    std::string code;
    std::string told;
  };

  // Starts the site and the program with `settings` added to section
  // [Velgrade]; the first log-in prompt is cancelled.
  void StartEnrollment(const std::string& settings) {
    EnsureTestApplication();
    ASSERT_FALSE(folder_.Path().empty());
    base_ = folder_.Path();
    site_ = std::make_unique<ProtectedSite>(base_ + "/site.info", "enrollment_site.sh");
    int status = 0;
    if (!site_->Wait(status)) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 77) VELGRADE_SKIP_OR_FAIL("curl or python3 is missing");
      FAIL() << "the enrollment site did not start";
    }
    std::string work;
    int serverPort = 0;
    site_->Read(work, serverPort);
    sitePrefix_ = "http://127.0.0.1:" + std::to_string(serverPort);
    proxyPort_ = FreePort();
    {
      std::ofstream out(base_ + "/corvask.ini");
      out << "[Velgrade]\nport=" << proxyPort_ << "\nnoSplashScreen=1\nnoDelaySockets=1\nsepURL=" << sitePrefix_
          << "/sep\nregisterURL=" << sitePrefix_ << "/register\n"
          << settings << "[Corvask Settings]\nSEPByProxy=1\nLastProfile=/nowhere/alice.epf\n";
    }
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(base_);
    windows_ = std::make_unique<TestWindowsFolder>();
    InstallStandInBrowser(*windows_, "/bin/sh -c \"exec sleep 60\"");
    WhenModalOpens([](QWidget* modal) { dynamic_cast<Dialog*>(modal)->Command(IDCANCEL); }, kSiteStartMs);
    CVelgradeApp::Options options;
    options.configFolder = (base_ + "/").c_str();
    app_ = std::make_unique<CVelgradeApp>(GString(""), options);
    ASSERT_TRUE(app_->InitInstance(status));
    ASSERT_TRUE(RunLoopFor(5000, [&] { return View()->GetEngine() != nullptr; }));
    RunLoopFor(200, [] { return false; });
  }

  void TearDown() override {
    app_.reset();
    if (!previous_.empty()) std::filesystem::current_path(previous_);
    windows_.reset();
    site_.reset();
  }

  CVelgradeView* View() const { return app_->GetView(); }

  // Runs the create command, fills its dialog (template `dialogId`) with
  // fill, presses OK and waits for the completion.
  Outcome Enroll(UINT dialogId, const std::function<void(Dialog&)>& fill) {
    Outcome outcome;
    WhenModalOpens([&](QWidget* modal) {
      auto* dialog = dynamic_cast<Dialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      ASSERT_EQ(dialog->GetTemplateId(), dialogId);
      fill(*dialog);
      // The completion: the Registration Error dialog or a message box.
      WhenModalOpens(
          [&](QWidget* done) {
            if (auto* shown = dynamic_cast<Dialog*>(done)) {
              outcome.dialog = shown->GetTemplateId();
              outcome.code = shown->GetDlgItemText(1016).Text();
              outcome.told = shown->GetDlgItemText(1034).Text();
              shown->Command(IDOK);
              return;
            }
            auto* label = done->findChild<QLabel*>(QStringLiteral("text"));
            outcome.told = label != nullptr ? label->text().toStdString() : std::string("?");
            done->close();
          },
          kFetchMs);
      dialog->Command(IDOK);
    });
    app_->GetMainFrame()->Command(kCreateUser);
    outcome.finished = RunLoopFor(kFetchMs, [&] { return !outcome.told.empty() && !View()->IsBusy(); });
    RunLoopFor(200, [] { return false; });
    return outcome;
  }

  // Logs out, logs in through the log-in dialog with the profile it offers
  // (expected: `name`) and password, fetches a protected page through the
  // proxy, then ends the browser the enrollment started.
  void LogInAgainAndFetch(const std::string& name, const char* password) {
    app_->GetMainFrame()->Command(kLogOut);
    ASSERT_FALSE(View()->GetEngine()->HasCredential());
    std::string offered;
    WhenModalOpens(
        [&](QWidget* modal) {
          auto* dialog = dynamic_cast<Dialog*>(modal);
          ASSERT_NE(dialog, nullptr);
          ASSERT_EQ(dialog->GetTemplateId(), 101u);
          offered = dialog->GetDlgItemText(1026).Text();
          dialog->SetDlgItemText(1002, password);
          dialog->Command(IDOK);
        },
        kFetchMs);
    app_->GetMainFrame()->Command(kLogIn);
    ASSERT_TRUE(RunLoopFor(kFetchMs, [&] { return View()->GetEngine()->HasCredential(); }));
    EXPECT_EQ(offered, name) << "the new profile, chosen";
    const std::string page = base_ + "/page.out";
    const pid_t curl = Spawn({"curl", "-sf", "-o", page, "-x", "http://127.0.0.1:" + std::to_string(proxyPort_),
                              sitePrefix_ + "/page"});
    int curlStatus = -1;
    ASSERT_TRUE(RunLoopFor(kFetchMs, [&] { return waitpid(curl, &curlStatus, WNOHANG) == curl; }));
    EXPECT_TRUE(WIFEXITED(curlStatus) && WEXITSTATUS(curlStatus) == 0);
    EXPECT_NE(ReadText(page).find("MARKER-7c1e-CLEAR-PAGE /page"), std::string::npos) << ReadText(page);
    ASSERT_TRUE(View()->GetSupervisor()->IsBrowserRunning()) << "the enrollment started the browser";
    kill(static_cast<pid_t>(GetProcessId(View()->GetSupervisor()->GetBrowserProcess())), SIGTERM);
    ASSERT_TRUE(RunLoopFor(kFetchMs, [&] { return !View()->GetSupervisor()->IsBrowserRunning(); }));
  }

  TempFolder folder_;
  std::string base_;
  std::string previous_;
  std::string sitePrefix_;
  int proxyPort_ = 0;
  std::unique_ptr<ProtectedSite> site_;
  std::unique_ptr<TestWindowsFolder> windows_;
  std::unique_ptr<CVelgradeApp> app_;
};

TEST_F(SecureFlow, LogInFetchWhileTheIconTurnsLogOutThenThreeWrongPasswords) {
  EnsureTestApplication();
  TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  const std::string base = temp.Path();
  ProtectedSite site(base + "/site.info");
  int status = 0;
  if (!site.Wait(status)) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) VELGRADE_SKIP_OR_FAIL("curl or python3 is missing");
    FAIL() << "the protected site did not start";
  }
  std::string work;
  int serverPort = 0;
  site.Read(work, serverPort);
  const std::string profile = work + "/alice.epf";
  const int proxyPort = FreePort();
  const std::string config = base + "/corvask.ini";
  {
    std::ofstream out(config);
    out << "[Velgrade]\nport=" << proxyPort << "\nnoSplashScreen=1\nnoDelaySockets=1\n"
        << "[Corvask Settings]\nLastProfile=" << profile << "\n";
  }
  const std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(base);
  // The stand-in browser keeps the settings it was started with.
  TestWindowsFolder windows;
  const std::string seen = base + "/seen.reg";
  const std::string settings = InstallStandInBrowser(
      windows, "/bin/sh -c \"cp " + windows.File("HKEY_CURRENT_USER.reg") + " " + seen + "; exec sleep 60\"");
  const std::string original = ReadText(settings);

  bool offered = false;
  GString statusWhileAsked;
  WhenModalOpens(
      [&](QWidget* modal) {
        if (CVelgradeApp::Get() != nullptr) statusWhileAsked = CVelgradeApp::Get()->GetView()->GetStatusText();
        auto* dialog = dynamic_cast<Dialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(dialog->GetTemplateId(), 101u);
        offered = true;
        EXPECT_STREQ(dialog->GetDlgItemText(1026).Text(), "alice") << "the last profile, chosen";
        dialog->SetDlgItemText(1002, "User-secret-12");
        dialog->Command(IDOK);
      },
      kSiteStartMs);
  CVelgradeApp::Options options;
  options.configFolder = (base + "/").c_str();
  auto app = std::make_unique<CVelgradeApp>(GString(""), options);
  ASSERT_TRUE(app->InitInstance(status));
  CVelgradeView* view = app->GetView();
  ASSERT_TRUE(RunLoopFor(5000, [&] { return view->GetEngine() != nullptr; }));
  ASSERT_TRUE(RunLoopFor(kSiteStartMs, [&] { return offered && view->GetEngine()->HasCredential(); }));
  EXPECT_STREQ(statusWhileAsked.Text(), kNotLoggedIn);
  ASSERT_TRUE(RunLoopFor(2000, [&] { return view->GetStatusText() == kLoggedIn; }))
      << view->GetStatusText().Text();

  // The browser started after its settings were pointed at the proxy.
  ASSERT_TRUE(view->IsBrowserRunning());
  const pid_t browser = static_cast<pid_t>(GetProcessId(view->GetSupervisor()->GetBrowserProcess()));
  ASSERT_TRUE(RunLoopFor(5000, [&] { return std::filesystem::exists(seen) && !ReadText(seen).empty(); }));
  EXPECT_NE(ReadText(seen).find("127.0.0.1:" + std::to_string(proxyPort)), std::string::npos) << ReadText(seen);
  EXPECT_TRUE(BackupFileExists());
  GString refusal;
  WhenModalOpens([&](QWidget* modal) {
    auto* label = modal->findChild<QLabel*>(QStringLiteral("text"));
    if (label != nullptr) refusal = label->text().toUtf8().constData();
    modal->close();
  });
  EXPECT_FALSE(app->GetMainFrame()->close());
  EXPECT_STREQ(
      refusal.Text(),
      "The Web browser started by Velgrade is still running.\n\nIf you have finished using Velgrade, please "
      "exit your Web browser.\n\nVelgrade will exit automatically once the browser terminates.");
  EXPECT_TRUE(app->GetMainFrame()->isVisible());

  const std::string page = base + "/big.out";
  const pid_t curl = Spawn({"curl", "-sf", "-o", page, "-x", "http://127.0.0.1:" + std::to_string(proxyPort),
                            "http://127.0.0.1:" + std::to_string(serverPort) + "/big"});
  bool turned = false;
  bool tipActive = false;
  QElapsedTimer clock;
  clock.start();
  qint64 lastSecure = -1;
  int curlStatus = -1;
  ASSERT_TRUE(RunLoopFor(kFetchMs, [&] {
    if (view->GetSpinCounter() == 1) lastSecure = clock.elapsed();
    if (app->GetIconFrame() != 0) turned = true;
    if (app->GetMainFrame()->GetTrayIcon().GetTip() == "Velgrade Active") tipActive = true;
    return waitpid(curl, &curlStatus, WNOHANG) == curl;
  }));
  EXPECT_TRUE(WIFEXITED(curlStatus) && WEXITSTATUS(curlStatus) == 0);
  EXPECT_EQ(std::filesystem::file_size(page), 10u * 1024 * 1024);
  EXPECT_TRUE(turned);
  EXPECT_TRUE(tipActive);
  ASSERT_TRUE(RunLoopFor(5000, [&] {
    if (view->GetSpinCounter() == 1) lastSecure = clock.elapsed();
    return view->GetSpinCounter() == 0;
  }));
  const qint64 rested = clock.elapsed();
  EXPECT_GE(rested - lastSecure, 950) << "keeps turning a second after the traffic";
  EXPECT_EQ(app->GetIconFrame(), 0);
  EXPECT_STREQ(app->GetMainFrame()->GetTrayIcon().GetTip().Text(), "Velgrade");

  app->GetMainFrame()->Command(kLogOut);
  EXPECT_FALSE(view->GetEngine()->HasCredential());
  ASSERT_TRUE(RunLoopFor(2000, [&] { return view->GetStatusText() == kLoggedOut; }))
      << view->GetStatusText().Text();

  // Three wrong passwords with the browser running: the engine stops, the
  // close it asks for is refused and the timer slows down.
  int prompts = 0;
  std::vector<std::string> boxes;
  bool endBrowserInBox = false;
  bool keptWhileBoxOpen = false;
  AnswerEveryModal([&](QWidget* modal) {
    auto* dialog = dynamic_cast<Dialog*>(modal);
    if (dialog != nullptr && dialog->GetTemplateId() == 101) {
      ++prompts;
      dialog->SetDlgItemText(1002, "wrong-password");
      dialog->Command(IDOK);
      return;
    }
    auto* label = modal->findChild<QLabel*>(QStringLiteral("text"));
    boxes.push_back(label != nullptr ? label->text().toStdString() : std::string());
    if (endBrowserInBox) {
      endBrowserInBox = false;
      kill(browser, SIGTERM);
      RunLoopFor(500, [] { return false; });
      keptWhileBoxOpen = view->GetSupervisor()->HasBrowserSettings() && ReadText(settings) != original;
    }
    modal->close();
  });
  app->GetMainFrame()->Command(kLogIn);
  ASSERT_TRUE(RunLoopFor(kFetchMs, [&] {
    return view->GetStopFlag() != 0 && !boxes.empty() && boxes.back().find("To try again") != std::string::npos;
  }));
  EXPECT_EQ(prompts, 3);
  EXPECT_EQ(boxes.back().rfind("You have entered your password incorrectly.", 0), 0u) << boxes.back();
  EXPECT_EQ(view->Messages().GetTimerPeriod(CVelgradeView::kPollTimer), CVelgradeView::kStoppedPeriodMs);
  EXPECT_TRUE(app->GetMainFrame()->isVisible()) << "refused while the browser runs";

  // The browser ends while the next refusal is open: nothing happens until
  // the box is closed; then its settings are put back and the program ends.
  endBrowserInBox = true;
  ASSERT_TRUE(RunLoopFor(10000, [&] { return !app->GetMainFrame()->isVisible(); }));
  StopAnswering();
  EXPECT_FALSE(endBrowserInBox) << "the browser was ended from a box";
  EXPECT_TRUE(keptWhileBoxOpen);
  EXPECT_FALSE(view->IsBrowserRunning());
  EXPECT_EQ(ReadText(settings), original) << "restored byte for byte";
  EXPECT_TRUE(BackupFileExists()) << "kept until the program ends";

  app.reset();
  EXPECT_FALSE(BackupFileExists());
  std::filesystem::current_path(previous);
}

// Enrollment through the server proxy from the create dialog: a wrong
// authorization code shows the Registration Error dialog with the failure's
// text; the right one writes the profile and tells so. The new user then
// logs out, logs in again with the new profile through the log-in dialog
// and fetches a protected page through the proxy.
TEST_F(SecureFlow, EnrollmentThroughTheServerRouteFromTheCreateDialog) {
  StartEnrollment("");
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* name;
    const char* code;
    UINT shownDialog;
  };
  const Case cases[] = {{"wendy", "WRONGG-CODE-99", 142}, {"sam", "SERVER-CODE-02", 0}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.code);
    const Outcome outcome = Enroll(163, [&](Dialog& dialog) {
      dialog.SetDlgItemText(1069, "10000002");
      dialog.SetDlgItemText(1070, test.code);
      dialog.SetDlgItemText(1021, test.name);
      dialog.SetDlgItemText(1022, base_.c_str());
      dialog.SetDlgItemText(1000, "Sam-secret-123");
      dialog.SetDlgItemText(1012, "Sam-secret-123");
    });
    ASSERT_TRUE(outcome.finished) << outcome.told;
    EXPECT_EQ(outcome.dialog, test.shownDialog) << outcome.told;
    const bool written = std::filesystem::exists(base_ + "/" + test.name + ".epf");
    if (test.shownDialog == 142) {
      EXPECT_FALSE(written);
      EXPECT_EQ(outcome.told,
                "Velgrade registration failed.\n\nPlease contact a customer service representative for "
                "assistance.");
    } else {
      EXPECT_TRUE(written);
      EXPECT_EQ(outcome.told, "Velgrade registration completed successfully.");
    }
  }
  LogInAgainAndFetch("sam", "Sam-secret-123");
}

// A card holder of the financial edition enrolls through Security Profile
// Setup: a wrong temporary password shows the Registration Error dialog
// with the server's refusal; the right one writes the profile beside
// corvask.ini and tells so. The card holder then logs out, logs in with the
// new profile through the log-in dialog and fetches a protected page.
TEST_F(SecureFlow, CardHolderEnrollsThroughTheSetupDialogThenLogsInAndBrowses) {
  StartEnrollment("versionType=financial\n");
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* name;
    const char* temporary;
    UINT shownDialog;
    const char* code;
    const char* told;
  };
  const Case cases[] = {
      {"wendy", "11111111", 142, "Forbidden", "The registration was refused.\n"},
      {"carl", "87654321", 0, "", "Velgrade registration completed successfully."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.temporary);
    const Outcome outcome = Enroll(141, [&](Dialog& dialog) {
      dialog.SetDlgItemText(1007, test.temporary);
      dialog.SetDlgItemText(1008, "4000123412341234");
      dialog.SetDlgItemText(1021, test.name);
      dialog.SetDlgItemText(1000, "Carl-secret-123");
      dialog.SetDlgItemText(1012, "Carl-secret-123");
    });
    ASSERT_TRUE(outcome.finished) << outcome.told;
    EXPECT_EQ(outcome.dialog, test.shownDialog) << outcome.told;
    EXPECT_EQ(outcome.code, test.code);
    EXPECT_EQ(outcome.told, test.told);
    EXPECT_EQ(std::filesystem::exists(base_ + "/" + test.name + ".epf"), test.shownDialog == 0);
  }
  LogInAgainAndFetch("carl", "Carl-secret-123");
}

}  // namespace
