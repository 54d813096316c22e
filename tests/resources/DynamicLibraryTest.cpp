/*
 * Checks the platform layer that offers Windows-style loader calls on top of the dynamic linker.
 * It covers mapping names to shared library files, loading from the program's own folder, looking
 * up symbols by decorated names, finding handles without loading, and null or missing inputs. Two
 * helpers ask the dynamic linker and /proc where a module and the test binary really live. The
 * tests compare against those paths rather than trusting the library's own answers.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "resources/ResourceDirectory.h"

using platform::FreeLibrary;
using platform::GetLibraryPath;
using platform::GetModuleHandleA;
using platform::GetProcAddress;
using platform::LoadLibraryA;
using platform::SharedLibraryFileName;

namespace {

// The folder of the file a module was loaded from.
std::string LoadedFolder(HMODULE module) {
  struct link_map* map = nullptr;
  // dlinfo fills map with the link map entry for the handle; a failed call or a null entry gives
  // an empty string.
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return std::string();
  std::string path = map->l_name;
  // Keeps everything before the last slash, so /opt/app/libvelgres.so gives /opt/app; with no
  // slash rfind gives npos and substr returns the whole name.
  return path.substr(0, path.rfind('/'));
}

std::string ProgramFolder() {
  char path[4096];
  // readlink adds no terminator, so the returned length, not a NUL, bounds the text; one byte of
  // the buffer is held back.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  std::string text(path, static_cast<size_t>(length));
  return text.substr(0, text.rfind('/'));
}

TEST(DynamicLibraryTest, MapsWindowsNamesToSharedLibraryFiles) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"velgres.dll", "libvelgres.so"},         {"VELGRES.DLL", "libVELGRES.so"},
      {"cvsesn32", "libcvsesn32.so"},           {"libm.so.6", "libm.so.6"},
      {"libvelgres.so", "libvelgres.so"},       {"/opt/app/cvapi32.dll", "/opt/app/libcvapi32.so"},
      {"/opt/app/libx.so", "/opt/app/libx.so"},
  };
  for (const auto& c : cases) {
    // The cases spell out the rule: a trailing .dll in any case is dropped, and lib is put before
    // the file name with .so after it. A bare name like cvsesn32 gets the same treatment. Names
    // already holding .so pass unchanged, and a folder part is kept.
    EXPECT_STREQ(SharedLibraryFileName(c.name).Text(), c.file) << c.name;
  }
}

TEST(DynamicLibraryTest, FindsTheResourceLibraryBesideTheProgram) {
  HMODULE module = LoadLibraryA("velgres.dll");
  ASSERT_NE(module, nullptr);
  // The bare .dll name must be loaded from the test binary's own folder.
  EXPECT_EQ(LoadedFolder(module), ProgramFolder());
  // Asking again by the same name returns the handle that is already loaded.
  EXPECT_EQ(GetModuleHandleA("velgres.dll"), module);
  EXPECT_STREQ(GetLibraryPath(module).Text(), (ProgramFolder() + "/libvelgres.so").c_str());
  EXPECT_NE(GetProcAddress(module, kResourceDirectoryExport), nullptr);
  EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(DynamicLibraryTest, LooksUpDecoratedNamesWithoutTheirDecoration) {
  HMODULE module = LoadLibraryA(FAKE_RESOURCES_PATH);
  ASSERT_NE(module, nullptr);
  using Login = int (*)(int, int, int, int);
  auto plain = reinterpret_cast<Login>(GetProcAddress(module, "FakeLogin"));
  auto decorated = reinterpret_cast<Login>(GetProcAddress(module, "_FakeLogin@16"));
  ASSERT_NE(decorated, nullptr);
  EXPECT_EQ(decorated, plain);
  EXPECT_EQ(decorated(1, 2, 3, 4), 10);
  // A suffix after @ that is not all digits, an unknown name and a null name all give null.
  EXPECT_EQ(GetProcAddress(module, "_FakeLogin@1x"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "_Missing@4"), nullptr);
  EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
  EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(DynamicLibraryTest, FindsLoadedLibrariesWithoutLoadingThem) {
  // The lookup must report null before loading, so GetModuleHandleA must not load the library.
  // After FreeLibrary it must report null again.
  EXPECT_EQ(GetModuleHandleA(FAKE_RESOURCES_PATH), nullptr);
  HMODULE module = LoadLibraryA(FAKE_RESOURCES_PATH);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetModuleHandleA(FAKE_RESOURCES_PATH), module);
  EXPECT_STREQ(GetLibraryPath(module).Text(), FAKE_RESOURCES_PATH);
  EXPECT_EQ(FreeLibrary(module), TRUE);
  EXPECT_EQ(GetModuleHandleA(FAKE_RESOURCES_PATH), nullptr);
  // A null name must still give a handle, while a null module has an empty path.
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  EXPECT_TRUE(GetLibraryPath(nullptr).IsEmpty());
}

TEST(DynamicLibraryTest, ReportsMissingLibrariesAndNullHandles) {
  // An unknown name, an empty name and a null name all fail with null; a null handle makes symbol
  // lookup return null and FreeLibrary return FALSE.
  EXPECT_EQ(LoadLibraryA("no-such-library-here.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "FakeLogin"), nullptr);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

}  // namespace
