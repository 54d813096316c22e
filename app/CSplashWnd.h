#pragma once

#include <QLabel>
#include <QTimer>

namespace app {

// The splash window of the start: a borderless window showing bitmap 203,
// centred on the screen. It goes at the first tick of its one-second timer,
// at the first key or mouse button pressed in any window of the program
// (that click is swallowed), or when HideSplash is called; going means
// staying one more second, then closing.
class CSplashWnd : public QLabel {
 public:
  static constexpr unsigned kBitmap = 203;
  static constexpr int kShowMs = 1000;
  static constexpr int kLingerMs = 1000;

  CSplashWnd();
  ~CSplashWnd() override;

  // Shows the window and starts its timer.
  void Show();
  // Starts going (nothing when already going).
  void HideSplash();
  // True from HideSplash until the window has closed.
  bool IsHiding() const { return hiding_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Finish();

  QTimer timer_;
  bool hiding_ = false;
};

}  // namespace app
