/*
 * Implements the process-wide application object: construction registers it globally and routes
 * platform message boxes to Application::MessageBox, and destruction undoes both. Each box raises
 * the busy counter and keeps the main window on top while it runs.
 */
#include "framework/Application.h"

#include <QApplication>

#include "framework/HelpWindow.h"
#include "framework/MessageBoxWindow.h"
#include "platform/MessageBox.h"

using platform::SetMessageBoxHook;

namespace framework {

namespace {

Application* g_application = nullptr;

}  // namespace

Application::Application() : name_("Velgrade") {
  g_application = this;
  SetMessageBoxHook(OnPlatformMessageBox, this);
}

Application::~Application() {
  SetMessageBoxHook(nullptr, nullptr);
  g_application = nullptr;
}

// Dereferences without a check; use Exists first where the object may already be gone.
Application& Application::Get() { return *g_application; }

bool Application::Exists() { return g_application != nullptr; }

// The counter is read once when the scope starts, so a counter registered later is left untouched
// by this scope.
Application::BusyScope::BusyScope() : counter_(Application::Get().busyCounter_) {
  if (counter_ != nullptr) ++*counter_;
}

Application::BusyScope::~BusyScope() {
  if (counter_ != nullptr) --*counter_;
}

int Application::MessageBox(const char* text, UINT type, DWORD helpContext, const char* caption) {
  BusyScope busy;
  SetMainWindowOnTop(true);
  MessageBoxWindow box(mainWindow_, text, caption != nullptr ? caption : name_.Text(), type, helpContext);
  const int result = box.Run();
  // Restored after the box closes, whatever button was chosen.
  SetMainWindowOnTop(false);
  return result;
}

void Application::ShowHelp(DWORD context) {
  if (!helpWindow_) helpWindow_ = std::make_unique<HelpWindow>();
  helpWindow_->ShowTopic(context);
}

// The owner argument is ignored: platform boxes always attach to mainWindow_ and get no help
// context.
int Application::OnPlatformMessageBox(void* context, void*, const char* text, const char* caption, UINT type) {
  return static_cast<Application*>(context)->MessageBox(text, type, 0, caption);
}

void Application::SetMainWindowOnTop(bool onTop) {
  if (mainWindow_ == nullptr || !mainWindow_->isVisible()) return;
  // In Qt, changing window flags hides the widget, so flags are set only when they differ, and
  // show() makes it visible again.
  if (mainWindow_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
  mainWindow_->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  mainWindow_->show();
}

}  // namespace framework
