#pragma once

#include <cstddef>

namespace common {

// Frees heap blocks that may hold secrets: every byte of the block is set to
// zero, in a way the compiler keeps, before it goes back to the allocator.
// block may be null (then nothing happens); size is the whole allocation.
void ZeroAndFree(void* block, size_t size);

// Called by ZeroAndFree with each block it has just zeroed, before the block
// is freed; lets a test see what the buffers wipe without reading freed
// memory. Called on whichever thread frees.
using ZeroedFreeObserver = void (*)(const void* block, size_t size);

// Installs observer (null: none); returns the one it replaces.
ZeroedFreeObserver SetZeroedFreeObserver(ZeroedFreeObserver observer);

}  // namespace common
