#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kFirstUnsharedDescriptor = 3;
constexpr int kExecFailedStatus = 127;
constexpr int kSignalStatusBase = 128;

struct OpenProcess {
  int handle;
  pid_t pid;
};

// The process handles CreateProcessA gave out and CloseHandle has not yet
// closed; only these descriptors are ever waited on or closed.
std::vector<OpenProcess>& OpenProcesses() {
  static std::vector<OpenProcess> processes;
  return processes;
}

std::vector<OpenProcess>::iterator FindOpenProcess(HANDLE handle) {
  std::vector<OpenProcess>& processes = OpenProcesses();
  if (handle < kFirstUnsharedDescriptor || handle > INT_MAX) return processes.end();
  return std::find_if(processes.begin(), processes.end(),
                      [handle](const OpenProcess& open) { return open.handle == handle; });
}

bool IsOpenProcessHandle(HANDLE handle) { return FindOpenProcess(handle) != OpenProcesses().end(); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program name: up to the closing quote when quoted, else up to a blank.
size_t TakeProgramName(const std::string& line, std::string& name) {
  size_t i = 0;
  if (!line.empty() && line[0] == '"') {
    size_t close = line.find('"', 1);
    name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    return close == std::string::npos ? line.size() : close + 1;
  }
  while (i < line.size() && !IsBlank(line[i])) ++i;
  name = line.substr(0, i);
  return i;
}

// One argument after the program name, starting at a non-blank; returns the
// index after it.
size_t TakeArgument(const std::string& line, size_t i, std::string& argument) {
  bool quoted = false;
  while (i < line.size()) {
    char c = line[i];
    if (IsBlank(c) && !quoted) break;
    if (c == '\\') {
      size_t end = line.find_first_not_of('\\', i);
      if (end == std::string::npos) end = line.size();
      size_t count = end - i;
      if (end < line.size() && line[end] == '"') {
        argument.append(count / 2, '\\');
        if (count % 2 == 1) {
          argument += '"';
          ++end;
        }
      } else {
        argument.append(count, '\\');
      }
      i = end;
    } else if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        argument += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      argument += c;
      ++i;
    }
  }
  return i;
}

