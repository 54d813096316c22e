#pragma once

#include <QSocketNotifier>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/WinSock.h"

namespace framework {

// Watches a set of sockets from the message loop and calls a function once
// as soon as one of them is ready; the watch is then off until the next
// Watch, so a socket that stays ready does not call again and again.
class SocketWatch {
 public:
  explicit SocketWatch(std::function<void()> onReady);
  ~SocketWatch();

  // From now on watches exactly these sockets: those of `read` for reading,
  // `write` for writing and `except` for exceptional conditions.
  void Watch(const platform::winsock::FdSet& read, const platform::winsock::FdSet& write,
             const platform::winsock::FdSet& except);
  // Stops watching until the next Watch.
  void Disarm();
  size_t GetWatchedCount() const { return notifiers_.size(); }

 private:
  using Key = std::pair<int, QSocketNotifier::Type>;

  void Fire();

  std::function<void()> onReady_;
  std::map<Key, std::unique_ptr<QSocketNotifier>> notifiers_;
};

}  // namespace framework
