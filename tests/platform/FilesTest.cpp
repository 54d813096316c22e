/*
 * Tests the file helpers, each in its own TempFolder. It covers _access modes, module file names
 * with short buffers, ReadWholeFile against a size limit, and WriteFileAtomically. The atomic
 * write tests cover creating, replacing, writing through a link and create-only mode. A fault hook
 * fails each step in turn to check the old file stays whole.
 */
#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/DynamicLibrary.h"
#include "tests/support/TempFolder.h"

using platform::_access;
using platform::AtomicWriteOptions;
using platform::AtomicWriteStep;
using platform::GetModuleFileNameA;
using platform::GetModuleHandleA;
using platform::GetProgramFolder;
using platform::ReadWholeFile;
using platform::SetAtomicWriteFaultHook;
using platform::WriteFileAtomically;

namespace {

TEST(AccessTest, ModesOfAnExistingFileAndAMissingOne) {
  TempFolder folder;
  folder.Write("a.ini", "x");
  std::string file = folder.File("a.ini");
  for (int mode : {0, 2, 4, 6}) EXPECT_EQ(0, _access(file.c_str(), mode)) << mode;
  for (int mode : {0, 2, 4, 6}) EXPECT_EQ(-1, _access(folder.File("none").c_str(), mode)) << mode;
  // Mode 1 fails for this file while 0, 2, 4 and 6 succeed, and a null path fails for any mode.
  EXPECT_EQ(-1, _access(file.c_str(), 1));
  EXPECT_EQ(-1, _access(nullptr, 0));
}

TEST(ModuleFileNameTest, NamesTheRunningProgram) {
  char buffer[PATH_MAX];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(buffer));
  EXPECT_NE(nullptr, std::strstr(buffer, "platform_tests"));
  // The program folder is the module path up to, not including, its last slash.
  EXPECT_EQ(std::string(buffer).substr(0, std::string(buffer).rfind('/')), GetProgramFolder().Text());

  char small[5];
  // A 5-byte buffer gets the first 4 characters plus a terminator, and the call returns the buffer
  // size, 5, to show the name was cut.
  EXPECT_EQ(5u, GetModuleFileNameA(nullptr, small, sizeof(small)));
  EXPECT_EQ(std::string(buffer, 4), small);
  EXPECT_EQ(0u, GetModuleFileNameA(nullptr, small, 0));

  char again[PATH_MAX];
  EXPECT_EQ(n, GetModuleFileNameA(GetModuleHandleA(nullptr), again, sizeof(again)));
  EXPECT_STREQ(buffer, again);
  // A shared library loaded in the process resolves to its own path, not the program's.
  HMODULE library = GetModuleHandleA("libc.so.6");
  ASSERT_NE(nullptr, library);
  ASSERT_GT(GetModuleFileNameA(library, again, sizeof(again)), 0u);
  EXPECT_NE(nullptr, std::strstr(again, "/libc.so.6"));
}

TEST(ReadWholeFileTest, ReadsUpToTheLimit) {
  TempFolder folder;
  folder.Write("f", std::string("ab\0cd", 5));
  BinData out;
  ASSERT_TRUE(ReadWholeFile(folder.File("f").c_str(), out, 5));
  EXPECT_EQ(BinData("ab\0cd", 5), out);
  // A limit of 4 under the 5-byte file fails and leaves out empty; a missing file and a folder
  // also fail.
  EXPECT_FALSE(ReadWholeFile(folder.File("f").c_str(), out, 4));
  EXPECT_EQ(0u, out.GetLength());
  EXPECT_FALSE(ReadWholeFile(folder.File("missing").c_str(), out, 100));
  EXPECT_FALSE(ReadWholeFile(folder.Path().c_str(), out, 100));
  folder.Write("empty", "");
  // An empty file with a limit of 0 succeeds and gives empty data.
  EXPECT_TRUE(ReadWholeFile(folder.File("empty").c_str(), out, 0));
  EXPECT_EQ(0u, out.GetLength());
}

