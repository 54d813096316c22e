/*
 * Keeps one QSocketNotifier for each socket and direction. Watch reuses existing notifiers and
 * deletes those no longer asked for. Any notifier firing disarms them all before the callback
 * runs.
 */
#include "framework/SocketWatch.h"

namespace winsock = platform::winsock;

namespace framework {

SocketWatch::SocketWatch(std::function<void()> onReady) : onReady_(std::move(onReady)) {}

SocketWatch::~SocketWatch() = default;

void SocketWatch::Watch(const winsock::FdSet& read, const winsock::FdSet& write, const winsock::FdSet& except) {
  std::map<Key, std::unique_ptr<QSocketNotifier>> kept;
  auto add = [&](const winsock::FdSet& set, QSocketNotifier::Type type) {
    // A count above the array size is capped at kFdSetSize.
    for (unsigned i = 0; i < set.count && i < winsock::kFdSetSize; ++i) {
      const Key key{set.sockets[i], type};
      auto found = notifiers_.find(key);
      std::unique_ptr<QSocketNotifier> notifier;
      if (found != notifiers_.end()) {
        notifier = std::move(found->second);
      } else {
        notifier = std::make_unique<QSocketNotifier>(key.first, type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { Fire(); });
      }
      notifier->setEnabled(true);
      kept[key] = std::move(notifier);
    }
  };
  add(read, QSocketNotifier::Read);
  add(write, QSocketNotifier::Write);
  add(except, QSocketNotifier::Exception);
  // Notifiers left in the old map without being reused are destroyed here.
  notifiers_ = std::move(kept);
}

void SocketWatch::Disarm() {
  for (auto& [key, notifier] : notifiers_) notifier->setEnabled(false);
}

void SocketWatch::Fire() {
  // Disarming first lets the callback call Watch to rearm.
  Disarm();
  onReady_();
}

}  // namespace framework
