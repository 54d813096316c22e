/*
 * Gives a window numbered timers and a queue of posted messages, built on Qt's object timers and
 * event queue. timers_ maps each window timer number to a Qt timer id, and timerEvent maps the id
 * back. Posted messages travel as a private custom event type handled in customEvent, while
 * SendMessage calls the handler directly.
 */
#include "framework/MessageTarget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <string>

namespace framework {

namespace {

// Registered once per process, so this event type cannot clash with other custom events.
const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedMessage : public QEvent {
 public:
  PostedMessage(UINT message, WPARAM wParam, LPARAM lParam)
      : QEvent(kPostedMessageEvent), message(message), wParam(wParam), lParam(lParam) {}
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

}  // namespace

MessageTarget::MessageTarget(MessageHandler& handler) : handler_(handler) {}

MessageTarget::~MessageTarget() {
  for (const auto& [id, timer] : timers_) killTimer(timer.qtId);
}

void MessageTarget::SetTimer(UINT id, UINT periodMs) {
  KillTimer(id);
  const UINT period = periodMs == 0 ? 1 : periodMs;
  int qtId = startTimer(static_cast<int>(period), Qt::PreciseTimer);
  // startTimer returns 0 on failure; the number is then not recorded, so HasTimer reports false.
  if (qtId != 0) timers_[id] = Timer{qtId, period};
}

bool MessageTarget::KillTimer(UINT id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return false;
  killTimer(found->second.qtId);
  timers_.erase(found);
  return true;
}

bool MessageTarget::HasTimer(UINT id) const { return timers_.count(id) != 0; }

UINT MessageTarget::GetTimerPeriod(UINT id) const {
  auto found = timers_.find(id);
  return found != timers_.end() ? found->second.period : 0;
}

void MessageTarget::DeliverTimerNow(UINT id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  // Restarting before the handler runs lets the handler kill or reset the timer without this
  // restart undoing that.
  SetTimer(id, found->second.period);
  handler_.OnTimer(id);
}

void MessageTarget::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  QCoreApplication::postEvent(this, new PostedMessage(message, wParam, lParam));
}

LRESULT MessageTarget::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return handler_.OnMessage(message, wParam, lParam);
}

void MessageTarget::timerEvent(QTimerEvent* event) {
  for (const auto& [id, timer] : timers_) {
    if (timer.qtId == event->timerId()) {
      handler_.OnTimer(id);
      return;
    }
  }
}

void MessageTarget::customEvent(QEvent* event) {
  if (event->type() != kPostedMessageEvent) return;
  auto* posted = static_cast<PostedMessage*>(event);
  handler_.OnMessage(posted->message, posted->wParam, posted->lParam);
}

UINT RegisterWindowMessageA(const char* name) {
  static std::map<std::string, UINT> registered;
  if (name == nullptr) return 0;
  // emplace keeps an existing entry, so a repeated name gets its first number; the third new name
  // gets 0xC002.
  auto [entry, added] = registered.emplace(name, 0xC000 + static_cast<UINT>(registered.size()));
  return entry->second;
}

}  // namespace framework
