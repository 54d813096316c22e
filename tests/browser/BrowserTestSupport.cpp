/*
 * Gives the browser tests a throwaway folder that stands in for the Windows folder and the
 * desktop's home and XDG folders, plus small file helpers and a message-box recorder. The folder's
 * constructor points the environment variables at itself after saving their old values, and the
 * destructor puts them back. InstallHive reads a fixture, substitutes the folder path and writes
 * it into the folder as a .reg file. MessageBoxRecorder hooks message boxes for its lifetime,
 * logging each one and returning a fixed answer.
 */
#include "tests/browser/BrowserTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/MessageBox.h"

using platform::SetMessageBoxHook;

namespace {

// The desktop the tests see: folders inside the test's own folder.
const std::pair<const char*, const char*> kDesktopFolders[] = {
    {"HOME", "home"},
    {"XDG_CONFIG_HOME", "home/.config"},
    {"XDG_CONFIG_DIRS", "etc/xdg"},
    {"XDG_DATA_HOME", "home/.local/share"},
    {"XDG_DATA_DIRS", "usr/share"},
    {"CHROME_CONFIG_HOME", "home/.config"},
};

}  // namespace

TestWindowsFolder::TestWindowsFolder() {
  // A failed mkdtemp is only recorded as a non-fatal failure, and construction carries on with
  // whatever path the folder reports.
  if (folder_.Path().empty()) ADD_FAILURE() << "mkdtemp failed";
  path_ = folder_.Path();
  setenv("VELGRADE_WINDIR", path_.c_str(), 1);
  for (const auto& [name, folder] : kDesktopFolders) {
    const char* old = getenv(name);
    // Unset and empty are kept apart (nullopt versus ""), so the destructor can unset a variable
    // that was absent rather than leave it empty.
    savedEnvironment_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, (path_ + "/" + folder).c_str(), 1);
  }
}

TestWindowsFolder::~TestWindowsFolder() {
  // VELGRADE_WINDIR is not saved by the constructor, so it is always removed here, whatever it
  // held before.
  unsetenv("VELGRADE_WINDIR");
  for (const auto& [name, value] : savedEnvironment_) {
    if (value.has_value()) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void TestWindowsFolder::InstallHive(const std::string& hiveName, const std::string& fixture) const {
  // For example, hiveName "HKEY_CLASSES_ROOT" writes Path()/HKEY_CLASSES_ROOT.reg, with every
  // "@DIR@" in the fixture turned into the folder's path.
  WriteText(File(hiveName + ".reg"), ReplaceAll(ReadText(FixturePath(fixture)), "@DIR@", path_));
}

std::string FixturePath(const std::string& name) { return std::string(VELGRADE_TEST_DATA) + "/browser/" + name; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened leaves nothing to copy, so the result is an empty string.
  out << in.rdbuf();
  return out.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream state is checked after writing, so both a failed open and a failed write end up as
  // a non-fatal test failure.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not scanned again; "@DIR@/@DIR@" with "/t" becomes "/t//t".
    pos += to.size();
  }
  return text;
}

namespace {

// The hook ignores the window and caption arguments; a null text is stored as an empty string.
int RecordBox(void* context, void*, const char* text, const char*, UINT type) {
  auto* recorder = static_cast<MessageBoxRecorder*>(context);
  recorder->boxes.push_back({text != nullptr ? text : "", type});
  return recorder->answer;
}

}  // namespace

MessageBoxRecorder::MessageBoxRecorder(int answer) : answer(answer) { SetMessageBoxHook(RecordBox, this); }

// The hook is cleared outright rather than restored, so recorders should not overlap.
MessageBoxRecorder::~MessageBoxRecorder() { SetMessageBoxHook(nullptr, nullptr); }
