#pragma once

namespace common {

// Raises a counter by one for its own lifetime and lowers it again on every
// way out of the scope that holds it (a busy or nesting count). The counter
// is not owned and must outlive the guard.
class ScopedCount {
 public:
  explicit ScopedCount(int& counter) : counter_(counter) { ++counter_; }
  ~ScopedCount() { --counter_; }

  ScopedCount(const ScopedCount&) = delete;
  ScopedCount& operator=(const ScopedCount&) = delete;

 private:
  int& counter_;
};

}  // namespace common
