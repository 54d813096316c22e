// Command lines of any shape: splitting them must not fail, and every
// argument after the program name that holds no blank, quote or backslash
// must come back unchanged when the line is joined again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Process.h"

using platform::SplitCommandLine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments = SplitCommandLine(line.c_str());
  std::string joined = "program";
  std::vector<std::string> plain;
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].empty() || arguments[i].find_first_of(" \t\"\\") != std::string::npos) continue;
    plain.push_back(arguments[i]);
    joined += " " + arguments[i];
  }
  std::vector<std::string> again = SplitCommandLine(joined.c_str());
  if (again.size() != plain.size() + 1) std::abort();
  for (size_t i = 0; i < plain.size(); ++i) {
    if (again[i + 1] != plain[i]) std::abort();
  }
  return 0;
}
