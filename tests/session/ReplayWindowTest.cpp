/*
 * Table-driven tests of a sequence-number replay window. RunSteps passes each number to Check and
 * compares the verdict, calling Accept only for kNew, so each step sees the state left by earlier
 * accepts. Cases cover numbers out of order within the window, numbers that fall behind after the
 * window advances, jumps near the top of the 64-bit range, and Check alone leaving the state
 * unchanged.
 */
#include "session/ReplayWindow.h"

#include <gtest/gtest.h>

using session::ReplayWindow;
using Verdict = session::ReplayWindow::Verdict;

namespace {

struct Step {
  uint64_t sequence;
  Verdict verdict;
};

// Each step is checked, then accepted when new.
void RunSteps(std::initializer_list<Step> steps) {
  ReplayWindow window;
  int index = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(step.verdict, window.Check(step.sequence)) << "step " << index << " seq " << step.sequence;
    if (step.verdict == Verdict::kNew) window.Accept(step.sequence);
    ++index;
  }
}

TEST(ReplayWindowTest, AcceptsEachNumberOnceInAnyOrderWithinTheWindow) {
  RunSteps({{0, Verdict::kNew},
            {0, Verdict::kReplayed},
            {1, Verdict::kNew},
            {5, Verdict::kNew},
            {3, Verdict::kNew},
            {2, Verdict::kNew},
            {4, Verdict::kNew},
            {3, Verdict::kReplayed},
            {5, Verdict::kReplayed}});
}

// The window spans 64 numbers: 100 − 63 = 37 and 164 − 63 = 101, so 36 and 100 are too old at
// those points.
TEST(ReplayWindowTest, RefusesNumbersOlderThanTheWindow) {
  // After 100 the window holds 37 to 100; after 164 it holds 101 to 164.
  RunSteps({{100, Verdict::kNew},
            {36, Verdict::kTooOld},
            {35, Verdict::kTooOld},
            {37, Verdict::kNew},
            {164, Verdict::kNew},
            {100, Verdict::kTooOld},
            {101, Verdict::kNew},
            {101, Verdict::kReplayed}});
}

TEST(ReplayWindowTest, SurvivesLargeJumpsAndTheHighestNumber) {
  // UINT64_MAX − 2 is still new after UINT64_MAX is accepted, so the window must not overflow at
  // the highest number.
  RunSteps({{5, Verdict::kNew},
            {UINT64_MAX - 1, Verdict::kNew},
            {5, Verdict::kTooOld},
            {UINT64_MAX, Verdict::kNew},
            {UINT64_MAX - 1, Verdict::kReplayed},
            {UINT64_MAX - 2, Verdict::kNew}});
}

// Only Accept records a number, so checking 7 twice gives kNew both times.
TEST(ReplayWindowTest, CheckingRecordsNothing) {
  ReplayWindow window;
  EXPECT_EQ(Verdict::kNew, window.Check(7));
  EXPECT_EQ(Verdict::kNew, window.Check(7));
}

}  // namespace
