#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

// Limits guessing of authorization codes: after kFreeFailures wrong codes
// for one reference number, that number is refused without a check for a
// pause that doubles with each further failure (kFirstPause up to
// kLongestPause). A right code clears its number's record. Other reference
// numbers are not affected. Thread-safe; at most kMaxTracked numbers are
// remembered (the one paused longest ago gives way).
class AttemptLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr unsigned kFreeFailures = 5;
  static constexpr std::chrono::seconds kFirstPause{2};
  static constexpr std::chrono::seconds kLongestPause{3600};
  static constexpr size_t kMaxTracked = 100000;

  // Whether reference may be checked now; when not, wait says for how long.
  bool MayTry(int32_t reference, Clock::time_point now, std::chrono::seconds& wait);
  // Notes a wrong code; the pause it starts (zero when none).
  std::chrono::seconds NoteFailure(int32_t reference, Clock::time_point now);
  void NoteSuccess(int32_t reference);

 private:
  struct Record {
    unsigned failures = 0;
    Clock::time_point pausedUntil;
  };

  std::mutex lock_;
  std::map<int32_t, Record> records_;
};
