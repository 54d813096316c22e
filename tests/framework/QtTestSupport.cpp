#include "tests/framework/QtTestSupport.h"

#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "framework/Application.h"

namespace {

constexpr int kModalWaitMs = 2000;
constexpr int kModalStepMs = 5;

// Polls for the active modal window and runs the action on it once.
void PollForModal(std::shared_ptr<std::function<void(QWidget*)>> action, std::shared_ptr<QElapsedTimer> clock) {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal->isVisible()) {
    (*action)(modal);
    return;
  }
  if (clock->elapsed() > kModalWaitMs) return;
  QTimer::singleShot(kModalStepMs, [action, clock] { PollForModal(action, clock); });
}

}  // namespace

void EnsureTestApplication() {
  static std::unique_ptr<QApplication> qt;
  static std::unique_ptr<Application> application;
  if (qt) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "framework_tests";
  static char* argv[] = {name, nullptr};
  qt = std::make_unique<QApplication>(argc, argv);
  application = std::make_unique<Application>();
}

void WhenModalOpens(std::function<void(QWidget*)> action) {
  auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(action));
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QTimer::singleShot(0, [shared, clock] { PollForModal(shared, clock); });
}

void RunLoopFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}
