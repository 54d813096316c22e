#pragma once

#include <array>

#include "common/BinData.h"
#include "common/GString.h"

namespace browser {

// The saved-settings record of FirefoxSettings: the profile folder and, for
// each preference the program changes, its literal before the change or the
// fact that the profile did not set it. As text:
//
//   [Firefox]\n
//   /home/user/.mozilla/firefox/abcd.default-esr\n
//   network.proxy.type=1\n          (a preference the profile set)
//   network.proxy.http\n            (one it did not set)
//
// with every preference of kNames exactly once, in any order.
class FirefoxRecord {
 public:
  static constexpr size_t kCount = 8;
  // The preferences saved, changed and restored.
  static const std::array<const char*, kCount> kNames;
  static constexpr size_t kType = 0;
  static constexpr size_t kHttp = 1;
  static constexpr size_t kHttpPort = 2;
  static constexpr size_t kShareSettings = 3;
  static constexpr size_t kAutoconfigUrl = 4;
  static constexpr size_t kNoProxiesOn = 5;
  static constexpr size_t kHijackLocalhost = 6;
  static constexpr size_t kWarnSubmitInsecure = 7;

  GString folder;
  std::array<bool, kCount> present{};
  std::array<GString, kCount> values;

  // False when a folder or value cannot be written on one line.
  bool Encode(BinData& record) const;
  // False, leaving this record unusable, for anything but a whole record:
  // unknown first line, a folder that is not absolute, an unknown, repeated
  // or missing preference, an empty value.
  bool Decode(const BinData& record);
};

}  // namespace browser
