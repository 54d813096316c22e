#include "common/ZeroedFree.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace common {

namespace {

std::atomic<ZeroedFreeObserver> g_observer{nullptr};

}  // namespace

void ZeroAndFree(void* block, size_t size) {
  if (block == nullptr) return;
  // explicit_bzero is never optimised away and runs at memset speed.
  explicit_bzero(block, size);
  if (ZeroedFreeObserver observer = g_observer.load(std::memory_order_acquire)) observer(block, size);
  std::free(block);
}

ZeroedFreeObserver SetZeroedFreeObserver(ZeroedFreeObserver observer) {
  return g_observer.exchange(observer, std::memory_order_acq_rel);
}

}  // namespace common
