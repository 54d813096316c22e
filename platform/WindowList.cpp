/*
 * Supplies the WindowList used when no desktop is attached: it sees no windows, yet still checks
 * processes and sleeps for real. GetWindowList hands out the installed list or, when none is set,
 * this static default.
 */
#include "platform/WindowList.h"

#include <signal.h>
#include <time.h>

#include <cerrno>

namespace platform {

namespace {

// No desktop: no windows, but processes are real.
class EmptyWindowList : public WindowList {
 public:
  std::vector<WindowHandle> EnumerateWindows() override { return {}; }
  bool GetWindowProcessId(WindowHandle, DWORD&) override { return false; }
  bool GetWindowTitle(WindowHandle, GString&, int) override { return false; }
  void SendCloseMessage(WindowHandle) override {}
  bool ProcessExists(DWORD processId) override {
    if (processId == 0) return false;
    // Signal 0 only probes the process; EPERM means it exists but belongs to another user, so it
    // still counts as running.
    return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
  }
  void Sleep(DWORD milliseconds) override {
    // For example, 1500 ms splits into 1 s and 500000000 ns.
    timespec delay{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into delay, so an interrupting signal resumes the
    // wait instead of restarting it or cutting it short.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
  }
};

EmptyWindowList g_emptyList;
WindowList* g_list = nullptr;

}  // namespace

WindowList& GetWindowList() { return g_list != nullptr ? *g_list : g_emptyList; }

void SetWindowList(WindowList* list) { g_list = list; }

}  // namespace platform
