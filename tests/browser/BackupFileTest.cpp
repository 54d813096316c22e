/*
 * Checks the browser settings backup file, which holds a first line naming the browser kind and
 * then the saved record in Base64, and its recovery after a crash. BackupFile writes, reads and
 * deletes the file at a given path. BackupFileReader parses text fed to it in pieces and gives the
 * record and kind on Finish. RestoreFromBackupFile and RecoverBrowserSettingsAtStart write a found
 * record back into the browser's settings and report failures through a callback or message boxes.
 * TestWindowsFolder supplies a temporary folder whose .reg hive files hold the registry keys the
 * settings code reads.
 */
#include "browser/BackupFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "browser/CrashRecovery.h"
#include "browser/NavigatorSettings.h"
#include "common/Base64.h"
#include "platform/MessageBox.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/SplitPoints.h"

using browser::BackupFile;
using browser::BackupFileExists;
using browser::BackupFileReader;
using browser::BrowserKind;
using browser::DeleteBackupFile;
using browser::NavigatorSettings;
using browser::RecoverBrowserSettingsAtStart;
using browser::RestoreFromBackupFile;
using browser::WriteBackupFile;
using common::Base64Encode;
using platform::MB_ICONINFORMATION;

namespace {

// Fills the bytes with i*31+7 kept to its low eight bits, so each position has a known byte and a
// misplaced byte shows up in a comparison.
BinData Pattern(size_t length) {
  BinData data;
  EXPECT_EQ(data.SetLength(length), 0);
  for (size_t i = 0; i < length; ++i) data.GetData()[i] = static_cast<uint8_t>(i * 31 + 7);
  return data;
}

bool IsReadOnly(const std::string& path) {
  struct stat status {};
  // Read-only here means no write bit for owner, group or others (mask 0222); a failed stat counts
  // as not read-only.
  return stat(path.c_str(), &status) == 0 && (status.st_mode & 0222) == 0;
}

TEST(BackupFileTest, BodyLengthsAndNoLineBreaks) {
  TestWindowsFolder folder;
  // Each pair is a record length and its expected body length. Base64 uses four characters per
  // three bytes, rounded up, so 7180 bytes make ceil(7180/3) = 2394 groups, or 9576 characters,
  // all on one line.
  const std::pair<size_t, size_t> sizes[] = {{7180, 9576}, {2068, 2760}, {2651, 3536}};
  for (const auto& [length, encoded] : sizes) {
    BackupFile file(folder.File("velgrade.tmp").c_str());
    ASSERT_EQ(file.Write(Pattern(length), BrowserKind::Navigator), 0);
    std::string text = ReadText(folder.File("velgrade.tmp"));
    std::string firstLine = "[Netscape Navigator]\r\n";
    ASSERT_EQ(text.rfind(firstLine, 0), 0u);
    std::string body = text.substr(firstLine.size());
    EXPECT_EQ(body.size(), encoded);
    EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);
    // The written file is left read-only.
    EXPECT_TRUE(IsReadOnly(folder.File("velgrade.tmp")));
  }
}

TEST(BackupFileTest, EveryKindRoundTripsAndAReadOnlyFileIsReplaced) {
  TestWindowsFolder folder;
  BackupFile file(folder.File("velgrade.tmp").c_str());
  const BrowserKind kinds[] = {BrowserKind::Communicator,      BrowserKind::Navigator,
                               BrowserKind::InternetExplorer,  BrowserKind::Communicator45,
                               BrowserKind::InternetExplorer5, BrowserKind::Firefox,
                               BrowserKind::Chromium};
  for (BrowserKind kind : kinds) {
    // Each kind gets a different record length (100 plus its value), so a record read back under
    // the wrong kind would differ.
    BinData record = Pattern(100 + static_cast<size_t>(kind));
    ASSERT_EQ(file.Write(record, kind), 0) << static_cast<int>(kind);
    ASSERT_TRUE(file.Exists());
    BinData back;
    BrowserKind readKind = BrowserKind::Unknown;
    ASSERT_EQ(file.Read(back, readKind), 0);
    EXPECT_EQ(readKind, kind);
    EXPECT_TRUE(back == record);
  }
  // Unknown, and the value 7 cast to a kind, are both refused with 1.
  EXPECT_EQ(file.Write(Pattern(10), BrowserKind::Unknown), 1);
  EXPECT_EQ(file.Write(Pattern(10), static_cast<BrowserKind>(7)), 1);
  EXPECT_EQ(file.Delete(), 0);
  EXPECT_FALSE(file.Exists());
  // Deleting a file that is not there returns 1, and so does reading one.
  EXPECT_EQ(file.Delete(), 1);
  BinData record;
  BrowserKind kind = BrowserKind::Unknown;
  EXPECT_EQ(file.Read(record, kind), 1);
}

