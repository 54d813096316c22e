#pragma once

#include <QWidget>

#include "platform/Win32Types.h"

class QTextBrowser;

namespace framework {

// The program's help window: shows the help pages of the resource library.
// A context without a page shows the contents (context 0); links between
// pages name their contexts.
class HelpWindow : public QWidget {
 public:
  HelpWindow();

  // Shows the page for `context` and brings the window to the front.
  void ShowTopic(DWORD context);
  DWORD GetShownContext() const { return shown_; }

 private:
  QTextBrowser* browser_;
  DWORD shown_ = 0;
};

}  // namespace framework
