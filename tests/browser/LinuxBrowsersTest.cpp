/*
 * Tests the Linux side of the browser support inside a temporary home folder. It covers saving,
 * pointing and restoring a Firefox profile's prefs.js as chosen through profiles.ini and
 * installs.ini, the cases where a profile must be refused, crash recovery from a backup file, the
 * prefs.js line parser and quoting, and the FirefoxRecord text form. It also covers finding the
 * default browser from desktop entries and MIME lists, telling browsers apart by path, and
 * Chromium, which takes its proxy on the command line. FirefoxTest builds one listed profile per
 * test, and DesktopTest writes desktop entries on demand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "browser/BackupFile.h"
#include "browser/BrowserDetection.h"
#include "browser/BrowserMessages.h"
#include "browser/ChromiumSettings.h"
#include "browser/CrashRecovery.h"
#include "browser/DesktopBrowsers.h"
#include "browser/FirefoxPrefsFile.h"
#include "browser/FirefoxProfiles.h"
#include "browser/FirefoxRecord.h"
#include "browser/FirefoxSettings.h"
#include "common/MessageIds.h"
#include "platform/Registry.h"
#include "tests/browser/BrowserTestSupport.h"

using browser::BackupFile;
using browser::BrowserKind;
using browser::BrowserSettings;
using browser::ChromiumSettings;
using browser::CreateBrowserSettings;
using browser::DesktopBrowsers;
using browser::DetectBrowserKind;
using browser::FirefoxPrefsFile;
using browser::FirefoxProfiles;
using browser::FirefoxRecord;
using browser::FirefoxSettings;
using browser::RestoreFromBackupFile;
using common::kMsgChromiumRunning;
using common::kMsgFirefoxProfileMissing;
using common::kMsgFirefoxProfileReadOnly;
using common::kMsgFirefoxProfilesDamaged;
using common::kMsgFirefoxRunning;

namespace {

namespace fs = std::filesystem;

// The lines of prefs.js that set one of the preferences velgrade changes.
std::string OurLines(const std::string& prefs) {
  // Keeps each line that names one of FirefoxRecord::kNames in quotes, so before-and-after
  // comparisons ignore the header and unrelated preferences. A line naming two of them is kept
  // twice, the same on both sides.
  std::string kept;
  size_t start = 0;
  while (start < prefs.size()) {
    size_t end = prefs.find('\n', start);
    if (end == std::string::npos) end = prefs.size();
    std::string line = prefs.substr(start, end - start);
    for (const char* name : FirefoxRecord::kNames) {
      if (line.find(std::string("\"") + name + "\"") != std::string::npos) kept += line + "\n";
    }
    // Stepping past the newline also ends the loop when the last line has none, because end then
    // equals the size.
    start = end + 1;
  }
  return kept;
}

// A desktop with one Firefox profile, "p1", listed in profiles.ini.
class FirefoxTest : public ::testing::Test {
 protected:
  // The profile path is relative (IsRelative=1, Path=p1) and marked Default=1, so
  // FindDefaultProfile resolves to profile_ unless a test rewrites profiles.ini or adds
  // installs.ini.
  void SetUp() override {
    firefox_ = folder_.File("home/.mozilla/firefox");
    profile_ = firefox_ + "/p1";
    fs::create_directories(profile_);
    WriteText(
        firefox_ + "/profiles.ini",
        "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=p1\nDefault=1\n");
  }
  // Puts back write permission in case a read-only check failed midway, so the temporary folder
  // can still be removed.
  void TearDown() override { chmod(profile_.c_str(), 0755); }

  std::string Prefs() const { return ReadText(profile_ + "/prefs.js"); }
  void WritePrefs(const std::string& lines) {
    // Every prefs.js starts with a header and the unrelated browser.x preference, which the tests
    // check survive pointing and restoring.
    WriteText(profile_ + "/prefs.js", "// Mozilla User Preferences\nuser_pref(\"browser.x\", 3);\n" + lines);
  }

  TestWindowsFolder folder_;
  std::string firefox_;
  std::string profile_;
};

struct ProfileCase {
  const char* name;
  const char* prefs;
  int mode;
  const char* host;
  int port;
  const char* url;
  int warn;
};

TEST_F(FirefoxTest, SavePointAndRestoreGiveBackWhatWasThere) {
  // The last case shows that type 1 with no http host is saved as mode 0 with no host, not as a
  // manual proxy.
  const ProfileCase cases[] = {
      {"no proxy preferences at all", "", 0, "", 0, "", 0},
      {"a manual proxy and the form warning",
       "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"proxy.example\");\n"
       "user_pref(\"network.proxy.http_port\", 3128);\nuser_pref(\"network.proxy.share_proxy_settings\", true);\n"
       "user_pref(\"network.proxy.ssl\", \"tls.example\");\nuser_pref(\"security.warn_submit_insecure\", true);\n",
       1, "proxy.example", 3128, "", 1},
      {"an automatic configuration URL",
       "user_pref(\"network.proxy.type\", 2);\n"
       "user_pref(\"network.proxy.autoconfig_url\", \"http://wpad.example/proxy.pac\");\n",
       2, "", 0, "http://wpad.example/proxy.pac", 0},
      {"type 1 without a host counts as no proxy", "user_pref(\"network.proxy.type\", 1);\n", 0, "", 0, "", 0},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    WritePrefs(c.prefs);
    std::string before = Prefs();
    FirefoxSettings settings;
    BinData record;
    ASSERT_TRUE(settings.SaveSettings(record));
    GString host;
    GString url;
    int port = -1;
    int warn = -1;
    ASSERT_TRUE(settings.GetSavedProxy(record, host, port, url));
    EXPECT_STREQ(host.Text(), c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_STREQ(url.Text(), c.url);
    EXPECT_EQ(settings.GetSavedProxyMode(record), c.mode);
    ASSERT_TRUE(settings.GetSavedFormWarning(record, warn));
    EXPECT_EQ(warn, c.warn);

    // Pointing must write the manual proxy, an empty no_proxies_on, allow_hijacking_localhost, and
    // turn the submit warning off. It keeps browser.x and any ssl proxy the profile already had.
    ASSERT_TRUE(settings.PointBrowserAtProxy("127.0.0.1", 8081, 0, record));
    std::string pointed = Prefs();
    EXPECT_NE(pointed.find("user_pref(\"network.proxy.type\", 1);"), std::string::npos);
    EXPECT_NE(pointed.find("user_pref(\"network.proxy.http\", \"127.0.0.1\");"), std::string::npos);
    EXPECT_NE(pointed.find("user_pref(\"network.proxy.http_port\", 8081);"), std::string::npos);
    EXPECT_NE(pointed.find("user_pref(\"network.proxy.no_proxies_on\", \"\");"), std::string::npos);
    EXPECT_NE(pointed.find("user_pref(\"network.proxy.allow_hijacking_localhost\", true);"), std::string::npos);
    EXPECT_NE(pointed.find("user_pref(\"security.warn_submit_insecure\", false);"), std::string::npos);
    EXPECT_NE(pointed.find("user_pref(\"browser.x\", 3);"), std::string::npos);
    if (std::string(c.prefs).find("network.proxy.ssl") != std::string::npos) {
      EXPECT_NE(pointed.find("user_pref(\"network.proxy.ssl\", \"tls.example\");"), std::string::npos);
    }
    GString command;
    // The launch options name the profile folder in quotes after --profile, so the browser opens
    // the same profile whose prefs.js was changed.
    EXPECT_NE(std::string(settings.GetLaunchOptions().Text()).find("--profile \"" + profile_ + "\""),
              std::string::npos);

    ASSERT_TRUE(settings.RestoreSettings(record));
    // Restoring must give back exactly the proxy lines that were there, removing those the point
    // added, and leave only prefs.js in the folder, so any backup or temporary file is gone.
    EXPECT_EQ(OurLines(Prefs()), OurLines(before));
    EXPECT_NE(Prefs().find("user_pref(\"browser.x\", 3);"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(profile_)) {
      EXPECT_EQ(entry.path().filename(), "prefs.js") << "left behind";
    }
  }
}

TEST_F(FirefoxTest, AKeptAutomaticConfigurationOnlyTurnsTheWarningOff) {
  WritePrefs("user_pref(\"network.proxy.type\", 2);\n");
  FirefoxSettings settings;
  BinData record;
  ASSERT_TRUE(settings.SaveSettings(record));
  // With an existing automatic configuration and third argument 1, pointing keeps type 2, writes
  // no http proxy and only turns the submit warning off.
  ASSERT_TRUE(settings.PointBrowserAtProxy("127.0.0.1", 8081, 1, record));
  EXPECT_NE(Prefs().find("user_pref(\"network.proxy.type\", 2);"), std::string::npos);
  EXPECT_EQ(Prefs().find("network.proxy.http\""), std::string::npos);
  EXPECT_NE(Prefs().find("user_pref(\"security.warn_submit_insecure\", false);"), std::string::npos);
  // Changing the saved warning to 0 before restoring makes the restore write false instead of the
  // original setting.
  ASSERT_TRUE(settings.SetSavedFormWarning(record, 0));
  ASSERT_TRUE(settings.RestoreSettings(record));
  EXPECT_NE(Prefs().find("user_pref(\"security.warn_submit_insecure\", false);"), std::string::npos)
      << "the user turned the warning off in velgrade";
}

TEST_F(FirefoxTest, ProfilesThatMustBeLeftAloneSayWhyAndChangeNothing) {
  WritePrefs("user_pref(\"network.proxy.type\", 4);\n");
  std::string before = Prefs();
  // Each refusal must fail the save, report the given message and leave prefs.js byte for byte as
  // it was.
  auto expectRefused = [&](UINT message) {
    FirefoxSettings settings;
    BinData record;
    EXPECT_FALSE(settings.SaveSettings(record));
    EXPECT_EQ(settings.GetFailureMessage(), message);
    EXPECT_EQ(Prefs(), before);
  };
  {
    SCOPED_TRACE("locked by a running Firefox");
    // A lock link naming this test's own process id counts as a running Firefox. The id 999999999
    // names no live process and counts as left by a crash.
    std::string target = "127.0.0.1:+" + std::to_string(getpid());
    ASSERT_EQ(symlink(target.c_str(), (profile_ + "/lock").c_str()), 0);
    expectRefused(kMsgFirefoxRunning);
    ASSERT_EQ(unlink((profile_ + "/lock").c_str()), 0);
    ASSERT_EQ(symlink("127.0.0.1:+999999999", (profile_ + "/lock").c_str()), 0);
    FirefoxSettings settings;
    BinData record;
    EXPECT_TRUE(settings.SaveSettings(record)) << "a lock left by a crash does not count";
    ASSERT_EQ(unlink((profile_ + "/lock").c_str()), 0);
  }
  {
    SCOPED_TRACE("read-only folder");
    // Both a read-only profile folder and a read-only prefs.js are refused with the same message.
    ASSERT_EQ(chmod(profile_.c_str(), 0555), 0);
    expectRefused(kMsgFirefoxProfileReadOnly);
    ASSERT_EQ(chmod(profile_.c_str(), 0755), 0);
    ASSERT_EQ(chmod((profile_ + "/prefs.js").c_str(), 0444), 0);
    expectRefused(kMsgFirefoxProfileReadOnly);
    ASSERT_EQ(chmod((profile_ + "/prefs.js").c_str(), 0644), 0);
  }
  {
    SCOPED_TRACE("missing folder");
    // profiles.ini naming a folder that does not exist and an absent profiles.ini both give the
    // missing-profile message.
    WriteText(firefox_ + "/profiles.ini", "[Profile0]\nName=gone\nIsRelative=1\nPath=p2\n");
    expectRefused(kMsgFirefoxProfileMissing);
    fs::remove(firefox_ + "/profiles.ini");
    expectRefused(kMsgFirefoxProfileMissing);
  }
  {
    SCOPED_TRACE("damaged profiles.ini");
    for (const std::string& damaged : {std::string("[General]\nVersion=2\n"), std::string("[Profile0\nPath=p1\n"),
                                       std::string("[Profile0]\nPath=p1\n\0\0\0", 21)}) {
      SCOPED_TRACE(damaged);
      WriteText(firefox_ + "/profiles.ini", damaged);
      expectRefused(kMsgFirefoxProfilesDamaged);
    }
  }
}

TEST_F(FirefoxTest, TheInstallationsDefaultWinsOverTheMarkedProfile) {
  fs::create_directories(firefox_ + "/p2");
  WriteText(
      firefox_ + "/profiles.ini",
      "[Profile0]\nName=a\nIsRelative=1\nPath=p1\nDefault=1\n\n[Profile1]\nName=b\nIsRelative=1\nPath=p2\n");
  GString folder;
  UINT failure = 0;
  ASSERT_TRUE(FirefoxProfiles::FindDefaultProfile(folder, failure));
  EXPECT_EQ(std::string(folder.Text()), profile_);
  // An installs.ini Default entry takes precedence over the profile marked Default=1 in
  // profiles.ini.
  WriteText(firefox_ + "/installs.ini", "[46F4A1C5E4D2D1A0]\nDefault=p2\nLocked=1\n");
  ASSERT_TRUE(FirefoxProfiles::FindDefaultProfile(folder, failure));
  EXPECT_EQ(std::string(folder.Text()), firefox_ + "/p2");
}

TEST_F(FirefoxTest, CrashRecoveryRestoresAFirefoxBackupAndKeepsItWhileFirefoxRuns) {
  WritePrefs("user_pref(\"network.proxy.type\", 0);\n");
  std::string before = Prefs();
  FirefoxSettings settings;
  BinData record;
  ASSERT_TRUE(settings.SaveSettings(record));
  ASSERT_TRUE(settings.PointBrowserAtProxy("127.0.0.1", 8081, 0, record));
  BackupFile file(folder_.File("velgrade.tmp").c_str());
  // The backup is written with the Firefox kind while prefs.js still holds the pointed values.
  ASSERT_EQ(file.Write(record, BrowserKind::Firefox), 0);
  int notices = 0;
  auto count = [](void* context) { ++*static_cast<int*>(context); };
  std::string target = "127.0.0.1:+" + std::to_string(getpid());
  ASSERT_EQ(symlink(target.c_str(), (profile_ + "/lock").c_str()), 0);
  // While the lock names this process, recovery calls the callback once and keeps the backup file.
  // After the lock is removed, recovery restores prefs.js and deletes the file without another
  // notice.
  RestoreFromBackupFile(file, count, &notices);
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(file.Exists()) << "kept for when Firefox has ended";
  ASSERT_EQ(unlink((profile_ + "/lock").c_str()), 0);
  RestoreFromBackupFile(file, count, &notices);
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(file.Exists());
  EXPECT_EQ(OurLines(Prefs()), OurLines(before));
}

TEST(FirefoxPrefsFileTest, Lines) {
  // Traced rules: spaces around the tokens and a trailing carriage return are allowed, and the
  // value is kept raw, quotes included. An escaped quote in the name is unescaped. Lines using
  // pref instead of user_pref, or missing the semicolon, the comma or the value, or with an
  // unterminated name, a comment or nothing at all, are not preference lines.
  const struct {
    const char* line;
    const char* name;  // null: not a preference line
    const char* value;
  } cases[] = {
      {"user_pref(\"network.proxy.type\", 1);", "network.proxy.type", "1"},
      {"  user_pref( \"a.b\" ,\"x, y);\" );\r", "a.b", "\"x, y);\""},
      {"user_pref(\"q\\\"uote\", true);", "q\"uote", "true"},
      {"pref(\"a\", 1);", nullptr, nullptr},
      {"user_pref(\"a\", 1)", nullptr, nullptr},
      {"user_pref(\"a\" 1);", nullptr, nullptr},
      {"user_pref(\"a\", );", nullptr, nullptr},
      {"user_pref(\"unterminated, 1);", nullptr, nullptr},
      {"// user_pref(\"a\", 1);", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    GString name;
    GString value;
    bool parsed = FirefoxPrefsFile::ParseLine(c.line, name, value);
    EXPECT_EQ(parsed, c.name != nullptr) << c.line;
    if (parsed && c.name != nullptr) {
      EXPECT_STREQ(name.Text(), c.name) << c.line;
      EXPECT_STREQ(value.Text(), c.value) << c.line;
    }
  }
  // A NUL in the name must not let its first part pass for a known name.
  const char withNul[] = "user_pref(\"network.proxy.type\0x\", 1);";
  GString name;
  GString value;
  // The explicit length keeps the bytes after the NUL in the GString. Without it, the text would
  // end at "network.proxy.type".
  EXPECT_FALSE(FirefoxPrefsFile::ParseLine(GString(withNul, sizeof withNul - 1), name, value));
  GString text;
  // QuoteString and UnquoteString must round-trip a backslash and a quote. An unescaped inner
  // quote, or a backslash escaping the closing quote, makes UnquoteString fail.
  EXPECT_TRUE(FirefoxPrefsFile::UnquoteString(FirefoxPrefsFile::QuoteString("a\\b\"c"), text));
  EXPECT_STREQ(text.Text(), "a\\b\"c");
  EXPECT_FALSE(FirefoxPrefsFile::UnquoteString("\"a\"b\"", text));
  EXPECT_FALSE(FirefoxPrefsFile::UnquoteString("\"a\\\"", text));
}

TEST(FirefoxRecordTest, OnlyAWholeRecordDecodes) {
  FirefoxRecord record;
  record.folder = "/home/u/p";
  record.present[FirefoxRecord::kType] = true;
  record.values[FirefoxRecord::kType] = "1";
  BinData bytes;
  ASSERT_TRUE(record.Encode(bytes));
  std::string text(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
  FirefoxRecord back;
  ASSERT_TRUE(back.Decode(bytes));
  EXPECT_STREQ(back.folder.Text(), "/home/u/p");
  EXPECT_TRUE(back.present[FirefoxRecord::kType]);
  EXPECT_FALSE(back.present[FirefoxRecord::kHttp]);
  auto decodes = [](const std::string& candidate) {
    BinData data;
    data.Append(candidate.data(), candidate.size());
    FirefoxRecord r;
    return r.Decode(data);
  };
  // Decode accepts only the exact form Encode writes: each rejection below changes one thing about
  // that form.
  EXPECT_FALSE(decodes(text.substr(0, text.size() - 1))) << "cut short";
  EXPECT_FALSE(decodes(text + "network.proxy.type=2\n")) << "repeated";
  EXPECT_FALSE(decodes(text + "browser.other=1\n")) << "unknown preference";
  // The first line is replaced by cutting the 10 characters of the "[Firefox]\n" header that the
  // next check rebuilds. The following check swaps the second line, the folder, for a relative
  // one.
  EXPECT_FALSE(decodes("[Chromium]\n" + text.substr(10))) << "other first line";
  EXPECT_FALSE(decodes("[Firefox]\nrelative\n" + text.substr(text.find('\n', 10) + 1))) << "relative folder";
  std::string noValue = text;
  noValue.replace(noValue.find("type=1"), 6, "type=");
  EXPECT_FALSE(decodes(noValue)) << "empty value";
  std::string carriageReturn = text;
  carriageReturn.replace(carriageReturn.find("type=1"), 6, "type=1\r");
  EXPECT_FALSE(decodes(carriageReturn)) << "a value Encode could not write back";
  record.folder = "/a\nb";
  // Encode refuses a folder containing a newline, since the line-based form could not hold it.
  EXPECT_FALSE(record.Encode(bytes));
}

class DesktopTest : public ::testing::Test {
 protected:
  void Entry(const std::string& folder, const std::string& id, const std::string& exec) {
    fs::create_directories(folder_.File(folder));
    // The extra [Desktop Action new] section has its own Exec line, so reading an entry must take
    // Exec only from the [Desktop Entry] section.
    WriteText(folder_.File(folder + "/" + id),
              "[Desktop Entry]\nType=Application\nExec=" + exec +
                  "\nMimeType=text/html;x-scheme-handler/http;\n\n[Desktop Action new]\nExec=other\n");
  }
  TestWindowsFolder folder_;
};

TEST_F(DesktopTest, TheDefaultBrowserComesFirstThenTheInstalledOnes) {
  GString command;
  // With no desktop entries both lookups give Unknown. With one Firefox entry, its %u becomes a
  // quoted "%1".
  EXPECT_EQ(DesktopBrowsers::FindBrowser(command), BrowserKind::Unknown);
  EXPECT_EQ(DetectBrowserKind(nullptr), BrowserKind::Unknown);
  Entry("usr/share/applications", "firefox-esr.desktop", "/usr/lib/firefox-esr/firefox-esr %u");
  EXPECT_EQ(DesktopBrowsers::FindBrowser(command), BrowserKind::Firefox);
  EXPECT_STREQ(command.Text(), "/usr/lib/firefox-esr/firefox-esr \"%1\"");
  EXPECT_EQ(DetectBrowserKind(nullptr), BrowserKind::Firefox) << "an empty registry store";
  Entry("usr/share/applications", "chromium.desktop", "/usr/bin/chromium %U");
  // Without any MIME list the entries are tried in name order, and chromium.desktop sorts before
  // firefox-esr.desktop.
  EXPECT_EQ(DesktopBrowsers::FindBrowser(command), BrowserKind::Chromium)
      << "entries in the order of their names";
  WriteText(folder_.File("usr/share/applications/mimeinfo.cache"),
            "[MIME Cache]\nx-scheme-handler/http=firefox-esr.desktop;chromium.desktop;\n");
  EXPECT_EQ(DesktopBrowsers::FindBrowser(command), BrowserKind::Firefox) << "the cache of the installed entries";
  Entry("home/.local/share/applications", "my-chrome.desktop", "/opt/google/chrome/google-chrome --flag %U %i");
  fs::create_directories(folder_.File("home/.config"));
  WriteText(folder_.File("home/.config/mimeapps.list"),
            "[Added Associations]\nx-scheme-handler/http=firefox-esr.desktop\n\n"
            "[Default Applications]\nx-scheme-handler/http=missing.desktop;my-chrome.desktop;\n");
  // The user's mimeapps.list [Default Applications] wins over the cache and over its own Added
  // Associations. The missing.desktop entry is skipped for my-chrome.desktop in the user's folder,
  // and %U and %i become a single quoted "%1".
  EXPECT_EQ(DesktopBrowsers::FindBrowser(command), BrowserKind::Chromium);
  EXPECT_STREQ(command.Text(), "/opt/google/chrome/google-chrome --flag \"%1\"");
  EXPECT_STREQ(DesktopBrowsers::CommandFor(BrowserKind::Firefox).Text(),
               "/usr/lib/firefox-esr/firefox-esr \"%1\"");
  // A hint of "default" makes CreateBrowserSettings take the desktop's default, here Chromium.
  std::unique_ptr<BrowserSettings> settings = CreateBrowserSettings("\"default\"");
  ASSERT_NE(settings, nullptr);
  EXPECT_STREQ(settings->GetRuntimeClassName(), "ChromiumSettings");
  folder_.InstallHive("HKEY_CLASSES_ROOT", "hkcr_explorer_default.reg");
  // Once the HKEY_CLASSES_ROOT hive is installed, the registry answer comes before the desktop
  // entries.
  EXPECT_NE(DetectBrowserKind(nullptr), BrowserKind::Chromium) << "the registry store names the old kinds first";
}

TEST_F(DesktopTest, ABrowserNamedByPath) {
  const std::pair<const char*, BrowserKind> cases[] = {
      {"\"/usr/bin/firefox-esr\"", BrowserKind::Firefox},
      {"\"/usr/lib/chromium/chromium\"", BrowserKind::Chromium},
      {"\"/opt/brave.com/brave/brave-browser\"", BrowserKind::Chromium},
      {"/usr/bin/google-chrome-stable --incognito", BrowserKind::Chromium},
      {"\"/usr/bin/lynx\"", BrowserKind::Unknown},
      {"\"/usr/bin/firefox", BrowserKind::Unknown},
  };
  // The kind comes from the program's file name, with any quotes or arguments removed. An unclosed
  // quote gives Unknown.
  for (const auto& [hint, kind] : cases) EXPECT_EQ(DetectBrowserKind(hint), kind) << hint;
  std::string link = folder_.File("x-www-browser");
  ASSERT_EQ(symlink(folder_.File("gone/firefox").c_str(), link.c_str()), 0);
  EXPECT_EQ(DesktopBrowsers::KindOfCommand(link.c_str()), BrowserKind::Unknown) << "a dangling link";
  fs::create_directories(folder_.File("lib/firefox"));
  WriteText(folder_.File("lib/firefox/firefox"), "");
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(folder_.File("lib/firefox/firefox").c_str(), link.c_str()), 0);
  // KindOfCommand follows a link to its target's name, and a link whose target is absent gives
  // Unknown.
  EXPECT_EQ(DesktopBrowsers::KindOfCommand(link.c_str()), BrowserKind::Firefox) << "the link's target decides";
}

TEST_F(DesktopTest, ChromiumGetsItsProxyOnTheCommandLineAndIsNotStartedTwice) {
  const std::pair<const char*, const char*> folders[] = {
      {"/usr/bin/chromium %U", "/home/.config/chromium"},
      {"\"/opt/google/chrome/google-chrome\"", "/home/.config/google-chrome"},
      {"/usr/bin/brave-browser-stable", "/home/.config/BraveSoftware/Brave-Browser"},
      {"/usr/bin/chromium \"--user-data-dir=/tmp/x y\" %U", "/tmp/x y"},
  };
  for (const auto& [command, folder] : folders) {
    // Folders starting with "/h" lie under the test home, so the temporary folder's path is put in
    // front. An explicit --user-data-dir, even quoted with a space, is taken as given.
    std::string expected = folder[1] == 'h' ? folder_.Path() + folder : folder;
    EXPECT_EQ(std::string(ChromiumSettings::UserDataFolderOf(command).Text()), expected) << command;
  }
  // The hint is process-wide state and is cleared at the end of this test so later tests see no
  // hint.
  BrowserSettings::SetBrowserHint("\"/usr/bin/chromium\"");
  ChromiumSettings settings;
  BinData record;
  ASSERT_TRUE(settings.SaveSettings(record));
  // Chromium has no settings file to change, so pointing only shapes the launch command: the URL,
  // then the proxy, a bypass list that removes the loopback exemption, and the user data folder in
  // quotes.
  ASSERT_TRUE(settings.PointBrowserAtProxy("127.0.0.1", 8081, 1, record));
  GString line;
  ASSERT_TRUE(settings.BuildLaunchCommand("http://a/", line));
  std::string userData = folder_.Path() + "/home/.config/chromium";
  EXPECT_EQ(std::string(line.Text()),
            "\"/usr/bin/chromium\" \"http://a/\" --proxy-server=\"http=127.0.0.1:8081\" "
            "--proxy-bypass-list=\"<-loopback>\" \"--user-data-dir=" +
                userData + "\"");
  GString host("x");
  GString url("x");
  int port = 1;
  int warn = 0;
  EXPECT_TRUE(settings.GetSavedProxy(record, host, port, url));
  // The saved proxy reads as empty with port 0 and mode 0, and the form warning as 1. Restoring
  // succeeds for this record but fails for an empty one.
  EXPECT_TRUE(host.IsEmpty() && url.IsEmpty() && port == 0);
  EXPECT_EQ(settings.GetSavedProxyMode(record), 0);
  EXPECT_TRUE(settings.GetSavedFormWarning(record, warn));
  EXPECT_EQ(warn, 1);
  EXPECT_TRUE(settings.RestoreSettings(record));
  EXPECT_FALSE(settings.RestoreSettings(BinData()));

  fs::create_directories(userData);
  std::string target = "host-" + std::to_string(getpid());
  // A SingletonLock link ending in this process's id marks Chromium as running. SaveSettings then
  // refuses with kMsgChromiumRunning, and IsBrowserStillRunning reports true.
  ASSERT_EQ(symlink(target.c_str(), (userData + "/SingletonLock").c_str()), 0);
  ChromiumSettings running;
  EXPECT_FALSE(running.SaveSettings(record));
  EXPECT_EQ(running.GetFailureMessage(), kMsgChromiumRunning);
  EXPECT_TRUE(running.IsBrowserStillRunning());
  BrowserSettings::SetBrowserHint(nullptr);
}

}  // namespace
