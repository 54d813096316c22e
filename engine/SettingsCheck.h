#pragma once

#include <vector>

#include "common/GString.h"

namespace engine {

// Reads numbers from one section of an INI file the way the profile
// functions do (leading decimal digits, the default when the key is
// missing) and remembers every value that cannot be used as written, with
// what is used instead, so that the program can say so once.
class SettingsCheck {
 public:
  // file is the INI file's path; it must outlive the object.
  explicit SettingsCheck(const char* file) : file_(file) {}

  // The number of key in section: fallback when the key is missing or empty.
  // A value without leading digits or outside low..high gives fallback; a
  // value with more after its digits gives what the digits give. All three
  // are noted as problems.
  int ReadInt(const char* section, const char* key, int fallback, int low, int high);

  // Notes a file that can be read but holds no section of that name (an
  // empty file, or one that is not an INI file at all).
  void RequireSection(const char* section);

  // Notes that value of key cannot be used and instead is used.
  void Note(const char* section, const char* key, const char* value, const char* instead);

  // One line per problem (messages 2175 and 2176), in the order found.
  const std::vector<GString>& Problems() const { return problems_; }

 private:
  const char* file_;
  std::vector<GString> problems_;
};

}  // namespace engine
