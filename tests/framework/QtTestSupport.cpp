/*
 * Keeps one QApplication and one Application for the whole test program, made by the first
 * EnsureTestApplication call and destroyed by a global gtest environment after the last test.
 * WhenModalOpens arms PollForModal on the event loop, and PollForModal re-arms itself every 5 ms
 * until a visible modal widget appears or the limit passes. A test therefore calls it before the
 * code that opens the modal. RunLoopFor and RunLoopUntil pump events while a test waits.
 */
#include "tests/framework/QtTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "framework/Application.h"

using framework::Application;

namespace {

constexpr int kModalWaitMs = 2000;
constexpr int kModalStepMs = 5;

// Polls for the active modal window and runs the action on it once.
void PollForModal(std::shared_ptr<std::function<void(QWidget*)>> action, std::shared_ptr<QElapsedTimer> clock,
                  int limitMs) {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal->isVisible()) {
    (*action)(modal);
    return;
  }
  if (clock->elapsed() > limitMs) return;
  QTimer::singleShot(kModalStepMs, [action, clock, limitMs] { PollForModal(action, clock, limitMs); });
}

std::unique_ptr<QApplication> g_qt;
std::unique_ptr<Application> g_application;

// Windows must go while Qt is whole: after the last test, not among the
// exit handlers, where Qt's own statics are already gone.
class QtEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    g_application.reset();
    g_qt.reset();
  }
};

// Registered during static initialisation, so gtest owns the environment and calls its TearDown
// once all tests have ended.
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void EnsureTestApplication() {
  if (g_qt) return;
  // The overwrite flag 0 leaves a platform already set in the environment in place.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Static because QApplication keeps referring to argc and argv after construction.
  static int argc = 1;
  static char name[] = "framework_tests";
  static char* argv[] = {name, nullptr};
  g_qt = std::make_unique<QApplication>(argc, argv);
  g_application = std::make_unique<Application>();
}

void WhenModalOpens(std::function<void(QWidget*)> action, int limitMs) {
  auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(action));
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QTimer::singleShot(0, [shared, clock, limitMs] { PollForModal(shared, clock, limitMs); });
}

void RunLoopFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool RunLoopUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < kModalWaitMs) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return done();
}
