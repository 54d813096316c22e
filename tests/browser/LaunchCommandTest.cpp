/*
 * Tests how BrowserSettings builds the command line used to start a browser, and how LaunchBrowser
 * starts it. FixedCommandSettings overrides only the command and kind lookups, so the shared
 * BuildLaunchCommand and LaunchBrowser logic is tested without any browser being installed. Each
 * table case runs in its own TestWindowsFolder that holds the two Netscape profile names and, when
 * asked, the zone key whose presence decides whether "-new" is added.
 */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "browser/BrowserSettings.h"
#include "browser/BrowserSupervisor.h"
#include "browser/RegistryValues.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/browser/BrowserTestSupport.h"

using browser::BrowserKind;
using browser::BrowserProcess;
using browser::BrowserSettings;
using browser::BrowserSupervisor;
using browser::WriteRegistryString;
using platform::CloseHandle;
using platform::ERROR_SUCCESS;
using platform::HKEY;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::KEY_ALL_ACCESS;
using platform::RegistryKey;

namespace {

// A settings object whose command and kind are given; absent command: none.
class FixedCommandSettings : public BrowserSettings {
 public:
  // Only the pointer is stored, so the command text must outlive the object. Here it is always a
  // literal or a table entry.
  FixedCommandSettings(const char* command, BrowserKind kind) : command_(command), kind_(kind) {}
  bool GetBrowserCommand(GString& command) override {
    if (command_ == nullptr) return false;
    command = command_;
    return true;
  }
  BrowserKind GetBrowserKind() override { return kind_; }

