#pragma once

#include <QObject>
#include <cstdint>
#include <map>

#include "platform/Win32Types.h"

namespace framework {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// The first message number free for a program's own messages, and the
// numbers the class library's windows send each other.
constexpr UINT WM_USER = 0x0400;

// What a window does with its numbered timers and its messages.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // Timer `id` is due.
  virtual void OnTimer(UINT id) {}
  // A posted or sent message; the result goes back to a sender.
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) { return 0; }
};

// The timers and message queue of one window, on the program's one thread.
//
// Timers are numbered by the window; setting a number again restarts it with
// the new period. Posted messages are delivered in order from the loop, also
// from a nested modal loop, as are timer ticks. The handler is the window
// that owns this object and outlives it.
class MessageTarget : public QObject {
 public:
  explicit MessageTarget(MessageHandler& handler);
  ~MessageTarget() override;

  // Starts (or restarts) timer `id` with a period of periodMs (at least 1).
  void SetTimer(UINT id, UINT periodMs);
  // Stops timer `id`; false when it was not running.
  bool KillTimer(UINT id);
  bool HasTimer(UINT id) const;
  // The period of timer `id`, 0 when it is not running.
  UINT GetTimerPeriod(UINT id) const;

  // Delivers timer `id` now, when it runs, and starts its next period from
  // now, so that an early tick is not followed by a regular one at once.
  void DeliverTimerNow(UINT id);

  // Queues a message for the handler; it arrives after the messages queued
  // before it.
  void PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Hands a message to the handler at once.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  struct Timer {
    int qtId;
    UINT period;
  };

  MessageHandler& handler_;
  std::map<UINT, Timer> timers_;
};

// A message number unique in the process for `name` (0xC000 and above); the
// same name always gives the same number.
UINT RegisterWindowMessageA(const char* name);

}  // namespace framework
