#pragma once

#include <string>
#include <vector>

#include "engine/Velgrade.h"
#include "tests/support/TempFolder.h"

// Helpers shared by the engine and secure-channel tests: a private folder
// with a corvask.ini, a free loopback port, and callbacks that record what
// the engine shows and logs.
namespace enginetest {

// A fresh folder under the temporary folder, removed with everything in it
// when the object goes away (the tests' shared TempFolder, seen as the
// engine takes its folder). Path() ends with '/'.
class TempFolder {
 public:
  TempFolder() : path_(folder_.Path() + "/") {}

  const std::string& Path() const { return path_; }
  void Write(const std::string& name, const std::string& content) const { folder_.Write(name, content); }
  std::string Read(const std::string& name) const { return folder_.Read(name); }

 private:
  ::TempFolder folder_;
  std::string path_;
};

// A loopback port that was free a moment ago.
int FreePort();

// What the engine handed to its callbacks.
struct Recorder {
  std::vector<std::string> messages;
  std::vector<int> kinds;
  std::vector<std::string> logLines;

  engine::EngineCallbacks Callbacks() const;
  bool Logged(const std::string& fragment) const;
};

// The own-address lookup of a machine whose name resolves to 127.0.0.1, for
// Velgrade::SetOwnAddressResolver: what a test sees then does not depend on
// how the machine resolves its own name.
bool ResolveToLoopback(const char* name, uint32_t& address);

// A corvask.ini of section Velgrade with the given port and extra lines.
std::string IniWithPort(int port, const std::string& extraLines = "");

}  // namespace enginetest
