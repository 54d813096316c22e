/*
 * Backs LogRing with one deque made on first use; Add pushes at the front and drops from the back,
 * so the front is always the newest line.
 */
#include "app/LogRing.h"

namespace app {

namespace {

std::deque<GString>& Ring() {
  static std::deque<GString> ring;
  return ring;
}

}  // namespace

void LogRing::Add(const char* line) {
  std::deque<GString>& ring = Ring();
  if (ring.size() >= kCapacity) ring.pop_back();
  ring.emplace_front(line != nullptr ? line : "");
}

const std::deque<GString>& LogRing::Lines() { return Ring(); }

void LogRing::Clear() { Ring().clear(); }

}  // namespace app
