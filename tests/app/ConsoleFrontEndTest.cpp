/*
 * Checks the console front end's standalone helpers: option parsing, the browser options, message
 * labelling, reading the log-in lines and which engine callbacks are set. Parse puts a program
 * name in argv[0] ahead of the given words, as a real command line has.
 */
#include "app/ConsoleFrontEnd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using app::ConsoleFrontEnd;
using engine::kMessageError;
using engine::kMessageInformation;
using engine::kMessageWarning;

namespace {

// words is taken by value, so the char pointers into its strings stay valid for the whole
// ParseOptions call.
bool Parse(std::vector<std::string> words, ConsoleFrontEnd::Options& options, GString& error) {
  std::vector<char*> argv;
  static char program[] = "velgrade";
  argv.push_back(program);
  for (std::string& word : words) argv.push_back(word.data());
  return ConsoleFrontEnd::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(ConsoleFrontEndTest, Options) {
  ConsoleFrontEnd::Options options;
  GString error;
  EXPECT_TRUE(Parse({"-c", "/tmp/conf", "--debug"}, options, error));
  // The folder given with -c gains a trailing separator, and ChooseConfigFolder returns it
  // unchanged.
  EXPECT_STREQ("/tmp/conf/", options.configFolder.Text());
  EXPECT_TRUE(options.debug);
  EXPECT_STREQ("/tmp/conf/", ConsoleFrontEnd::ChooseConfigFolder(options).Text());

  // A fresh Options for the failing cases keeps the first parse's result to check later.
  ConsoleFrontEnd::Options bad;
  EXPECT_FALSE(Parse({"--config-dir"}, bad, error));
  EXPECT_STREQ("option --config-dir needs a folder", error.Text());
  EXPECT_FALSE(Parse({"--bogus"}, bad, error));
  EXPECT_STREQ("unknown option --bogus", error.Text());
  ConsoleFrontEnd::Options signOn;
  EXPECT_TRUE(Parse({"--login", "--commands"}, signOn, error));
  EXPECT_TRUE(signOn.login);
  EXPECT_TRUE(signOn.commands);
  // The first parse had neither --login nor --commands, so both flags stay off.
  EXPECT_FALSE(options.login);
  EXPECT_FALSE(options.commands);
  ConsoleFrontEnd::Options help;
  EXPECT_TRUE(Parse({"-h"}, help, error));
  EXPECT_TRUE(help.help);
}

TEST(ConsoleFrontEndTest, BrowserOptions) {
  struct Case {
    std::vector<std::string> words;
    bool supervises;
    int noSpawn;
    int browserGiven;
    const char* browser;
  };
  // A path is kept in double quotes whether it was given quoted, in angle brackets or bare, and
  // text after the closing quote, such as -x, is dropped. A bare -browser= on its own does not
  // make the browser supervised. Unterminated, empty or empty-quoted values still parse but record
  // no browser.
  const Case cases[] = {
      {{}, false, 0, 0, ""},
      {{"--start-browser"}, true, 0, 0, ""},
      {{"-nospawn"}, true, 1, 0, ""},
      {{"-nospawn", "-browser=\"/opt/My Browser/iexplore\" -x"}, true, 1, 1, "\"/opt/My Browser/iexplore\""},
      {{"--start-browser", "-browser=</opt/netscape>"}, true, 0, 1, "\"/opt/netscape\""},
      {{"-browser=/usr/bin/iexplore"}, false, 0, 1, "\"/usr/bin/iexplore\""},
      {{"-browser=\"unterminated"}, false, 0, 0, ""},
      {{"-browser=<unterminated"}, false, 0, 0, ""},
      {{"-browser="}, false, 0, 0, ""},
      {{"-browser=\"\""}, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    ConsoleFrontEnd::Options options;
    GString error;
    // Every case must parse without error, the malformed browser values included.
    ASSERT_TRUE(Parse(c.words, options, error)) << error.Text();
    EXPECT_EQ(ConsoleFrontEnd::SupervisesBrowser(options), c.supervises);
    EXPECT_EQ(options.browser.noSpawn, c.noSpawn);
    EXPECT_EQ(options.browser.browserGiven, c.browserGiven);
    EXPECT_STREQ(options.browser.browser.Text(), c.browser);
  }
}

TEST(ConsoleFrontEndTest, MessagesAreLabelled) {
  EXPECT_STREQ("velgrade: error: Socket error on listen socket.\n",
               ConsoleFrontEnd::FormatMessageLine("Socket error on listen socket.", kMessageError).Text());
  // Text that already ends in a newline does not get a second one.
  EXPECT_STREQ("velgrade: warning: w\n", ConsoleFrontEnd::FormatMessageLine("w\n", kMessageWarning).Text());
  EXPECT_STREQ("velgrade: information: i\n", ConsoleFrontEnd::FormatMessageLine("i", kMessageInformation).Text());
}

TEST(ConsoleFrontEndTest, LoginFromLinesOfInput) {
  std::FILE* input = std::tmpfile();
  ASSERT_NE(nullptr, input);
  // The first line ends in CRLF to show that the carriage return is removed; the space inside the
  // password is kept.
  std::fputs("/home/u/alice.epf\r\nsecret pass\n", input);
  std::rewind(input);
  GString profile;
  GString password;
  EXPECT_TRUE(ConsoleFrontEnd::ReadLoginLines(input, profile, password));
  EXPECT_STREQ("/home/u/alice.epf", profile.Text());
  EXPECT_STREQ("secret pass", password.Text());
  // At the end of the input a further read reports failure.
  EXPECT_FALSE(ConsoleFrontEnd::ReadLoginLines(input, profile, password));
  std::fclose(input);
}

TEST(ConsoleFrontEndTest, CallbacksLogOnlyWhenAsked) {
  // Only debug (true) sets the log callback; the login prompt is set either way.
  EXPECT_EQ(nullptr, ConsoleFrontEnd::MakeCallbacks(false).log);
  EXPECT_NE(nullptr, ConsoleFrontEnd::MakeCallbacks(true).log);
  EXPECT_NE(nullptr, ConsoleFrontEnd::MakeCallbacks(false).loginPrompt);
}

}  // namespace
