// velgrestore as a user runs it: a copy of the program beside a backup file
// that a "crashed" velgrade left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "browser/BackupFile.h"
#include "browser/BrowserDetection.h"
#include "browser/RegistryValues.h"
#include "platform/VersionInfo.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/NsregWriter.h"

using browser::BackupFile;
using browser::BrowserKind;
using browser::BrowserSettings;
using browser::CreateBrowserSettingsForKind;
using browser::WriteRegistryString;
using platform::ERROR_SUCCESS;
using platform::FormatVersionRecord;
using platform::HKEY_CLASSES_ROOT;
using platform::HKEY_CURRENT_USER;
using platform::KEY_ALL_ACCESS;
using platform::RegistryKey;
using platform::VersionBlock;

namespace {

// Outcome of one run: the exit status, or -1 when the process did not exit normally, plus
// everything it wrote to standard error.
struct RunResult {
  int exitCode;
  std::string errors;
};

class RestorerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Clears any browser hint left behind by another test.
    BrowserSettings::SetBrowserHint(nullptr);
    program_ = folder_.File("velgrestore");
    // The program is run from a copy in the test folder with the backup file beside it. Since Run
    // starts it from /, the backup can only be found through the program's own location.
    std::filesystem::copy_file(std::string(VELGRADE_BUILD_DIR) + "/restorer/velgrestore", program_);
    backup_ = folder_.File("velgrade.tmp");
  }

  RunResult Run() const {
    std::string errors = folder_.File("stderr.txt");
    // The program gets arguments it is expected to ignore, and its standard error goes to a file
    // that is read back after it exits.
    std::string command = "cd / && '" + program_ + "' ignored arguments 2> '" + errors + "'";
    int status = std::system(command.c_str());
    // WEXITSTATUS is only meaningful when WIFEXITED holds; any other status is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(errors)};
  }

  // Writes a shell script whose comment line carries a version record for major.minor, for example
  // 4.5 or 4.61. It then registers the script's quoted path, followed by "%1", as the default
  // value of the open command key.
  void InstallNetscape(WORD major, WORD minor) const {
    VersionBlock block{{major, minor, 0, 0}, {major, minor, 0, 0}, "fake"};
    std::string path = folder_.File("netscape");
    WriteText(path, "#!/bin/sh\n# " + std::string(FormatVersionRecord(block).Text()) + "\n");
    RegistryKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "NetscapeMarkup\\shell\\open\\command", KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_TRUE(WriteRegistryString(key.Get(), nullptr, ("\"" + path + "\" \"%1\"").c_str()));
  }

  // Saves, points the browser at the local proxy, writes the backup file and
  // "crashes"; then velgrestore must bring the saved settings back.
  void RoundTrip(BrowserKind kind) {
    BinData original;
    {
      std::unique_ptr<BrowserSettings> settings = CreateBrowserSettingsForKind(kind);
      ASSERT_NE(settings, nullptr);
      ASSERT_EQ(settings->GetBrowserKind(), kind);
      ASSERT_TRUE(settings->SaveSettings(original));
      ASSERT_TRUE(settings->PointBrowserAtProxy("127.0.0.1", 8080, 0, original));
      BinData pointed;
      ASSERT_TRUE(settings->SaveSettings(pointed));
      ASSERT_FALSE(pointed == original);
      GString host, url;
      int port = 0;
      ASSERT_TRUE(settings->GetSavedProxy(pointed, host, port, url));
      EXPECT_EQ(host, "127.0.0.1");
      EXPECT_EQ(port, 8080);
      // Write returns 0 on success; the block ends here, so this settings object is gone before
      // the restorer runs.
      ASSERT_EQ(BackupFile(backup_.c_str()).Write(original, kind), 0);
    }
    RunResult result = Run();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    // A successful restore deletes the backup, and a fresh settings object must then save exactly
    // the original bytes.
    EXPECT_FALSE(std::filesystem::exists(backup_));
    std::unique_ptr<BrowserSettings> settings = CreateBrowserSettingsForKind(kind);
    BinData restored;
    ASSERT_TRUE(settings->SaveSettings(restored));
    EXPECT_TRUE(restored == original);
  }

  TestWindowsFolder folder_;
  std::string program_;
  std::string backup_;
};

