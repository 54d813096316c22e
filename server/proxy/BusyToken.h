#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace vserver {

// Counts one connection in a shared busy counter for as long as the token
// lives. Moving the token hands the count on with the connection (from the
// reading table to a worker, from a worker to the sending table); a
// moved-from or default token counts nothing. The counter is not owned and
// must outlive every token.
class BusyToken {
 public:
  BusyToken() = default;
  explicit BusyToken(std::atomic<size_t>& counter) : counter_(&counter) { ++*counter_; }
  BusyToken(BusyToken&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
  BusyToken& operator=(BusyToken&& other) noexcept {
    if (this != &other) {
      Release();
      counter_ = std::exchange(other.counter_, nullptr);
    }
    return *this;
  }
  ~BusyToken() { Release(); }

  BusyToken(const BusyToken&) = delete;
  BusyToken& operator=(const BusyToken&) = delete;

 private:
  void Release() {
    if (counter_ != nullptr) --*counter_;
    counter_ = nullptr;
  }

  std::atomic<size_t>* counter_ = nullptr;
};

}  // namespace vserver
