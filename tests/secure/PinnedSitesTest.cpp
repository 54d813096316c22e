/*
 * Tests the store of pinned protected sites: parsing one line of its file, reading the max-age of
 * an announcement, and keeping pins across a reload. The stateful tests write a corvask.ini into a
 * temporary folder and call Load with a fixed clock. They then pin or look up sites at explicit
 * times and end with Clear, because the store is shared between tests. Pin writes the file kept
 * beside corvask.ini and Load reads it back, so the order Load, Pin, Load is what checks that pins
 * persist.
 */
#include "secure/PinnedSites.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/EngineTestSupport.h"

using secure::PinnedSites;

namespace {

using enginetest::TempFolder;

// A fixed clock makes expiry checks exact. Every time passed to Load, Pin and Find is an offset
// from it, e.g. a 600-second pin made at kNow ends at kNow + 600.
constexpr time_t kNow = 1800000000;

// Gives URL and server name values that contain no tab, so only host and port differ between pins.
// A broken variant changes one field afterwards.
PinnedSites::Site MakeSite(const char* host, int port) {
  PinnedSites::Site site;
  site.host = host;
  site.port = port;
  site.secureUrl = "/velgrade";
  site.serverDn = "cn=Server One,o=Example";
  return site;
}

TEST(PinnedSitesTest, LinesOfTheFile) {
  struct Case {
    std::string line;
    bool ok;
  };
  // A line holds five tab-separated fields: host, port, expiry, secure URL and server name. One
  // trailing carriage return is tolerated. A missing, empty or extra field is refused, as is a
  // port of 0, past 65535 or with trailing characters, and an expiry that is zero, negative or too
  // large. An embedded NUL and an empty line are refused too. The NUL case is built with an
  // explicit length of 38, because constructing from a C string would stop at the NUL.
  const Case cases[] = {
      {"intranet\t80\t1900000000\t/velgrade\tcn=Server One,o=Example", true},
      {"intranet\t80\t1900000000\t/velgrade\tcn=Server One,o=Example\r", true},
      {"intranet\t80\t1900000000\t/velgrade", false},
      {"intranet\t0\t1900000000\t/velgrade\tcn=S", false},
      {"intranet\t65536\t1900000000\t/velgrade\tcn=S", false},
      {"intranet\t80x\t1900000000\t/velgrade\tcn=S", false},
      {"intranet\t80\t-5\t/velgrade\tcn=S", false},
      {"intranet\t80\t0\t/velgrade\tcn=S", false},
      {"intranet\t80\t99999999999999999999\t/velgrade\tcn=S", false},
      {"\t80\t1900000000\t/velgrade\tcn=S", false},
      {"intranet\t80\t1900000000\t\tcn=S", false},
      {"intranet\t80\t1900000000\t/velgrade\t", false},
      {"intranet\t80\t1900000000\t/velgrade\tcn=S\tmore", false},
      {std::string("intra\0net\t80\t1900000000\t/velgrade\tcn=S", 38), false},
      {"", false},
  };
  for (const Case& c : cases) {
    PinnedSites::Site site;
    // ParseLine takes a pointer and a length rather than a C string, which is what lets the
    // embedded NUL reach it. The streamed line names the case that failed.
    EXPECT_EQ(c.ok, PinnedSites::ParseLine(c.line.data(), c.line.size(), site)) << c.line;
  }
  PinnedSites::Site site;
  std::string line = "intranet\t8081\t1900000000\t/velgrade\tcn=Server One,o=Example";
  ASSERT_TRUE(PinnedSites::ParseLine(line.data(), line.size(), site));
  EXPECT_STREQ("intranet", site.host.Text());
  EXPECT_EQ(8081, site.port);
  // The expiry is kept as the absolute time written in the line, not as a duration.
  EXPECT_EQ(1900000000, site.expiry);
  EXPECT_STREQ("/velgrade", site.secureUrl.Text());
  EXPECT_STREQ("cn=Server One,o=Example", site.serverDn.Text());
}

TEST(PinnedSitesTest, MaxAgeOfTheAnnouncement) {
  struct Case {
    const char* value;
    bool present;
    long age;
  };
  // An absent header gives kDefaultMaxAge, and the directive name matches in any case. A value
  // that cannot be read, or is negative, falls back to the default. A value too large to fit
  // clamps to kLongestMaxAge instead of failing. A present header without the directive also gets
  // the default.
  const Case cases[] = {
      {"", false, PinnedSites::kDefaultMaxAge},
      {"max-age=600", true, 600},
      {"Max-Age=0", true, 0},
      {"max-age=abc", true, PinnedSites::kDefaultMaxAge},
      {"max-age=-1", true, PinnedSites::kDefaultMaxAge},
      {"max-age=99999999999999999999", true, PinnedSites::kLongestMaxAge},
      {"nothing", true, PinnedSites::kDefaultMaxAge},
  };
  for (const Case& c : cases) EXPECT_EQ(c.age, PinnedSites::ParseMaxAge(c.value, c.present)) << c.value;
}

TEST(PinnedSitesTest, PinsSurviveAReloadUntilTheyExpire) {
  TempFolder folder;
  // Load is given the path of corvask.ini, and the pin file named kFileName lives in the same
  // folder.
  folder.Write("corvask.ini", "[Velgrade]\n");
  GString config = (folder.Path() + "corvask.ini").c_str();
  PinnedSites::Load(config, kNow);
  // With alpha pinned for 600 s and beta for 60 s at kNow, only alpha is still pinned at kNow +
  // 100.
  PinnedSites::Pin(MakeSite("alpha", 80), 600, kNow);
  PinnedSites::Pin(MakeSite("beta", 81), 60, kNow);
  // An unusable announcement is not pinned.
  PinnedSites::Site broken = MakeSite("gamma", 82);
  // A tab would split the server name across fields of the tab-separated line, so Pin must not
  // store this site at all.
  broken.serverDn = "cn=Bad\tName";
  PinnedSites::Pin(broken, 600, kNow);

  // Reloading at kNow + 100 rereads the file, so the lookups below check what Pin wrote.
  PinnedSites::Load(config, kNow + 100);
  PinnedSites::Site site;
  EXPECT_TRUE(PinnedSites::Find("alpha", 80, kNow + 100, site));
  EXPECT_EQ(kNow + 600, site.expiry);
  EXPECT_FALSE(PinnedSites::Find("beta", 81, kNow + 100, site));
  EXPECT_FALSE(PinnedSites::Find("gamma", 82, kNow + 100, site));
  // A pin is keyed by host and port together: alpha on port 81 has none.
  EXPECT_FALSE(PinnedSites::Find("alpha", 81, kNow + 100, site));
  // At exactly kNow + 600 the pin is gone, so the expiry time itself already counts as expired.
  EXPECT_FALSE(PinnedSites::Find("alpha", 80, kNow + 600, site));
  // A max-age of 0 removes the pin, also from the file.
  PinnedSites::Pin(MakeSite("alpha", 80), 0, kNow + 100);
  EXPECT_FALSE(PinnedSites::Find("alpha", 80, kNow + 100, site));
  // Removing the only remaining pin rewrites the file as empty.
  EXPECT_EQ("", folder.Read(PinnedSites::kFileName));
  // Clears the shared state so later tests start without pins.
  PinnedSites::Clear();
}

TEST(PinnedSitesTest, SitesListedInCorvaskIniNeverExpireAndWinOverTheFile) {
  TempFolder folder;
  // Of the three listed sites, only portal is usable. One line has neither port nor name, and one
  // has port 99999, which is outside the port range.
  folder.Write(
      "corvask.ini",
      "[Velgrade]\nport=1\n[Protected Sites]\nportal=portal.example:8443 /secure cn=Server Two,o=Example\n"
      "broken=no-port-or-name\nother=portal.example:99999 /x cn=S\n");
  // The file holds a different URL and name for the same host and port, plus an unparsable line
  // and a blank line, which Load must skip.
  folder.Write(PinnedSites::kFileName,
               "portal.example\t8443\t1900000000\t/old\tcn=Server Old,o=Example\n"
               "garbage\n\n");
  GString config = (folder.Path() + "corvask.ini").c_str();
  PinnedSites::Load(config, kNow);
  PinnedSites::Site site;
  // A hundred years later the site is still found, with the values from corvask.ini rather than
  // those from the file.
  ASSERT_TRUE(PinnedSites::Find("portal.example", 8443, kNow + 100L * 365 * 24 * 3600, site));
  EXPECT_STREQ("/secure", site.secureUrl.Text());
  EXPECT_STREQ("cn=Server Two,o=Example", site.serverDn.Text());
  // An expiry of 0 marks a listed site. ParseLine refuses 0, so no entry read from the file can
  // look like one.
  EXPECT_EQ(0, site.expiry);
  // An announcement does not change a listed site, nor is it written out.
  PinnedSites::Pin(MakeSite("portal.example", 8443), 0, kNow);
  EXPECT_TRUE(PinnedSites::Find("portal.example", 8443, kNow, site));
  PinnedSites::Clear();
}

}  // namespace
