#include "common/ScopedCount.h"

#include <gtest/gtest.h>

using common::ScopedCount;

namespace {

// Returns early, or throws, while counter is raised; reports what it saw.
int RaiseAndLeave(int& counter, int way) {
  ScopedCount busy(counter);
  if (way == 0) return counter;
  if (way == 1) throw counter;
  ScopedCount nested(counter);
  return counter;
}

}  // namespace

TEST(ScopedCount, LowersTheCounterOnEveryWayOut) {
  int counter = 5;
  EXPECT_EQ(RaiseAndLeave(counter, 0), 6);
  EXPECT_EQ(counter, 5);
  EXPECT_THROW(RaiseAndLeave(counter, 1), int);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(RaiseAndLeave(counter, 2), 7);
  EXPECT_EQ(counter, 5);
}