 private:
  const char* command_;
  BrowserKind kind_;
};

// The table's zoneKey flag creates this key with an empty 1601 value. Whether the key exists is
// what BuildLaunchCommand reacts to.
constexpr const char* kZoneKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3";

void SetString(HKEY hive, const char* keyPath, const char* name, const char* value) {
  RegistryKey key;
  ASSERT_EQ(key.Create(hive, keyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_TRUE(WriteRegistryString(key.Get(), name, value));
}

struct LaunchCase {
  const char* name;
  const char* command;
  const char* url;
  BrowserKind kind;
  bool zoneKey;
  const char* expected;  // null: no command line
};

TEST(LaunchCommandTest, Table) {
  const char* netscape = "\"/opt/Netscape Communicator/netscape\" -h \"%1\"";
  const char* explorer = "\"/opt/Internet Explorer/iexplore\" -nohome";
  // Traced rules: %1 becomes the URL, and a quoted %1 with no URL is removed together with its
  // quotes. Communicator45 appends the profile from the HKEY_CURRENT_USER biff key, Communicator
  // the one from HKEY_LOCAL_MACHINE Users, and Navigator none. With no URL, Explorer commands lose
  // everything from -nohome on, matched in any case, and gain " -new" only when the zone key
  // exists. With a URL, -nohome stays and the URL is appended in quotes, with its quotes and
  // backslashes turned into %22 and %5C so it stays one argument. A null command yields false.
  const LaunchCase cases[] = {
      {"quoted %1 with a url, kind 3 adds its profile", netscape, "http://www.example.com/a b",
       BrowserKind::Communicator45, false,
       "\"/opt/Netscape Communicator/netscape\" -h \"http://www.example.com/a b\" -P\"Jane Doe\""},
      {"quoted %1 without a url: cut with its quote", netscape, "", BrowserKind::Communicator45, false,
       "\"/opt/Netscape Communicator/netscape\" -h  -P\"Jane Doe\""},
      {"kind 0 takes the old layout's profile", netscape, "http://x/", BrowserKind::Communicator, false,
       "\"/opt/Netscape Communicator/netscape\" -h \"http://x/\" -P\"old profile\""},
      {"Navigator has no profile", "netscape %1 %1", "http://x/", BrowserKind::Navigator, true,
       "netscape http://x/ http://x/"},
      {"%1 first without a url leaves nothing", "%1", nullptr, BrowserKind::Navigator, false, ""},
      {"-nohome cut, zone key present: a new window", explorer, "", BrowserKind::InternetExplorer, true,
       "\"/opt/Internet Explorer/iexplore\"  -new"},
      {"-nohome cut, zone key absent", explorer, nullptr, BrowserKind::InternetExplorer5, false,
       "\"/opt/Internet Explorer/iexplore\" "},
      {"-nohome in any case", "iexplore -NoHome -x", "", BrowserKind::InternetExplorer, false, "iexplore "},
      {"no -nohome, zone key present", "iexplore", "", BrowserKind::InternetExplorer, true, "iexplore -new"},
      {"a url is appended in quotes and -nohome kept", explorer, "http://x/", BrowserKind::InternetExplorer, true,
       "\"/opt/Internet Explorer/iexplore\" -nohome \"http://x/\""},
      {"a url cannot close its quotes or add arguments", explorer, "http://x/\" -evil \\\"\\",
       BrowserKind::InternetExplorer, false,
       "\"/opt/Internet Explorer/iexplore\" -nohome \"http://x/%22 -evil %5C%22%5C\""},
      {"no command", nullptr, "http://x/", BrowserKind::InternetExplorer, false, nullptr},
      {"Firefox without a url: no -new", "firefox-esr", "", BrowserKind::Firefox, true, "firefox-esr"},
      {"a desktop entry's quoted %1 without a url", "/usr/bin/chromium \"%1\"", "", BrowserKind::Chromium, true,
       "/usr/bin/chromium "},
  };
  for (const LaunchCase& c : cases) {
    // A fresh folder for each case keeps one case's zone key or profile values from reaching the
    // next.
    TestWindowsFolder folder;
    SetString(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\biff", "CurrentUser", "Jane Doe");
    SetString(HKEY_LOCAL_MACHINE, "Software\\Netscape\\Netscape Navigator\\Users", "CurrentUser", "old profile");
    if (c.zoneKey) SetString(HKEY_CURRENT_USER, kZoneKey, "1601", "");
    FixedCommandSettings settings(c.command, c.kind);
    GString line;
    EXPECT_EQ(settings.BuildLaunchCommand(c.url, line), c.expected != nullptr) << c.name;
    if (c.expected != nullptr) {
      EXPECT_EQ(std::string(line.Text()), c.expected) << c.name;
    }
  }
}

// With no Netscape profile keys at all, Communicator45 still appends -P, with an empty quoted
// name.
TEST(LaunchCommandTest, AMissingProfileGivesAnEmptyName) {
  TestWindowsFolder folder;
  FixedCommandSettings settings("netscape", BrowserKind::Communicator45);
  GString line;
  ASSERT_TRUE(settings.BuildLaunchCommand("http://x/", line));
  EXPECT_EQ(std::string(line.Text()), "netscape \"http://x/\" -P\"\"");
}

TEST(LaunchBrowserTest, StartsTheCommandUnlessToldNotTo) {
  TestWindowsFolder folder;
  FixedCommandSettings starts("/bin/sh -c \"exit 0\"", BrowserKind::InternetExplorer);
  // A nonzero second argument makes LaunchBrowser return 0 without starting anything, even for a
  // command that would run.
  EXPECT_EQ(starts.LaunchBrowser("http://x/", 1), 0) << "noSpawn";
  BrowserProcess process = starts.LaunchBrowser("http://x/", 0);
  ASSERT_GT(process, 0);
  // Polls for up to 500 times 10 ms, five seconds, for the shell to exit, then closes the handle
  // that LaunchBrowser returned.
  for (int i = 0; i < 500 && !BrowserSupervisor::HasProcessExited(process); ++i) usleep(10000);
  EXPECT_TRUE(BrowserSupervisor::HasProcessExited(process));
  EXPECT_TRUE(CloseHandle(process));

  FixedCommandSettings missing("/nonexistent/iexplore -nohome", BrowserKind::InternetExplorer);
  // An executable that does not exist and a missing command both give 0, the same value as the
  // no-start case. HasProcessExited reports false for 0 and -1.
  EXPECT_EQ(missing.LaunchBrowser("", 0), 0);
  FixedCommandSettings none(nullptr, BrowserKind::InternetExplorer);
  EXPECT_EQ(none.LaunchBrowser("", 0), 0);
  EXPECT_FALSE(BrowserSupervisor::HasProcessExited(0));
  EXPECT_FALSE(BrowserSupervisor::HasProcessExited(-1));
}

}  // namespace
