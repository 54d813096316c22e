#pragma once

#include <cstddef>
#include <cstdint>

// The toolkit status that BinData reports when memory runs out.
constexpr int16_t kStatusNoMemory = -101;

// The program's byte buffer: tokens, bodies, key material and saved settings
// records. Growing keeps the bytes and reserves 20 bytes more than asked, so a
// run of small appends does not reallocate each time; length 0 frees the
// buffer. Operations that allocate return a toolkit status: 0 on success,
// kStatusNoMemory when the allocation failed (the buffer is then unchanged).
//
// Every allocation is zeroed before it is freed (destruction, length 0,
// Clear, growth into a new block, move assignment), and bytes cut off by a
// shorter length or a shorter Assign are zeroed at once, so key material
// never goes back to the allocator.
//
// Removing from the front moves no bytes: the data then starts further into
// the allocation, and that room is reused (the bytes moved down once) when a
// later growth would otherwise reallocate. A buffer drained from the front
// while it is appended to (a send queue) so costs each byte one copy at most.
class BinData {
 public:
  BinData() = default;
  BinData(const void* bytes, size_t length);
  BinData(const BinData& other);
  BinData(BinData&& other) noexcept;
  ~BinData();

  BinData& operator=(const BinData& other);
  BinData& operator=(BinData&& other) noexcept;

  int16_t SetLength(size_t length);
  // Makes room for at least capacity bytes without changing the length.
  int16_t Reserve(size_t capacity);
  int16_t Assign(const void* bytes, size_t length);
  int16_t Append(const void* bytes, size_t length);
  int16_t Append(uint8_t byte);
  int16_t Append(const BinData& other) { return Append(other.data_, other.length_); }

  // Copies the last count bytes (all of them when count exceeds the length)
  // into out, replacing what out held.
  int16_t GetLast(size_t count, BinData& out) const;
  // Drops the first count bytes (all of them when count exceeds the length).
  void RemoveFirst(size_t count);
  // Room for count more bytes right after the data (null when it cannot be
  // made), to receive into; Append of bytes written there takes them
  // without moving them. Valid until the next change of the buffer.
  uint8_t* Spare(size_t count);

  size_t GetLength() const { return length_; }
  // The bytes that fit from GetData() on without a reallocation.
  size_t GetCapacity() const { return capacity_; }
  bool IsEmpty() const { return length_ == 0; }
  uint8_t* GetData() { return data_; }
  const uint8_t* GetData() const { return data_; }

  bool operator==(const BinData& other) const;

  // Overwrites the bytes (the whole allocation) with zeros.
  void Wipe();
  // Wipe, then free (as length 0 does).
  void Clear();

 private:
  size_t Front() const { return static_cast<size_t>(data_ - base_); }
  // Makes room for length bytes from data_ on (moving the bytes down into
  // the room at the front, or reallocating), without changing the length.
  int16_t MakeRoom(size_t length);
  void Release();

  // The allocation; data_ lies within it.
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};
