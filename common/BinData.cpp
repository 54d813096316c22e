/*
 * Implements a byte buffer whose data window (data_, length_, capacity_) can start past the
 * allocation's base, because RemoveFirst just advances data_. All growth goes through MakeRoom.
 * MakeRoom first slides the bytes back to the base when that frees enough room; otherwise it
 * allocates 20 bytes more than needed, then zeroes and frees the old block. Input that lies inside
 * the buffer is copied to a temporary first, so a reallocation cannot free it mid-copy.
 */
#include "common/BinData.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

#include "common/ZeroedFree.h"

using common::ZeroAndFree;

BinData::BinData(const void* bytes, size_t length) { Assign(bytes, length); }

BinData::BinData(const BinData& other) { Assign(other.data_, other.length_); }

// The source is left owning nothing, so only this object later zeroes and frees the allocation.
BinData::BinData(BinData&& other) noexcept
    : base_(other.base_), data_(other.data_), length_(other.length_), capacity_(other.capacity_) {
  other.base_ = nullptr;
  other.data_ = nullptr;
  other.length_ = 0;
  other.capacity_ = 0;
}

BinData::~BinData() { ZeroAndFree(base_, Front() + capacity_); }

void BinData::Release() {
  ZeroAndFree(base_, Front() + capacity_);
  base_ = nullptr;
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

BinData& BinData::operator=(const BinData& other) {
  if (this != &other) Assign(other.data_, other.length_);
  return *this;
}

BinData& BinData::operator=(BinData&& other) noexcept {
  if (this != &other) {
    Release();
    base_ = other.base_;
    data_ = other.data_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.base_ = nullptr;
    other.data_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

int16_t BinData::SetLength(size_t length) {
  if (length == 0) {
    Release();
    return 0;
  }
  size_t old = length_;
  int16_t status = MakeRoom(length);
  if (status != 0) return status;
  // Growth fills with zeros, and shrinking wipes the cut bytes at once: cutting 10 bytes to 4
  // clears bytes 4 to 9.
  if (length > old) std::memset(data_ + old, 0, length - old);
  if (length < old) explicit_bzero(data_ + length, old - length);
  length_ = length;
  return 0;
}

int16_t BinData::MakeRoom(size_t length) {
  // Bytes move down only when growth is needed and that room then suffices. With 30 bytes
  // allocated, data at offset 10, length 5 and capacity 20, asking for 25 moves the 5 bytes down
  // and makes capacity 30.
  if (length > capacity_ && Front() >= length_ && length <= Front() + capacity_) {
    // The room freed at the front is at least as large as what moves.
    std::memmove(base_, data_, length_);
    capacity_ += Front();
    data_ = base_;
  }
  if (length > capacity_) {
    size_t capacity = length + 20;
    // Catches size_t wraparound when length is near its maximum.
    if (capacity < length) return kStatusNoMemory;
    auto* fresh = static_cast<uint8_t*>(std::malloc(capacity));
    if (fresh == nullptr) return kStatusNoMemory;
    if (length_ != 0) std::memcpy(fresh, data_, length_);
    // The room after the data is not zeroed here: SetLength zeroes what it
    // adds, and the rest is written before it is read.
    ZeroAndFree(base_, Front() + capacity_);  // the old buffer may hold key material
    base_ = fresh;
    data_ = fresh;
    capacity_ = capacity;
  }
  return 0;
}

int16_t BinData::Reserve(size_t capacity) {
  if (capacity <= capacity_) return 0;
  return MakeRoom(capacity);
}

int16_t BinData::Assign(const void* bytes, size_t length) {
  // Bytes from this buffer's own data are copied out first, because the Append below may
  // reallocate and free them.
  if (length != 0 && bytes >= data_ && bytes < data_ + length_) {
    BinData copy(bytes, length);
    if (copy.length_ != length) return kStatusNoMemory;
    *this = std::move(copy);
    return 0;
  }
  size_t old = length_;
  length_ = 0;
  int16_t status = Append(bytes, length);
  // What the new bytes did not cover may be key material.
  if (status == 0 && length < old) explicit_bzero(data_ + length, old - length);
  return status;
}

int16_t BinData::Append(const void* bytes, size_t length) {
  if (length == 0) return 0;
  if (bytes == nullptr) return 0;
  // Only growth moves or frees the bytes, so a source inside the buffer is copied out just in that
  // case.
  if (bytes >= data_ && bytes < data_ + length_ && length_ + length > capacity_) {
    BinData copy(bytes, length);
    if (copy.length_ != length) return kStatusNoMemory;
    return Append(copy.data_, copy.length_);
  }
  size_t old = length_;
  if (old + length < old) return kStatusNoMemory;
  // The new bytes are written over at once: no zeroing first.
  int16_t status = MakeRoom(old + length);
  if (status != 0) return status;
  // Bytes received in place (Spare) are where they belong already.
  if (bytes != data_ + old) std::memmove(data_ + old, bytes, length);
  length_ = old + length;
  return 0;
}

int16_t BinData::Append(uint8_t byte) { return Append(&byte, 1); }

int16_t BinData::GetLast(size_t count, BinData& out) const {
  if (count > length_) count = length_;
  if (&out == this) {
    BinData copy;
    int16_t status = GetLast(count, copy);
    if (status == 0) out = std::move(copy);
    return status;
  }
  return out.Assign(data_ + (length_ - count), count);
}

uint8_t* BinData::Spare(size_t count) {
  // Also null for an empty, unallocated buffer asked for 0, since there is no storage to point
  // into.
  if (length_ + count < length_ || MakeRoom(length_ + count) != 0 || data_ == nullptr) return nullptr;
  return data_ + length_;
}

void BinData::RemoveFirst(size_t count) {
  if (count >= length_) count = length_;
  data_ += count;
  capacity_ -= count;
  length_ -= count;
  // Draining to empty makes the whole allocation usable again: capacity 20 at offset 10 becomes 30
  // at offset 0.
  if (length_ == 0) {
    capacity_ += Front();
    data_ = base_;
  }
}

bool BinData::operator==(const BinData& other) const {
  // The length test keeps memcmp away from a data_ that is null when empty.
  return length_ == other.length_ && (length_ == 0 || std::memcmp(data_, other.data_, length_) == 0);
}

void BinData::Wipe() {
  // explicit_bzero is never optimised away and runs at memset speed.
  if (base_ != nullptr) explicit_bzero(base_, Front() + capacity_);
}

void BinData::Clear() { Release(); }