TEST_F(RestorerTest, NavigatorRoundTrip) {
  folder_.InstallHive("HKEY_CURRENT_USER", "navigator_hkcu.reg");
  RoundTrip(BrowserKind::Navigator);
}

TEST_F(RestorerTest, CommunicatorOldLayoutRoundTrip) {
  folder_.InstallHive("HKEY_LOCAL_MACHINE", "communicator_old_hklm.reg");
  InstallNetscape(4, 5);
  // The old layout needs machine-hive keys, a version 4.5 browser script and a profile folder
  // holding a full prefs.js.
  std::filesystem::create_directories(folder_.File("profiles/alice"));
  WriteText(folder_.File("profiles/alice/prefs.js"), ReadText(FixturePath("prefs_full.js")));
  RoundTrip(BrowserKind::Communicator);
}

TEST_F(RestorerTest, Communicator45RoundTrip) {
  InstallNetscape(4, 61);
  // The registry image lists two profiles, one pointing nowhere. The current user is named with a
  // space in the registry but stored with a plus sign in the image, and that profile's folder
  // holds a prefs.js setting proxy type 0.
  NsregImage image = BuildNsreg({{"other", true, "/nowhere"}, {"Jane+Doe", true, folder_.File("jane")}});
  WriteText(folder_.File("nsreg.dat"), std::string(image.bytes.begin(), image.bytes.end()));
  RegistryKey biff;
  ASSERT_EQ(biff.Create(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\biff", KEY_ALL_ACCESS),
            ERROR_SUCCESS);
  ASSERT_TRUE(WriteRegistryString(biff.Get(), "CurrentUser", "Jane Doe"));
  std::filesystem::create_directories(folder_.File("jane"));
  WriteText(folder_.File("jane/prefs.js"), "user_pref(\"network.proxy.type\", 0);\n");
  RoundTrip(BrowserKind::Communicator45);
}

TEST_F(RestorerTest, InternetExplorerRoundTrip) {
  folder_.InstallHive("HKEY_CURRENT_USER", "hkcu_explorer.reg");
  RoundTrip(BrowserKind::InternetExplorer);
}

TEST_F(RestorerTest, InternetExplorer5RoundTrip) {
  folder_.InstallHive("HKEY_CURRENT_USER", "hkcu_explorer5_office.reg");
  folder_.InstallHive("HKEY_LOCAL_MACHINE", "hklm_transient.reg");
  RoundTrip(BrowserKind::InternetExplorer5);
}

// With no backup file, the program exits 0 and writes nothing to standard error.
TEST_F(RestorerTest, WithoutABackupFileNothingHappens) {
  RunResult result = Run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "");
}

TEST_F(RestorerTest, UnknownBrowserIsReportedTwiceAndTheFileKept) {
  // An unknown section name: the failure message must appear at least twice on standard error, and
  // the file is kept.
  WriteText(backup_, "[Mosaic]\r\nAAEC");
  RunResult result = Run();
  EXPECT_EQ(result.exitCode, 0);
  std::string message = "Velgrade failed to restore the browser's settings. \n\nPlease see the help.";
  size_t first = result.errors.find(message);
  ASSERT_NE(first, std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(message, first + 1), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(backup_));
}

TEST_F(RestorerTest, UndecodableBodyIsReportedTwiceThenRemoved) {
  folder_.InstallHive("HKEY_CURRENT_USER", "navigator_hkcu.reg");
  // A known browser with a body that cannot be decoded is reported at least twice, yet the file is
  // still removed.
  WriteText(backup_, "[Netscape Navigator]\r\nA=AA");
  RunResult result = Run();
  EXPECT_EQ(result.exitCode, 0);
  size_t first = result.errors.find("failed to restore");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(result.errors.find("failed to restore", first + 1), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(backup_));
}

}  // namespace
