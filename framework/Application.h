#pragma once

#include <QWidget>
#include <memory>

#include "common/GString.h"
#include "platform/Win32Types.h"

namespace framework {

class HelpWindow;

// The application object of the desktop front end: one per process, made
// after the QApplication and destroyed before it.
//
// It shows every message box of the program (the platform's MessageBoxA
// comes here while it exists) by one rule: the box gets a Help button when a
// help context is given, and while it is shown the main window stays on top
// and the main view's busy counter is raised by one. It also owns the help
// window.
class Application {
 public:
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The one application object; it must exist.
  static Application& Get();
  static bool Exists();

  // The caption of message boxes (the application's name).
  void SetName(const GString& name) { name_ = name; }
  const GString& GetName() const { return name_; }

  // The main window, not owned; null when there is none.
  void SetMainWindow(QWidget* window) { mainWindow_ = window; }
  QWidget* GetMainWindow() const { return mainWindow_; }

  // The main view's busy counter, not owned; it must outlive its
  // registration (null removes it).
  void SetBusyCounter(int* counter) { busyCounter_ = counter; }
  int GetBusyCount() const { return busyCounter_ != nullptr ? *busyCounter_ : 0; }

  // Raises the busy counter for its lifetime.
  class BusyScope {
   public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    int* counter_;
  };

  // Shows a message box with the application's name as caption (or
  // `caption`) and returns the id of the button chosen.
  int MessageBox(const char* text, UINT type, DWORD helpContext = 0, const char* caption = nullptr);

  // Opens the help window at the page of `context`.
  void ShowHelp(DWORD context);
  // The help window, null until help was first shown.
  HelpWindow* GetHelpWindow() const { return helpWindow_.get(); }

 private:
  static int OnPlatformMessageBox(void* context, void* owner, const char* text, const char* caption, UINT type);
  void SetMainWindowOnTop(bool onTop);

  GString name_;
  QWidget* mainWindow_ = nullptr;
  int* busyCounter_ = nullptr;
  std::unique_ptr<HelpWindow> helpWindow_;
};

}  // namespace framework