// Marks every descriptor above standard error close-on-exec.
void KeepOnlyStandardDescriptors() {
  if (::close_range(kFirstUnsharedDescriptor, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  // Most numbers are not open descriptors; for those fcntl fails, as it may.
  for (int fd = kFirstUnsharedDescriptor; fd < limit; ++fd) (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void ReportAndExit(int statusPipe) {
  int error = errno;
  ssize_t ignored = write(statusPipe, &error, sizeof error);
  (void)ignored;
  _exit(kExecFailedStatus);
}

// The two ends of a pipe, both close-on-exec; each is closed once, at the
// latest when the object goes.
class Pipe {
 public:
  Pipe() = default;
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool Open() { return pipe2(ends_, O_CLOEXEC) == 0; }
  int ReadEnd() const { return ends_[0]; }
  int WriteEnd() const { return ends_[1]; }
  void CloseRead() { CloseEnd(0); }
  void CloseWrite() { CloseEnd(1); }

 private:
  void CloseEnd(int which) {
    if (ends_[which] >= 0) close(ends_[which]);
    ends_[which] = -1;
  }

  int ends_[2] = {-1, -1};
};

// Blocks until the parent closes its end of the release pipe.
void AwaitRelease(const Pipe& release) {
  close(release.WriteEnd());
  char byte;
  while (read(release.ReadEnd(), &byte, 1) < 0 && errno == EINTR) {
  }
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunChild(char* const* argv, int statusPipe, const Pipe& release, const char* currentDirectory) {
  AwaitRelease(release);
  KeepOnlyStandardDescriptors();
  // Neither fails for a valid signal number and set.
  (void)signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);
  if (currentDirectory != nullptr && chdir(currentDirectory) != 0) ReportAndExit(statusPipe);
  execvp(argv[0], argv);
  ReportAndExit(statusPipe);
  _exit(kExecFailedStatus);
}

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads what the child reports before exec: nothing (end of file) when the
// program started.
bool ChildStarted(int statusPipe) {
  int error = 0;
  ssize_t got;
  do {
    got = read(statusPipe, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

int OpenPidfd(pid_t pid) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 || fd >= kFirstUnsharedDescriptor) return fd;
  int raised = fcntl(fd, F_DUPFD_CLOEXEC, kFirstUnsharedDescriptor);
  close(fd);
  return raised;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* commandLine) {
  std::vector<std::string> arguments;
  if (commandLine == nullptr) return arguments;
  std::string line(commandLine);
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  line.erase(0, start);
  if (line.empty()) return arguments;
  std::string name;
  size_t i = TakeProgramName(line, name);
  arguments.push_back(name);
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string argument;
    i = TakeArgument(line, i, argument);
    arguments.push_back(argument);
  }
  return arguments;
}

BOOL CreateProcessA(const char* applicationName, char* commandLine, void*, void*, BOOL, DWORD, void*,
                    const char* currentDirectory, STARTUPINFOA*, PROCESS_INFORMATION* processInformation) {
  if (applicationName != nullptr || processInformation == nullptr) return FALSE;
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments.empty() || arguments[0].empty()) return FALSE;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  OpenProcesses().reserve(OpenProcesses().size() + 1);

  // The child tells on the status pipe why exec failed. It waits before
  // exec until the release pipe is closed, so the process handle is opened
  // before it can end: when SIGCHLD is ignored, the system reaps a child as
  // soon as it ends, and one that ended at once could not be watched.
  Pipe status;
  Pipe release;
  if (!status.Open() || !release.Open()) return FALSE;
  pid_t pid = fork();
  if (pid < 0) return FALSE;
  if (pid == 0) RunChild(argv.data(), status.WriteEnd(), release, currentDirectory);
  status.CloseWrite();
  release.CloseRead();
  int handle = OpenPidfd(pid);
  if (handle < 0) {
    // A process that cannot be watched cannot be supervised either.
    kill(pid, SIGKILL);
    Reap(pid);
    return FALSE;
  }
  release.CloseWrite();
  if (!ChildStarted(status.ReadEnd())) {
    close(handle);
    Reap(pid);
    return FALSE;
  }
  OpenProcesses().push_back({handle, pid});
  processInformation->hProcess = handle;
  processInformation->hThread = 0;
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = 0;
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  if (exitCode == nullptr || !IsOpenProcessHandle(process)) return FALSE;
  siginfo_t info{};
  int result;
  do {
    result = waitid(P_PIDFD, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == ECHILD) {
    // Children are reaped by the system when SIGCHLD is ignored (a setting
    // inherited from whoever started us): the status is gone, but the
    // descriptor still tells whether the process has ended.
    pollfd watched{static_cast<int>(process), POLLIN, 0};
    int ready = poll(&watched, 1, 0);
    if (ready < 0) return FALSE;
    *exitCode = ready > 0 ? 0 : STILL_ACTIVE;
    return TRUE;
  }
  if (result != 0) return FALSE;
  if (info.si_pid == 0) {
    *exitCode = STILL_ACTIVE;
  } else if (info.si_code == CLD_EXITED) {
    *exitCode = static_cast<DWORD>(info.si_status);
  } else {
    *exitCode = static_cast<DWORD>(kSignalStatusBase + info.si_status);
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (!IsOpenProcessHandle(handle)) return FALSE;
  int fd = static_cast<int>(handle);
  siginfo_t info{};
  while (waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG) != 0 && errno == EINTR) {
  }
  OpenProcesses().erase(FindOpenProcess(handle));
  return close(fd) == 0 ? TRUE : FALSE;
}

DWORD GetProcessId(HANDLE process) {
  auto found = FindOpenProcess(process);
  return found == OpenProcesses().end() ? 0 : static_cast<DWORD>(found->pid);
}

}  // namespace platform
