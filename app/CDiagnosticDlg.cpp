/*
 * Writes a diagnostic log file in the given folder. Opening the dialog truncates the file;
 * Generate Log writes the caller's lines and closes it; Trace Route reopens it for appending and
 * runs an external route tracer whose output goes straight into the file. log_ holds the open file
 * or null, and the steps depend on that state. Each button disables itself after use, Cancel
 * closes the file, and a file that cannot be opened ends the dialog.
 */
#include "app/CDiagnosticDlg.h"

#include <QTimer>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "app/CDialogWithPrompt.h"
#include "common/MessageIds.h"
#include "framework/Application.h"
#include "platform/MessageBox.h"

using common::kMsgCannotOpenLog;
using common::kMsgLogGenerated;
using framework::Application;
using platform::IDCANCEL;
using platform::MB_ICONINFORMATION;
using platform::MB_ICONSTOP;
using platform::MB_OK;

extern char** environ;

namespace app {

namespace {
constexpr char kNoTracer[] = "Trace Route: neither traceroute nor tracepath is installed on this computer.\n";

// Runs argv with standard output and error appended to fd and waits for
// it; false when it could not be started.
bool RunInto(int fd, char* const argv[]) {
  posix_spawn_file_actions_t actions;
  // stdout and stderr of the child are both duplicated onto fd, so the tracer writes into the open
  // log; posix_spawnp searches PATH for argv[0].
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  const bool prepared = posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO) == 0 &&
                        posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO) == 0;
  pid_t child = 0;
  const bool started = prepared && posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ) == 0;
  // The file actions are freed whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  int status = 0;
  // The wait is retried when a signal interrupts it.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A tracer that could not be executed exits with 127 before writing.
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

}  // namespace

CDiagnosticDlg::CDiagnosticDlg(const std::deque<GString>& lines, const GString& folder, AddressFunction addressOf,
                               QWidget* parent)
    : Dialog(kTemplate, parent), lines_(lines), folder_(folder), addressOf_(std::move(addressOf)) {}

// For example, folder "/tmp/diag" gives "/tmp/diag/dbgStr.log".
GString CDiagnosticDlg::LogPath() const { return folder_ + "/" + kLogName; }

bool CDiagnosticDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // Mode "w" empties a log left by an earlier run.
  OpenLog("w");
  return true;
}

bool CDiagnosticDlg::OpenLog(const char* mode) {
  // reset closes any file that was still open.
  log_.reset(std::fopen(LogPath().Text(), mode));
  if (log_ != nullptr) return true;
  Application::Get().MessageBox(CDialogWithPrompt::LoadText(kMsgCannotOpenLog).Text(), MB_OK | MB_ICONSTOP);
  // Queued: while opening, the dialog's loop has not started yet.
  QTimer::singleShot(0, this, [this] { EndDialog(IDCANCEL); });
  return false;
}

bool CDiagnosticDlg::OnCommand(UINT id) {
  if (id == kGenerateLog) {
    GenerateLog();
  } else if (id == kTraceRoute) {
    TraceRoute();
  } else {
    // Cancel closes the log before the base class ends the dialog.
    if (id == IDCANCEL) log_.reset();
    return Dialog::OnCommand(id);
  }
  return true;
}

void CDiagnosticDlg::GenerateLog() {
  // The log may already be closed; it is reopened in append mode so earlier text is kept.
  if (log_ == nullptr && !OpenLog("a")) return;
  bool written = true;
  // written comes after &&, so every fputs still runs after a failure, and one failed write marks
  // the whole log as failed.
  for (const GString& line : lines_) written = std::fputs(line.Text(), log_.get()) >= 0 && written;
  written = std::fputs("\n\n", log_.get()) >= 0 && written;
  // release hands the file to fclose so the deleter does not close it again; log_ is null
  // afterwards.
  written = std::fclose(log_.release()) == 0 && written;
  // The button is disabled even when writing failed.
  if (QWidget* button = GetDlgItem(kGenerateLog)) button->setEnabled(false);
  if (!written) {
    Application::Get().MessageBox(CDialogWithPrompt::LoadText(kMsgCannotOpenLog).Text(), MB_OK | MB_ICONSTOP);
    return;
  }
  GString message;
  // The log-generated text is a printf format that receives the path.
  message.Format(CDialogWithPrompt::LoadText(kMsgLogGenerated).Text(), LogPath().Text());
  Application::Get().MessageBox(message.Text(), MB_OK | MB_ICONINFORMATION);
}

void CDiagnosticDlg::TraceRoute() {
  // Closing first flushes anything written earlier before the file is reopened for appending.
  log_.reset();
  if (QWidget* button = GetDlgItem(kTraceRoute)) button->setEnabled(false);
  if (!OpenLog("a")) return;
  // Nothing this process buffered may land after the tracer's output on the shared descriptor.
  std::fflush(log_.get());
  // The note line is written when there is no address or neither tracer could be started.
  if (!RunTracer()) std::fputs(kNoTracer, log_.get());
  std::fputs("\n\n", log_.get());
  std::fflush(log_.get());
}

bool CDiagnosticDlg::RunTracer() {
  // The address is asked for when the button is pressed; no function or an empty address means no
  // tracer runs.
  GString address = addressOf_ ? addressOf_() : GString();
  if (address.IsEmpty()) return false;
  const int fd = fileno(log_.get());
  char traceroute[] = "traceroute";
  char tracepath[] = "tracepath";
  char numeric[] = "-n";
  // argv needs mutable char*, hence the local arrays and GetBuffer. tracepath runs only when
  // traceroute cannot be started or exits with 127.
  char* const withTraceroute[] = {traceroute, numeric, address.GetBuffer(0), nullptr};
  if (RunInto(fd, withTraceroute)) return true;
  char* const withTracepath[] = {tracepath, numeric, address.GetBuffer(0), nullptr};
  return RunInto(fd, withTracepath);
}

}  // namespace app
