#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Win32Types.h"

namespace platform {

// Starting and watching child processes in the Win32 manner.
//
// A process handle is a pidfd numbered 3 or above (never 0 or -1, which
// callers use as "none" and "failed"); it is closed on exec, so no child
// started later inherits it. There is no thread handle: hThread is always 0.

using HANDLE = intptr_t;

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;

struct STARTUPINFOA {
  DWORD cb = sizeof(STARTUPINFOA);
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = 0;
  HANDLE hThread = 0;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// Starts the program of commandLine, split into arguments by the Windows
// rules (SplitCommandLine); applicationName must be null. The program is
// searched along PATH unless its name holds a '/'. The child keeps standard
// input, output and error and no other descriptor of this process, whatever
// inheritHandles says (no handle of ours is meant for a child). FALSE when
// the command line is empty or the program cannot be executed; the child is
// then already gone.
BOOL CreateProcessA(const char* applicationName, char* commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char* currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// STILL_ACTIVE while the process runs; afterwards its exit status, or 128
// plus the signal that ended it. The process stays waitable until its handle
// is closed, so the answer can be read any number of times. Where the system
// reaps children itself (SIGCHLD ignored) an ended process reports 0.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// Closes a process handle; a process that has ended is reaped first, one
// that still runs goes on running. FALSE for a handle that is not open.
BOOL CloseHandle(HANDLE handle);

// The process id of an open process handle; 0 for any other value.
DWORD GetProcessId(HANDLE process);

// Splits a command line into arguments as Windows programs do: blanks and
// tabs separate arguments outside double quotes. The program name (the first
// argument) ends at the next double quote when it begins with one, else at
// the first blank, and has no escapes. In the other arguments 2n backslashes
// before a double quote give n backslashes and the quote opens or closes a
// quoted part; 2n+1 give n backslashes and a literal quote; "" inside a
// quoted part is a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(const char* commandLine);

}  // namespace platform