TEST(WriteFileAtomicallyTest, CreatesAndReplacesKeepingTheMode) {
  TempFolder folder;
  std::string file = folder.File("user.ini");
  ASSERT_TRUE(WriteFileAtomically(file.c_str(), "first", 5));
  EXPECT_EQ("first", folder.Read("user.ini"));
  ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
  ASSERT_TRUE(WriteFileAtomically(file.c_str(), "second!", 7));
  EXPECT_EQ("second!", folder.Read("user.ini"));
  struct stat info;
  ASSERT_EQ(0, ::stat(file.c_str(), &info));
  // The 0640 mode set on the old file survives the replacement.
  EXPECT_EQ(0640u, info.st_mode & 0777);
  // Null data with length 0 yields an empty file.
  ASSERT_TRUE(WriteFileAtomically(file.c_str(), nullptr, 0));
  EXPECT_EQ("", folder.Read("user.ini"));
  // Only the target is listed, so no temporary file remains.
  EXPECT_EQ("user.ini", folder.List());
}

TEST(WriteFileAtomicallyTest, ReplacesTheTargetOfALink) {
  TempFolder folder;
  folder.Write("real.ini", "old");
  ASSERT_EQ(0, ::symlink("real.ini", folder.File("link.ini").c_str()));
  ASSERT_TRUE(WriteFileAtomically(folder.File("link.ini").c_str(), "new", 3));
  EXPECT_EQ("new", folder.Read("real.ini"));
  struct stat info;
  // lstat shows the link is still a link, so the new content went to its target rather than
  // replacing the link.
  ASSERT_EQ(0, ::lstat(folder.File("link.ini").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(WriteFileAtomicallyTest, CreateOnlyLeavesAnExistingFileAndPrivateModeApplies) {
  TempFolder folder;
  AtomicWriteOptions options;
  options.replace = false;
  options.newFileMode = 0600;
  std::string file = folder.File("key.pem");
  ASSERT_TRUE(WriteFileAtomically(file.c_str(), "secret", 6, options));
  struct stat info;
  ASSERT_EQ(0, ::stat(file.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_FALSE(WriteFileAtomically(file.c_str(), "other", 5, options));
  EXPECT_EQ("secret", folder.Read("key.pem"));
  EXPECT_EQ("key.pem", folder.List()) << "no temporary file is left behind";
}

// The hook is a plain function with no context, so the chosen step reaches it through this global.
AtomicWriteStep failingStep;
bool FailAtChosenStep(AtomicWriteStep step) { return step == failingStep; }

TEST(WriteFileAtomicallyTest, AFailureAtAnyStepLeavesTheOldFileWhole) {
  TempFolder folder;
  folder.Write("user.ini", "old content");
  // Each of the four steps fails in turn; the hook is cleared after each write so the reads and
  // later writes run normally.
  for (AtomicWriteStep step :
       {AtomicWriteStep::kCreate, AtomicWriteStep::kWrite, AtomicWriteStep::kSync, AtomicWriteStep::kPublish}) {
    failingStep = step;
    SetAtomicWriteFaultHook(FailAtChosenStep);
    EXPECT_FALSE(WriteFileAtomically(folder.File("user.ini").c_str(), "new", 3));
    SetAtomicWriteFaultHook(nullptr);
    EXPECT_EQ("old content", folder.Read("user.ini"));
    EXPECT_EQ("user.ini", folder.List());
  }
}

TEST(WriteFileAtomicallyTest, RefusesWhatItCannotReplace) {
  TempFolder folder;
  // A missing parent folder, a folder path and an empty path are all refused.
  EXPECT_FALSE(WriteFileAtomically(folder.File("missing/x.ini").c_str(), "a", 1));
  EXPECT_FALSE(WriteFileAtomically(folder.Path().c_str(), "a", 1));
  EXPECT_FALSE(WriteFileAtomically("", "a", 1));
}

}  // namespace
