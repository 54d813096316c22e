#pragma once

#include <deque>

#include "common/GString.h"

namespace app {

// The latest engine log lines of the process, newest first, at most
// kCapacity of them; the diagnostics dialog writes them out in this order.
class LogRing {
 public:
  static constexpr size_t kCapacity = 100;

  // Inserts line at the front, dropping the oldest line when full.
  static void Add(const char* line);
  static const std::deque<GString>& Lines();
  static void Clear();
};

}  // namespace app
