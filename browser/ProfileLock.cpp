#include "browser/ProfileLock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "browser/StdioFile.h"

namespace browser {

namespace {

// The process id at the end of a lock link's target; 0 when there is none.
pid_t PidOfLinkTarget(const char* target, size_t length) {
  size_t start = length;
  while (start > 0 && target[start - 1] >= '0' && target[start - 1] <= '9') --start;
  if (start == length || length - start > 9) return 0;
  long pid = 0;
  for (size_t i = start; i < length; ++i) pid = pid * 10 + (target[i] - '0');
  return static_cast<pid_t>(pid);
}

// An ended process that its parent has not reaped yet (our own browser
// child, until its handle is closed) is listed as state 'Z'.
bool IsZombie(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  StdioFile file(path, "r");
  if (!file.IsOpen()) return false;
  char line[512];
  if (std::fgets(line, sizeof line, file.Get()) == nullptr) return false;
  const char* close = std::strrchr(line, ')');
  return close != nullptr && close[1] == ' ' && close[2] == 'Z';
}

bool ProcessIsAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM) && !IsZombie(pid); }

bool LinkNamesLiveProcess(const char* path) {
  char target[PATH_MAX];
  ssize_t length = readlink(path, target, sizeof target - 1);
  if (length <= 0) return false;
  return ProcessIsAlive(PidOfLinkTarget(target, static_cast<size_t>(length)));
}

// A record lock another process holds on the whole of the file at path.
bool RecordLockIsHeld(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace

ProfileLock::ProfileLock(const GString& folder, const char* linkName, const char* recordLockName)
    : linkPath_(folder + "/" + linkName) {
  if (recordLockName != nullptr) recordLockPath_ = folder + "/" + recordLockName;
}

bool ProfileLock::IsHeld() const {
  return LinkNamesLiveProcess(linkPath_) || (!recordLockPath_.IsEmpty() && RecordLockIsHeld(recordLockPath_));
}

bool ProfileLock::IsBrowserStillRunning() {
  if (IsHeld()) {
    seen_ = true;
    return true;
  }
  if (seen_) return false;
  time_t now = time(nullptr);
  if (firstAsked_ == 0) firstAsked_ = now;
  return now - firstAsked_ < kTakeOverSeconds;
}

}  // namespace browser
