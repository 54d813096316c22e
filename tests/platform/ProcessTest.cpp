/*
 * Tests the process layer, which splits command lines the way Windows does and runs programs
 * behind CreateProcessA-style handles. Start turns a command string into a writable buffer and
 * launches it. WaitForExit polls GetExitCodeProcess until the code stops being STILL_ACTIVE. The
 * tests cover exit codes read more than once, signal deaths, children that the system reaps
 * itself, descriptor inheritance, launch failures, and refused handles.
 */
#include "platform/Process.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

using platform::CloseHandle;
using platform::CREATE_DEFAULT_ERROR_MODE;
using platform::CreateProcessA;
using platform::GetExitCodeProcess;
using platform::HANDLE;
using platform::PROCESS_INFORMATION;
using platform::SplitCommandLine;
using platform::STARTUPINFOA;
using platform::STILL_ACTIVE;

namespace {

// One command line and the argument list that SplitCommandLine must return for it.
struct SplitCase {
  const char* line;
  std::vector<std::string> arguments;
};

TEST(SplitCommandLineTest, WindowsQuotingRules) {
  // Backslashes count only before a quote. In a\\"b c" the two backslashes become one and the
  // quote opens a quoted part, giving a\b c. In a\\\"b, three backslashes give one backslash and a
  // literal quote. Inside quotes, "" gives a literal quote. A quote left open runs to the end of
  // the line.
  const SplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"  prog  a\tb  ", {"prog", "a", "b"}},
      {"\"/opt/my browser/run\" -h \"http://x/a b\"", {"/opt/my browser/run", "-h", "http://x/a b"}},
      // The program name takes no escapes.
      {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"\"", {"p", ""}},
      {"p -P\"Jane Doe\"", {"p", "-PJane Doe"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"\"unterminated name", {"unterminated name"}},
  };
  // Each line is streamed on failure so the failing case can be seen. A null line must give an
  // empty list, like a blank one.
  for (const SplitCase& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
  EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

// The command is copied because CreateProcessA takes a writable char pointer, and a string literal
// cannot be passed there.
BOOL Start(const std::string& command, PROCESS_INFORMATION& info) {
  std::string line = command;
  STARTUPINFOA startup;
  return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                        nullptr, &startup, &info);
}

// Polls up to 500 times with a 10 ms pause, so about 5 seconds at most. It returns STILL_ACTIVE if
// the process is still running then, and 0xFFFFFFFF if the handle is refused.
DWORD WaitForExit(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  for (int i = 0; i < 500 && code == STILL_ACTIVE; ++i) {
    if (!GetExitCodeProcess(process, &code)) return 0xFFFFFFFF;
    if (code == STILL_ACTIVE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return code;
}

TEST(CreateProcessTest, RunsTheProgramAndReportsItsExitCodeAgainAndAgain) {
  DWORD code = 0;
  PROCESS_INFORMATION sleeper;
  ASSERT_TRUE(Start("sleep 5", sleeper));
  // Process handles start at 3 and no thread handle is handed out, so hThread stays 0.
  EXPECT_GE(sleeper.hProcess, 3);
  EXPECT_EQ(sleeper.hThread, 0);
  ASSERT_TRUE(GetExitCodeProcess(sleeper.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(CloseHandle(sleeper.hProcess)) << "a running process is left running";
  // Closing the handle does not stop the child, so the test kills it by pid to keep sleep from
  // lingering.
  EXPECT_EQ(kill(static_cast<pid_t>(sleeper.dwProcessId), SIGKILL), 0);

  PROCESS_INFORMATION exiting;
  ASSERT_TRUE(Start("/bin/sh -c \"exit 7\"", exiting));
  EXPECT_EQ(WaitForExit(exiting.hProcess), 7u);
  // Reading the code a second time must give 7 again: the end stays readable until the handle is
  // closed.
  EXPECT_EQ(WaitForExit(exiting.hProcess), 7u);
  EXPECT_TRUE(CloseHandle(exiting.hProcess));
  // After the first close the handle is gone, so a second close and a later code query both fail.
  EXPECT_FALSE(CloseHandle(exiting.hProcess)) << "closed twice";
  EXPECT_FALSE(GetExitCodeProcess(exiting.hProcess, &code));
}

TEST(CreateProcessTest, ASignalEndingTheProcessGivesItsNumberAbove128) {
  PROCESS_INFORMATION info;
  ASSERT_TRUE(Start("/bin/sh -c \"kill -9 $$\"", info));
  // The shell kills itself with signal 9, so the reported code is 128 + 9 = 137.
  EXPECT_EQ(WaitForExit(info.hProcess), 128u + 9u);
  EXPECT_TRUE(CloseHandle(info.hProcess));
}

TEST(CreateProcessTest, TheEndIsSeenWhenTheSystemReapsChildren) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // With SIGCHLD ignored, the system reaps ended children itself. The previous action is kept so
  // it can be restored at the end.
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  // A child that ends at once is reaped by the system at once: each start
  // must still give a handle whose end is seen.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    PROCESS_INFORMATION info;
    bool started = Start("/bin/sh -c \"exit 7\"", info);
    // The code is only checked for being neither STILL_ACTIVE nor the refused-handle value, not
    // for being 7.
    DWORD code = started ? WaitForExit(info.hProcess) : STILL_ACTIVE;
    EXPECT_TRUE(started);
    if (!started) break;
    EXPECT_NE(code, STILL_ACTIVE);
    EXPECT_NE(code, 0xFFFFFFFFu);
    EXPECT_TRUE(CloseHandle(info.hProcess));
  }
  sigaction(SIGCHLD, &previous, nullptr);
}

TEST(CreateProcessTest, TheChildInheritsNoDescriptorButTheStandardOnes) {
  // A descriptor without close-on-exec, well above what the child opens.
  int shared = fcntl(STDERR_FILENO, F_DUPFD, 100);
  ASSERT_GE(shared, 100);
  char folder[] = "/tmp/velgrade-process-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string listing = std::string(folder) + "/fds";
  PROCESS_INFORMATION info;
  ASSERT_TRUE(Start("/bin/sh -c \"ls /proc/self/fd > " + listing + "\"", info));
  EXPECT_EQ(WaitForExit(info.hProcess), 0u);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  std::ifstream in(listing);
  std::string fd;
  std::vector<std::string> seen;
  while (in >> fd) seen.push_back(fd);
  // 0, 1 and 2, and the folder ls reads.
  EXPECT_GE(seen.size(), 3u);
  // Every listed number must be 3 or below. The descriptor of 100 or more must not show up in the
  // child.
  for (const std::string& number : seen) EXPECT_LE(std::stoi(number), 3) << number;
  close(shared);
  unlink(listing.c_str());
  rmdir(folder);
}

TEST(CreateProcessTest, AProgramThatCannotBeExecutedIsAFailure) {
  // A missing program, an empty or blank line, an empty quoted name, and a folder are each
  // refused.
  const char* lines[] = {"/nonexistent/browser -nohome", "", "   ", "\"\" x", "/tmp"};
  for (const char* line : lines) {
    PROCESS_INFORMATION info;
    EXPECT_FALSE(Start(line, info)) << line;
    // Even on failure, info must hold a zero process handle.
    EXPECT_EQ(info.hProcess, 0) << line;
  }
  PROCESS_INFORMATION info;
  char line[] = "sleep 1";
  // This call passes an application name and a null startup pointer, unlike Start, and must fail.
  EXPECT_FALSE(CreateProcessA("sleep", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
}

TEST(CreateProcessTest, HandlesNotGivenOutAreRefused) {
  DWORD code = 0;
  // The values 0, -1, 1 and 2 were never returned by CreateProcessA, so both calls refuse them.
  EXPECT_FALSE(GetExitCodeProcess(0, &code));
  EXPECT_FALSE(GetExitCodeProcess(-1, &code));
  EXPECT_FALSE(GetExitCodeProcess(1, &code));
  EXPECT_FALSE(CloseHandle(2));
  EXPECT_FALSE(CloseHandle(-1));
}

}  // namespace
