// The command line of the desktop program: options found anywhere in the
// text, the browser path in quotes or angle brackets, and the start request
// from switches or a parameter file.
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/DesktopFrontEnd.h"

using app::CommandLine;
using app::DesktopFrontEnd;

namespace {

// The path is built from a directory the build passes in as VELGRADE_TEST_DATA.
const char kParameters[] = VELGRADE_TEST_DATA "/app/parameters.ini";

// One command line and everything read from it; empty strings mean the value is not set.
struct Case {
  const char* line;
  bool version;
  bool noSpawn;
  const char* browser;  // null: no valid -browser=
  const char* reference;
  const char* code;
  const char* operation;
  const char* url;
};

TEST(CommandLine, OptionsAndStartRequest) {
  const GString fileFirst = GString(kParameters) + " -operation=recover -referencenumber=1 -initialbrowserurl=x";
  const GString quotedFile = GString("\"") + kParameters + "\" -nospawn";
  // The rows show that a quoted browser path keeps its quotes and angle brackets become quotes.
  // Unquoted or unclosed paths and "default" are refused. Either -verbose or -V asks for the
  // version. An empty value stays empty, and a URL may contain '?' and '='. The operation is cut
  // to 29 characters. When the first word is a readable parameter file, its values replace the
  // switches.
  const Case cases[] = {
      {"-browser=\"/opt/fire fox/firefox\" -nospawn", false, true, "\"/opt/fire fox/firefox\"", "", "", "", ""},
      {"-browser=</usr/bin/firefox>", false, false, "\"/usr/bin/firefox\"", "", "", "", ""},
      {"-browser=/usr/bin/firefox", false, false, nullptr, "", "", "", ""},
      {"-browser=\"/never/closed", false, false, nullptr, "", "", "", ""},
      {"-browser=</never/closed", false, false, nullptr, "", "", "", ""},
      {"-verbose", true, false, nullptr, "", "", "", ""},
      {"  -V  ", true, false, nullptr, "", "", "", ""},
      {"-nospawn -browser=default", false, true, nullptr, "", "", "", ""},
      {"-operation=create -referencenumber=12 -authorizationcode=", false, false, nullptr, "12", "", "create",
       ""},
      {"-initialbrowserurl=http://a.example/x?y=1 -operation=recover", false, false, nullptr, "", "", "recover",
       "http://a.example/x?y=1"},
      {"-operation=abcdefghijklmnopqrstuvwxyz0123456789", false, false, nullptr, "", "",
       "abcdefghijklmnopqrstuvwxyz012", ""},
      {"nosuchfile.ini -operation=create -referencenumber=5 -authorizationcode=C", false, false, nullptr, "5",
       "C", "create", ""},
      {fileFirst.Text(), false, false, nullptr, "4711", "FILE-CODE", "create", "http://start.example/from-file"},
      {quotedFile.Text(), false, true, nullptr, "4711", "FILE-CODE", "create", "http://start.example/from-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CommandLine line{GString(c.line)};
    EXPECT_EQ(line.AsksForVersion(), c.version);
    EXPECT_EQ(line.AsksForNoSpawn(), c.noSpawn);
    GString browser;
    // A refused browser path returns false and leaves the output empty.
    EXPECT_EQ(line.GetBrowser(browser), c.browser != nullptr);
    EXPECT_STREQ(browser.Text(), c.browser != nullptr ? c.browser : "");
    CommandLine::StartRequest request;
    // Reads the switches, and a parameter file named by the first word, into the request.
    line.ReadStartRequest(request);
    EXPECT_STREQ(request.referenceNumber.Text(), c.reference);
    EXPECT_STREQ(request.authorizationCode.Text(), c.code);
    EXPECT_STREQ(request.operation.Text(), c.operation);
    EXPECT_STREQ(request.initialBrowserUrl.Text(), c.url);
  }
}

TEST(CommandLine, FirstWordAndJoin) {
  // A quoted first word loses its quotes, an unclosed quote runs to the end, and a tab separates
  // words like a blank.
  EXPECT_STREQ(CommandLine(GString("\"a b\" c")).GetFirstWord().Text(), "a b");
  EXPECT_STREQ(CommandLine(GString("\"open")).GetFirstWord().Text(), "open");
  EXPECT_STREQ(CommandLine(GString("  one\ttwo")).GetFirstWord().Text(), "one");
  EXPECT_STREQ(CommandLine(GString("")).GetFirstWord().Text(), "");
  char program[] = "velgrade";
  char spaced[] = "my params.ini";
  char browser[] = "-browser=/opt/fire fox/firefox";
  char plain[] = "-nospawn";
  char empty[] = "";
  char* argv[] = {program, spaced, browser, plain, empty, nullptr};
  // Join skips argv[0] and quotes any word containing a blank. For an option it quotes only the
  // part after '='. An empty word becomes "".
  const GString joined = CommandLine::Join(5, argv);
  EXPECT_STREQ(joined.Text(), "\"my params.ini\" -browser=\"/opt/fire fox/firefox\" -nospawn \"\"");
  GString path;
  // The joined text reads back to the same quoted browser path.
  EXPECT_TRUE(CommandLine(joined).GetBrowser(path));
  EXPECT_STREQ(path.Text(), "\"/opt/fire fox/firefox\"");
}

}  // namespace

namespace {

// The words only the desktop knows leave argv before the console's option
// reader sees it; the console's own options, the start switches, -nospawn,
// -browser= and values that are not switches stay.
TEST(CommandLine, DesktopSwitchesLeaveTheConsoleArguments) {
  // Only -verbose is expected to be taken out; -c with its path, the URL that contains "-v", and
  // --version stay for the console.
  char program[] = "velgrade";
  char version[] = "-verbose";
  char noSpawn[] = "-nospawn";
  char browser[] = "-browser=</usr/bin/firefox>";
  char folder[] = "-c";
  char path[] = "/tmp/my-vault";
  char url[] = "-initialbrowserurl=http://a.example/-v";
  char longVersion[] = "--version";
  char* argv[] = {program, version, noSpawn, browser, folder, path, url, longVersion, nullptr};
  int argc = 8;
  DesktopFrontEnd::TakeDesktopSwitches(argc, argv);
  // One word removed: argc drops from 8 to 7, and the remaining words move down in their original
  // order.
  ASSERT_EQ(argc, 7);
  EXPECT_STREQ(argv[1], "-nospawn");
  EXPECT_STREQ(argv[2], browser);
  EXPECT_STREQ(argv[3], "-c");
  EXPECT_STREQ(argv[4], "/tmp/my-vault");
  EXPECT_STREQ(argv[5], url);
  EXPECT_STREQ(argv[6], "--version");
  // The array stays terminated by a null pointer after the shift.
  EXPECT_EQ(argv[7], nullptr);
}

}  // namespace
