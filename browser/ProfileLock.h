#pragma once

#include <ctime>

#include "common/GString.h"

namespace browser {

// The lock a running browser keeps in its profile or user-data folder: a
// symbolic link whose target ends in the holder's process id (Firefox's
// "lock", "address:+pid"; the Chromium family's "SingletonLock",
// "host-pid"), and for Firefox also a POSIX record lock on ".parentlock".
// A link left behind by a browser that crashed names a process that is gone
// (or has ended and waits to be reaped) and does not count.
class ProfileLock {
 public:
  // How long a launcher that has ended is given for the browser it started
  // to take the lock.
  static constexpr time_t kTakeOverSeconds = 15;

  // linkName names the link inside folder; recordLockName, when not null,
  // the file that carries the record lock.
  ProfileLock(const GString& folder, const char* linkName, const char* recordLockName);

  // True while a live process holds the lock.
  bool IsHeld() const;

  // Asked at every check while the browser is watched, from its start on:
  // true while the browser runs apart from the process the program started
  // (a launcher that handed over to it). That is while the lock is held,
  // and, until the lock has been seen once, for kTakeOverSeconds after the
  // first call, since a launcher may end before its browser takes the lock.
  bool IsBrowserStillRunning();

 private:
  GString linkPath_;
  GString recordLockPath_;
  bool seen_ = false;
  time_t firstAsked_ = 0;
};

}  // namespace browser