TEST(BackupFileReaderTest, FirstLines) {
  // The kind is found from the name in the first line, with or without a carriage return. Brackets
  // are not needed, as the junk line shows, and the 4.5 and 5.0 names are told apart from the
  // plain ones.
  const std::pair<const char*, BrowserKind> cases[] = {
      {"[Internet Explorer 5.0]\r\n", BrowserKind::InternetExplorer5},
      {"[Internet Explorer]\n", BrowserKind::InternetExplorer},
      {"[Netscape Communicator 4.5]\r\n", BrowserKind::Communicator45},
      {"[Netscape Communicator]\r\n", BrowserKind::Communicator},
      {"[Netscape Navigator]\n", BrowserKind::Navigator},
      {"junk Netscape Navigator junk\n", BrowserKind::Navigator},
      {"[Firefox]\r\n", BrowserKind::Firefox},
      {"[Chromium]\r\n", BrowserKind::Chromium},
  };
  for (const auto& [line, kind] : cases) {
    BackupFileReader reader;
    // Four Base64 characters after the first line give three bytes.
    std::string text = std::string(line) + "AAEC";
    reader.Feed(text.data(), text.size());
    BinData record;
    BrowserKind read = BrowserKind::Unknown;
    EXPECT_EQ(reader.Finish(record, read), 0) << line;
    EXPECT_EQ(read, kind) << line;
    EXPECT_EQ(record.GetLength(), 3u);
  }
  BackupFileReader unknown;
  std::string text = "[Mosaic]\r\nAAEC";
  unknown.Feed(text.data(), text.size());
  BinData record;
  BrowserKind read = BrowserKind::Unknown;
  // An unknown name makes Finish return 1 and leaves the kind Unknown.
  EXPECT_EQ(unknown.Finish(record, read), 1);
  EXPECT_EQ(read, BrowserKind::Unknown);
}

TEST(BackupFileReaderTest, BodyOverSeveralLinesAndDecodingErrors) {
  // The body may span several lines. A padding sign inside a group, or a fifth character left
  // over, is an error, while two trailing padding signs are accepted.
  const std::pair<const char*, int> cases[] = {
      {"[Internet Explorer]\r\nAAEC\r\nAwQF\r\n", 0},
      {"[Internet Explorer]\r\nA=EC", 1},
      {"[Internet Explorer]\r\nAAECA", 1},
      {"[Internet Explorer]\r\nAA==", 0},
  };
  for (const auto& [text, result] : cases) {
    BackupFileReader reader;
    reader.Feed(text, std::strlen(text));
    BinData record;
    BrowserKind kind = BrowserKind::Unknown;
    EXPECT_EQ(reader.Finish(record, kind), result) << text;
    if (result != 0) {
      EXPECT_EQ(record.GetLength(), 0u) << "nothing half-decoded is kept";
    }
  }
}

TEST(BackupFileReaderTest, OverlongFirstLineGoesOnIntoTheBody) {
  // The name plus 491 spaces is 511 characters, with AAEC still on that line; the six-byte result
  // shows AAEC is decoded together with AwQF rather than dropped with the first line.
  std::string text = "[Netscape Navigator]" + std::string(491, ' ') + "AAEC\r\nAwQF";
  BackupFileReader reader;
  reader.Feed(text.data(), text.size());
  BinData record;
  BrowserKind kind = BrowserKind::Unknown;
  ASSERT_EQ(reader.Finish(record, kind), 0);
  EXPECT_EQ(record.GetLength(), 6u);
}

TEST(BackupFileReaderTest, SplitAnywhereGivesTheSameResult) {
  // The first line is 29 characters long, so the break inserted at offset 400 falls inside the
  // Base64 body; the parse of the whole text is the reference for every split.
  std::string text = "[Netscape Communicator 4.5]\r\n" + std::string(Base64Encode(Pattern(700)).Text());
  text.insert(400, "\r\n");
  BackupFileReader whole;
  whole.Feed(text.data(), text.size());
  BinData wholeRecord;
  BrowserKind wholeKind = BrowserKind::Unknown;
  ASSERT_EQ(whole.Finish(wholeRecord, wholeKind), 0);
  // Each delivery cuts the same text into pieces, empty ones included, so the reader must carry
  // partial lines and Base64 groups from one piece to the next.
  for (const Delivery& delivery : EveryDeliveryAndEmptyPieces(text)) {
    BackupFileReader reader;
    for (std::string_view piece : delivery.pieces) reader.Feed(piece.data(), piece.size());
    BinData record;
    BrowserKind kind = BrowserKind::Unknown;
    ASSERT_EQ(reader.Finish(record, kind), 0) << delivery.name;
    ASSERT_EQ(kind, wholeKind);
    ASSERT_TRUE(record == wholeRecord) << delivery.name;
  }
}

// Counts calls through the int that the context points at.
void CountNotice(void* context) { ++*static_cast<int*>(context); }

