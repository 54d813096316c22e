/*
 * Tests how GetWindowsDirectory picks its folder from environment variables: VELGRADE_WINDIR if it
 * is non-empty, then an absolute XDG_CONFIG_HOME, then HOME. ScopedVariable sets each variable per
 * case and restores it afterwards. The test also checks that the chosen folder exists after the
 * call.
 */
#include "platform/WindowsFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

using platform::GetWindowsDirectory;

namespace {

// Sets or removes an environment variable for the life of the object.
class ScopedVariable {
 public:
  // The name pointer is kept, not copied, so it must outlive the object. The old value is copied
  // so it can be put back.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(WindowsFolderTest, ChoosesTheFirstSetPlaceAndCreatesIt) {
  TempFolder folder;
  ScopedVariable home("HOME", folder.Path().c_str());
  struct Case {
    const char* windir;
    const char* config;
    std::string expected;
  };
  const std::string xdg = folder.Path() + "/xdg/";
  const std::string windir = folder.Path() + "/win/dir/";
  // A relative XDG_CONFIG_HOME and an empty VELGRADE_WINDIR are both passed over. A set
  // VELGRADE_WINDIR wins over XDG_CONFIG_HOME and is used without a velgrade suffix or trailing
  // slash.
  const Case cases[] = {
      {nullptr, nullptr, folder.Path() + "/.config/velgrade"},
      {nullptr, "relative", folder.Path() + "/.config/velgrade"},
      {nullptr, xdg.c_str(), folder.Path() + "/xdg/velgrade"},
      {windir.c_str(), "/ignored", folder.Path() + "/win/dir"},
      {"", nullptr, folder.Path() + "/.config/velgrade"},
  };
  for (const Case& c : cases) {
    // These are destroyed at the end of each round, so every case starts from the HOME-only
    // setting.
    ScopedVariable windirVariable("VELGRADE_WINDIR", c.windir);
    ScopedVariable config("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(c.expected, GetWindowsDirectory().Text());
    EXPECT_TRUE(IsFolder(c.expected)) << c.expected;
  }
}

}  // namespace
