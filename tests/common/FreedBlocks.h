#pragma once

#include <cstddef>
#include <vector>

#include "common/ZeroedFree.h"

// Records every block ZeroAndFree frees while it lives, with whether the
// block was all zeros at that moment. One at a time, on the test's thread.
class FreedBlocks {
 public:
  FreedBlocks() { previous_ = common::SetZeroedFreeObserver(&Record); }
  ~FreedBlocks() {
    common::SetZeroedFreeObserver(previous_);
    Blocks().clear();
  }
  FreedBlocks(const FreedBlocks&) = delete;
  FreedBlocks& operator=(const FreedBlocks&) = delete;

  // True when the block at address was freed, all zeros, and was size bytes
  // long (any size when size is 0).
  bool FreedZeroed(const void* address, size_t size = 0) const {
    for (const Block& block : Blocks()) {
      if (block.address == address && block.zero && (size == 0 || block.size == size)) return true;
    }
    return false;
  }

 private:
  struct Block {
    const void* address;
    size_t size;
    bool zero;
  };

  static std::vector<Block>& Blocks() {
    static std::vector<Block> blocks;
    return blocks;
  }

  static void Record(const void* address, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(address);
    bool zero = true;
    for (size_t i = 0; i < size; ++i) zero = zero && bytes[i] == 0;
    Blocks().push_back(Block{address, size, zero});
  }

  common::ZeroedFreeObserver previous_ = nullptr;
};