TEST(CrashRecoveryTest, UnknownFirstLineIsKeptAndReportedTwice) {
  TestWindowsFolder folder;
  // An unknown browser name is reported twice, and the file is left byte for byte as it was.
  WriteText(folder.File("velgrade.tmp"), "[Mosaic 2.0]\r\nAAEC");
  int notices = 0;
  RestoreFromBackupFile(BackupFile(folder.File("velgrade.tmp").c_str()), CountNotice, &notices);
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(ReadText(folder.File("velgrade.tmp")), "[Mosaic 2.0]\r\nAAEC");
}

TEST(CrashRecoveryTest, UndecodableBodyIsReportedTwiceThenDeleted) {
  TestWindowsFolder folder;
  folder.InstallHive("HKEY_CURRENT_USER", "navigator_hkcu.reg");
  const std::string before = ReadText(folder.File("HKEY_CURRENT_USER.reg"));
  // A padding sign in the second position makes the body undecodable; the file is deleted after
  // two notices and the hive is not touched.
  WriteText(folder.File("velgrade.tmp"), "[Netscape Navigator]\r\nA=AA");
  int notices = 0;
  RestoreFromBackupFile(BackupFile(folder.File("velgrade.tmp").c_str()), CountNotice, &notices);
  EXPECT_EQ(notices, 2);
  EXPECT_FALSE(BackupFile(folder.File("velgrade.tmp").c_str()).Exists());
  EXPECT_EQ(ReadText(folder.File("HKEY_CURRENT_USER.reg")), before) << "nothing written";
}

TEST(CrashRecoveryTest, RecordThatCannotBeWrittenBackIsKept) {
  TestWindowsFolder folder;
  BinData record;
  ASSERT_EQ(record.SetLength(7180), 0);
  std::memset(record.GetData(), 0, 7180);
  BackupFile file(folder.File("velgrade.tmp").c_str());
  // With no Navigator hive installed yet, restoring this record of zero bytes fails with one
  // notice, and the file is kept for a later try.
  ASSERT_EQ(file.Write(record, BrowserKind::Navigator), 0);
  int notices = 0;
  RestoreFromBackupFile(file, CountNotice, &notices);
  EXPECT_EQ(notices, 1) << "no Netscape proxy key to write to";
  EXPECT_TRUE(file.Exists());
  folder.InstallHive("HKEY_CURRENT_USER", "navigator_hkcu.reg");
  // Once the hive exists, the same file is restored with no new notice (the count stays 1) and
  // then deleted.
  RestoreFromBackupFile(file, CountNotice, &notices);
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(file.Exists());
}

TEST(CrashRecoveryTest, NoFileDoesNothing) {
  TestWindowsFolder folder;
  int notices = 0;
  RestoreFromBackupFile(BackupFile(folder.File("velgrade.tmp").c_str()), CountNotice, &notices);
  EXPECT_EQ(notices, 0);
}

TEST(CrashRecoveryTest, StartUpStepRestoresFromTheCurrentFolderAndShowsMessage2129) {
  TestWindowsFolder folder;
  folder.InstallHive("HKEY_CURRENT_USER", "navigator_hkcu.reg");
  NavigatorSettings settings;
  BinData record;
  ASSERT_TRUE(settings.SaveSettings(record));
  ASSERT_TRUE(settings.PointBrowserAtProxy("127.0.0.1", 8080, 0, record));
  std::string previous = std::filesystem::current_path().string();
  // WriteBackupFile, BackupFileExists and the recovery step take no path and use velgrade.tmp in
  // the current folder, so the test moves there and moves back at the end.
  std::filesystem::current_path(folder.Path());
  EXPECT_EQ(WriteBackupFile(record, BrowserKind::Navigator), 0);
  EXPECT_TRUE(BackupFileExists());
  MessageBoxRecorder boxes;
  RecoverBrowserSettingsAtStart();
  // A successful recovery shows no message box.
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_FALSE(BackupFileExists());
  BinData after;
  ASSERT_TRUE(settings.SaveSettings(after));
  EXPECT_TRUE(after == record);

  // An unknown first line makes the start-up step fail with two boxes. The first carries the
  // information icon (0xF0 masks the icon bits), and the file is kept.
  WriteText("velgrade.tmp", "[Unknown]\r\n");
  RecoverBrowserSettingsAtStart();
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_NE(boxes.boxes[0].text.find("failed to restore the browser's settings"), std::string::npos);
  EXPECT_EQ(boxes.boxes[0].type & 0xF0, MB_ICONINFORMATION);
  EXPECT_TRUE(BackupFileExists());
  // Deleted by hand so that a later start in this folder finds nothing.
  EXPECT_EQ(DeleteBackupFile(), 0);
  std::filesystem::current_path(previous);
}

}  // namespace
