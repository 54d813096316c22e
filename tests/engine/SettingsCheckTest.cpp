/*
 * Drives the engine with a settings file holding one unusable value at a time and checks the
 * warning Start shows. The warning names the file, the section, the key, the quoted value and the
 * value used in its place. Each check is made on the first recorded message, and a second Start
 * must not repeat it. The last test calls SettingsCheck::ReadInt directly and counts the problems
 * it collects.
 */
#include "engine/SettingsCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/Velgrade.h"
#include "tests/engine/EngineTestSupport.h"

using engine::kMessageWarning;
using engine::SettingsCheck;
using engine::Velgrade;

namespace {

using enginetest::FreePort;
using enginetest::Recorder;
using enginetest::TempFolder;

// One row per unusable setting; lines is placed right after the section header.
struct Case {
  const char* lines;
  // What the warning must name: key, shown value and what is used instead.
  const char* key;
  const char* shown;
  const char* instead;
};

// The rows show the cases that count as unusable. A port outside 1 to 65535 or with trailing text
// is one; "8081x" is still reported but 8081 is kept. A timeout below 5, a contextTimeout of 0, a
// non-0/1 flag and a negative requestTimeout are others. So is a chainProxy without a nonzero
// port. Non-printing bytes are shown as '?'.
TEST(SettingsCheckTest, EachUnusableValueIsReportedOnceAtStartAndTheDefaultKept) {
  const Case cases[] = {
      {"port=abc\n", "port", "\"abc\"", "using 8080 instead"},
      {"port=99999\n", "port", "\"99999\"", "using 8080 instead"},
      {"port=8081x\n", "port", "\"8081x\"", "using 8081 instead"},
      {"timeout=banana\n", "timeout", "\"banana\"", "using 15 instead"},
      {"timeout=4\n", "timeout", "\"4\"", "using 15 instead"},
      {"contextTimeout=0\n", "contextTimeout", "\"0\"", "using 8 instead"},
      {"nonBlockingSockets=yes\n", "nonBlockingSockets", "\"yes\"", "using 1 instead"},
      {"requestTimeout=-3\n", "requestTimeout", "\"-3\"", "using 30 instead"},
      {"chainProxy=proxy.example\n", "chainProxy", "\"proxy.example\"", "using no upstream proxy instead"},
      {"chainProxy=127.0.0.1 0\n", "chainProxy", "\"127.0.0.1 0\"", "using no upstream proxy instead"},
      {"timeout=\x01\x02\xff\n", "timeout", "\"???\"", "using 15 instead"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    Recorder recorder;
    // The port under test comes first: a later port line would not be read.
    std::string port = std::string(c.key) == "port" ? "" : "port=" + std::to_string(FreePort()) + "\n";
    // Every row gets a free port unless it tests the port itself, so Start can listen.
    folder.Write("corvask.ini", std::string("[Velgrade]\n") + c.lines + port);
    Velgrade engine(folder.Path().c_str(), recorder.Callbacks(), &recorder);
    // Building the engine reports nothing; problems are kept until Start.
    EXPECT_TRUE(recorder.messages.empty()) << c.lines;
    engine.Start();
    ASSERT_FALSE(recorder.messages.empty()) << c.lines;
    const std::string& shown = recorder.messages[0];
    EXPECT_EQ(kMessageWarning, recorder.kinds[0]);
    // The message must name the full file path, the section and the key in this fixed form.
    EXPECT_NE(std::string::npos, shown.find(folder.Path() + "corvask.ini: section [Velgrade], key " + c.key))
        << shown;
    EXPECT_NE(std::string::npos, shown.find(c.shown)) << shown;
    EXPECT_NE(std::string::npos, shown.find(c.instead)) << shown;
    // Reported once: a second Start (which fails on the port) says nothing more about it.
    size_t count = recorder.messages.size();
    // The first engine still holds the port, so this Start fails; any new messages must not repeat
    // the warning text.
    engine.Start();
    for (size_t i = count; i < recorder.messages.size(); ++i) {
      EXPECT_EQ(std::string::npos, recorder.messages[i].find("cannot be used")) << recorder.messages[i];
    }
  }
}

TEST(SettingsCheckTest, UsableValuesSayNothing) {
  TempFolder folder;
  Recorder recorder;
  // Edge values that are accepted: timeout 30, contextTimeout 1, flag 0, and an empty chainProxy,
  // which means no upstream proxy without any warning.
  folder.Write("corvask.ini", "[Velgrade]\nport=" + std::to_string(FreePort()) +
                                  "\ntimeout=30\ncontextTimeout=1\nnonBlockingSockets=0\nchainProxy=\n"
                                  "requestTimeout=5\nVersionType=enterprise\n");
  Velgrade engine(folder.Path().c_str(), recorder.Callbacks(), &recorder);
  EXPECT_TRUE(engine.Start());
  for (const std::string& message : recorder.messages) {
    EXPECT_EQ(std::string::npos, message.find("cannot be used")) << message;
  }
}

TEST(SettingsCheckTest, AFileWithoutTheSectionIsReported) {
  // The length 16 is passed explicitly so the embedded NUL bytes stay in the body.
  for (const std::string& body : {std::string(""), std::string("\x7f"
                                                               "ELF\x02\x01\x01\0\0\0binary",
                                                               16)}) {
    TempFolder folder;
    Recorder recorder;
    folder.Write("corvask.ini", body);
    Velgrade engine(folder.Path().c_str(), recorder.Callbacks(), &recorder);
    // A file without the section leaves every setting at its default, here port 8080.
    EXPECT_EQ(8080, engine.GetListenPort());
    engine.Start();
    ASSERT_FALSE(recorder.messages.empty());
    // The missing-section warning is the first message, and its whole text is fixed.
    EXPECT_EQ(folder.Path() + "corvask.ini: there is no section [Velgrade]; every setting takes its default.",
              recorder.messages[0]);
    EXPECT_EQ(kMessageWarning, recorder.kinds[0]);
  }
}

TEST(SettingsCheckTest, ReadIntGivesTheProfileFunctionsValueOrTheFallback) {
  TempFolder folder;
  // Values that exercise the range check and its fallback: a plain number, one with blanks and a
  // sign, one with trailing text, and one beyond int range.
  folder.Write("s.ini", "[S]\nplain=12\nsigned= -4 \ntrailing=7kg\nlarge=99999999999999999999999\n");
  std::string file = folder.Path() + "s.ini";
  SettingsCheck check(file.c_str());
  // ReadInt's arguments are section, key, fallback, minimum and maximum.
  EXPECT_EQ(12, check.ReadInt("S", "plain", 1, 0, 100));
  EXPECT_EQ(-4, check.ReadInt("S", "signed", 1, -10, 100));
  EXPECT_EQ(1, check.ReadInt("S", "missing", 1, 0, 100));
  // Neither a missing key nor blanks around a number count as a problem.
  EXPECT_TRUE(check.Problems().empty());
  // "7kg" yields its leading 7 but is recorded as a problem; the oversized number gives the
  // fallback 1 and is recorded too, so two problems remain.
  EXPECT_EQ(7, check.ReadInt("S", "trailing", 1, 0, 100));
  EXPECT_EQ(1, check.ReadInt("S", "large", 1, 0, 100));
  EXPECT_EQ(2u, check.Problems().size());
}

}  // namespace
