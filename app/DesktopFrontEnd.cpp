/*
 * Decides whether the desktop front end can run, and starts it. CanOpenDisplay first looks for a
 * display name in the environment. It then forks a child that builds a QApplication with its
 * output silenced, and waits for that child with a time limit; only a clean exit with status 0
 * counts as success. TakeDesktopSwitches filters argv before the console option reader sees it.
 * Run creates the Qt and framework application objects, and then Start passes the parsed options
 * to CVelgradeApp and enters the event loop.
 */
#include "app/DesktopFrontEnd.h"

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "app/CVelgradeApp.h"
#include "framework/Application.h"
#include "framework/ResourceLibrary.h"
#include "platform/DynamicLibrary.h"
#include "platform/MessageBox.h"
#include "platform/ResourceStrings.h"

using framework::Application;
using framework::ResourceLibrary;
using platform::SharedLibraryFileName;

namespace app {

namespace {

// The program's own string table: string 1.
constexpr const char* kResourceFailure =
    "Unable to load the file %s - it may be missing or damaged.\nYou may need to re-install the program.";
// Together these allow at most 500 polls of the child, 10 ms apart.
constexpr int kProbeLimitMs = 5000;
constexpr int kProbeStepMs = 10;

bool HasDisplayName() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as absent.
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
  // _exit skips atexit handlers and the flushing of stdio buffers copied from the parent, so the
  // child does not write the parent's pending output a second time.
  _exit(0);
}

// Waits for the child at most kProbeLimitMs; a child that takes longer is
// ended and counts as a failure.
bool ChildSucceeded(pid_t child) {
  for (int waited = 0; waited < kProbeLimitMs; waited += kProbeStepMs) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    // An exit with status 0 is the only success; a nonzero status or a death by signal is a
    // failure.
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    timespec pause{0, kProbeStepMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
  // After the time limit, the child is killed and then reaped, so that it does not linger as a
  // zombie.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return false;
}

// A switch holding "-v" (anywhere): the version box. The switches both
// front ends know, the long options and values that are not switches (a
// folder named after -c, say) stay.
bool IsDesktopSwitch(const char* word) {
  static const char* const kKept[] = {
      "--",       "-initialbrowserurl=", "-referencenumber=", "-authorizationcode=", "-operation=", "-nospawn",
      "-browser="};
  // Only words starting with '-' can be taken. A word starting with a kept prefix stays even if it
  // contains "-v": "-browser=/usr/bin/my-viewer" and "--verbose" both stay.
  if (word[0] != '-') return false;
  for (const char* prefix : kKept)
    if (std::strncmp(word, prefix, std::strlen(prefix)) == 0) return false;
  return std::strstr(word, "-v") != nullptr || std::strstr(word, "-V") != nullptr;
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

int DesktopFrontEnd::Run(int argc, char** argv, const ConsoleFrontEnd::Options& options,
                         const GString& commandLine) {
  QApplication qt(argc, argv);
  Application application;
  return Start(options, commandLine);
}

int DesktopFrontEnd::Start(const ConsoleFrontEnd::Options& options, const GString& commandLine) {
  CVelgradeApp::Options settings;
  settings.configFolder = options.configFolder;
  settings.chainProxyUrl = options.chainProxyUrl;
  // VELGRADE_DEBUG set to any value, even an empty one, also turns debugging on, because getenv
  // then returns non-null.
  settings.debug = options.debug || std::getenv("VELGRADE_DEBUG") != nullptr;
  CVelgradeApp app(commandLine, settings);
  int status = 1;
  // status starts at 1 and is returned as InitInstance leaves it when start-up fails; the event
  // loop is then never entered.
  if (!app.InitInstance(status)) return status;
  QApplication::exec();
  return app.ExitInstance();
}

void DesktopFrontEnd::TakeDesktopSwitches(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!IsDesktopSwitch(argv[i])) argv[kept++] = argv[i];
  }
  // argv is compacted in place and stays null-terminated at the new argc.
  argv[kept] = nullptr;
  argc = kept;
}

}  // namespace app
