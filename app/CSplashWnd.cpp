/*
 * Shows the start-up bitmap centred and takes it down after its timer or the first key or mouse
 * press anywhere. Show installs an application-wide event filter and starts the single-shot timer;
 * either path calls HideSplash, which removes the filter, stops the timer and schedules Finish
 * after the linger delay. Finish closes the window and repaints the main window.
 */
#include "app/CSplashWnd.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>

#include "framework/Application.h"
#include "framework/ImagePainter.h"

using framework::Application;
using framework::ImagePainter;

namespace app {

CSplashWnd::CSplashWnd()
    : QLabel(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setPixmap(QPixmap::fromImage(ImagePainter::LoadBitmap(kBitmap)));
  // Sizes the label to the bitmap before Show centres it.
  adjustSize();
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { HideSplash(); });
}

// The filter may still be installed when the window is destroyed before hiding.
CSplashWnd::~CSplashWnd() { qApp->removeEventFilter(this); }

void CSplashWnd::Show() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  show();
  qApp->installEventFilter(this);
  timer_.start(kShowMs);
}

void CSplashWnd::HideSplash() {
  // The guard makes repeated presses or a late timer tick start only one linger.
  if (hiding_ || !isVisible()) return;
  hiding_ = true;
  qApp->removeEventFilter(this);
  timer_.stop();
  QTimer::singleShot(kLingerMs, this, [this] { Finish(); });
}

void CSplashWnd::Finish() {
  close();
  hiding_ = false;
  if (QWidget* main = Application::Get().GetMainWindow()) main->update();
}

bool CSplashWnd::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
      HideSplash();
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      HideSplash();
      // A press on a widget is swallowed; on other objects it still passes on.
      return watched->isWidgetType();
    default:
      return QLabel::eventFilter(watched, event);
  }
}

}  // namespace app
