#pragma once

#include "app/ConsoleFrontEnd.h"
#include "common/GString.h"

namespace app {

// The desktop front end of velgrade: the main window, its view driving the
// engine, the notification-area icon, on Qt Widgets.
class DesktopFrontEnd {
 public:
  // True when the environment names a display (DISPLAY or WAYLAND_DISPLAY)
  // and Qt can open it. Qt ends a process that cannot open its display, so
  // the attempt is made in a child process, given at most a few seconds.
  static bool CanOpenDisplay();

  // The program's own message for a missing or damaged resource library.
  static GString ResourceFailureText();

  // Runs the desktop program until its main window closes; returns the exit
  // status. Makes the QApplication and the Application, then Start.
  // commandLine: the program's arguments as one text (CommandLine::Join).
  static int Run(int argc, char** argv, const ConsoleFrontEnd::Options& options, const GString& commandLine);

  // The same with the QApplication and the Application already made: the
  // start-up routine of CVelgradeApp, then the loop. A missing or damaged
  // resource library shows ResourceFailureText and returns 1.
  static int Start(const ConsoleFrontEnd::Options& options, const GString& commandLine);

  // Takes the switches only the desktop knows (those holding "-v" or "-V")
  // out of argv, so that the option reader of the console does not refuse
  // them.
  static void TakeDesktopSwitches(int& argc, char** argv);
};

}  // namespace app
