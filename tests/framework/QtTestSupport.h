#pragma once

#include <QApplication>
#include <QWidget>
#include <functional>

// The QApplication and Application of the desktop tests, made once for the
// test program on Qt's offscreen platform (unless QT_QPA_PLATFORM names
// another), with the resource library beside the program.
void EnsureTestApplication();

// Runs `action` on the modal window that opens next (a message box or
// dialog), from the loop that window runs; gives up after limitMs.
void WhenModalOpens(std::function<void(QWidget*)> action, int limitMs = 2000);

// Processes events for `ms` milliseconds.
void RunLoopFor(int ms);

// Processes events until `done` answers true or two seconds have passed;
// returns the last answer.
bool RunLoopUntil(const std::function<bool()>& done);
