#include "app/DesktopFrontEnd.h"

#include <QApplication>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "app/CMainFrame.h"
#include "app/CVelgradeView.h"
#include "framework/Application.h"
#include "framework/ResourceLibrary.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageBox.h"
#include "platform/ResourceStrings.h"

namespace {

// The program's own string table: string 1.
constexpr const char* kResourceFailure =
    "Unable to load the file %s - it may be missing or damaged.\nYou may need to re-install the program.";
constexpr UINT kApplicationTitle = 57344;
constexpr int kProbeLimitMs = 5000;
constexpr int kProbeStepMs = 10;

bool HasDisplayName() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

[[noreturn]] void ProbeDisplayInChild() {
  int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) {
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
  }
  int argc = 1;
  char name[] = "velgrade";
  char* argv[] = {name, nullptr};
  QApplication probe(argc, argv);
  _exit(0);
}

// Waits for the child at most kProbeLimitMs; a child that takes longer is
// ended and counts as a failure.
bool ChildSucceeded(pid_t child) {
  for (int waited = 0; waited < kProbeLimitMs; waited += kProbeStepMs) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    timespec pause{0, kProbeStepMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return false;
}

}  // namespace

bool DesktopFrontEnd::CanOpenDisplay() {
  if (!HasDisplayName()) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) ProbeDisplayInChild();
  return ChildSucceeded(child);
}

GString DesktopFrontEnd::ResourceFailureText() {
  GString text;
  text.Format(kResourceFailure, SharedLibraryFileName(ResourceLibrary::kLibraryName).Text());
  return text;
}

int DesktopFrontEnd::Run(int argc, char** argv, const ConsoleFrontEnd::Options& options) {
  QApplication qt(argc, argv);
  Application application;
  return Start(options);
}

int DesktopFrontEnd::Start(const ConsoleFrontEnd::Options& options) {
  Application& application = Application::Get();
  if (!ResourceLibrary::IsUsable()) {
    application.MessageBox(ResourceFailureText().Text(), MB_OK | MB_ICONSTOP, 0, "velgrade");
    return 1;
  }
  GString title;
  if (LoadResourceText(title, kApplicationTitle)) application.SetName(title);
  const bool debug = options.debug || std::getenv("VELGRADE_DEBUG") != nullptr;
  CMainFrame frame;
  auto* view = new CVelgradeView(ConsoleFrontEnd::ChooseConfigFolder(options), options.chainProxyUrl, debug);
  if (!frame.Create(view)) {
    application.MessageBox(ResourceFailureText().Text(), MB_OK | MB_ICONSTOP, 0, "velgrade");
    return 1;
  }
  application.SetMainWindow(&frame);
  application.SetBusyCounter(&view->BusyCounter());
  frame.show();
  const int status = QApplication::exec();
  application.SetBusyCounter(nullptr);
  application.SetMainWindow(nullptr);
  return status;
}
