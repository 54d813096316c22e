/*
 * Keeps, for each reference number, a count of wrong codes and the time its pause ends, all behind
 * one mutex. MayTry reads the end time, NoteFailure raises the count and moves the end time, and
 * NoteSuccess forgets the number.
 */
#include "server/AttemptLimiter.h"

#include <algorithm>

bool AttemptLimiter::MayTry(int32_t reference, Clock::time_point now, std::chrono::seconds& wait) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = records_.find(reference);
  if (found == records_.end() || now >= found->second.pausedUntil) return true;
  // Rounding up means that 0.3 s left is reported as 1 s, so a refused caller is never told to
  // wait 0 s.
  wait = std::chrono::ceil<std::chrono::seconds>(found->second.pausedUntil - now);
  return false;
}

std::chrono::seconds AttemptLimiter::NoteFailure(int32_t reference, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (records_.size() >= kMaxTracked && records_.count(reference) == 0) {
    // A record still below kFreeFailures keeps its default end time, so it is evicted before any
    // record that was ever paused.
    auto stalest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
      return a.second.pausedUntil < b.second.pausedUntil;
    });
    records_.erase(stalest);
  }
  Record& record = records_[reference];
  ++record.failures;
  if (record.failures < kFreeFailures) return std::chrono::seconds(0);
  // Failures 5, 6 and 7 give pauses of 2, 4 and 8 s. From the sixteenth failure (2 s × 2^11 = 4096
  // s) the pause is held at 3600 s, and capping the shift at 20 keeps it in range however many
  // failures come.
  unsigned doublings = std::min(record.failures - kFreeFailures, 20u);
  std::chrono::seconds pause = std::min<std::chrono::seconds>(kFirstPause * (1u << doublings), kLongestPause);
  record.pausedUntil = now + pause;
  return pause;
}

void AttemptLimiter::NoteSuccess(int32_t reference) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.erase(reference);
}
