#pragma once

#include <string>

// Holds an exclusive advisory lock (flock) on a lock file while it lives,
// creating the file (mode 0600) when missing. Serialises the processes and
// threads that rewrite an authority folder's files.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool IsHeld() const { return fd_ >= 0; }

 private:
  int fd_;
};
