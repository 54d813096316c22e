/*
 * Tests BinData, a growable byte buffer. It checks the growth policy of 20 spare bytes past the
 * request, copies, appends from its own bytes, and trimming from the front by moving the data
 * pointer. It also checks in-place receiving through Spare and failure on huge sizes. FreedBlocks
 * installs an observer on ZeroAndFree, so the tests can check that each released block and each
 * cut-off byte is zero before the memory is given back.
 */
#include "common/BinData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "tests/common/FreedBlocks.h"

// Growth reserves the new length plus 20: SetLength(10) gives capacity 30, and 25 still fits.
// SetLength(31) gives 51.
TEST(BinData, GrowthReservesTwentyMoreThanAsked) {
  BinData b;
  ASSERT_EQ(b.SetLength(10), 0);
  EXPECT_EQ(b.GetLength(), 10u);
  EXPECT_EQ(b.GetCapacity(), 30u);
  ASSERT_EQ(b.SetLength(25), 0);  // within capacity: no reallocation
  EXPECT_EQ(b.GetCapacity(), 30u);
  ASSERT_EQ(b.SetLength(31), 0);
  EXPECT_EQ(b.GetCapacity(), 51u);
}

// Bytes gained by growing read as zero, as byte 99 shows. Length 0 releases the block, leaving a
// null data pointer and no capacity.
TEST(BinData, GrowingKeepsBytesAndZeroLengthFrees) {
  BinData b("abc", 3);
  ASSERT_EQ(b.SetLength(100), 0);
  EXPECT_EQ(std::memcmp(b.GetData(), "abc", 3), 0);
  EXPECT_EQ(b.GetData()[99], 0);
  b.SetLength(0);
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_EQ(b.GetCapacity(), 0u);
}

TEST(BinData, AppendsRemovesAndTakesTheTail) {
  BinData b;
  b.Append("hello ", 6);
  b.Append(uint8_t{'w'});
  // Appends two bytes taken from the buffer itself, so the source must stay valid while the buffer
  // may grow.
  b.Append(b.GetData(), 2);  // from its own bytes
  EXPECT_EQ(BinData("hello whe", 9), b);
  BinData tail;
  ASSERT_EQ(b.GetLast(3, tail), 0);
  EXPECT_EQ(BinData("whe", 3), tail);
  // Asking for more than the length yields the whole buffer. RemoveFirst beyond the length empties
  // it.
  ASSERT_EQ(b.GetLast(100, tail), 0);
  EXPECT_EQ(tail, b);
  b.RemoveFirst(6);
  EXPECT_EQ(BinData("whe", 3), b);
  b.RemoveFirst(10);
  EXPECT_TRUE(b.IsEmpty());
}

// Wipe zeroes the bytes but keeps the length. Only Clear empties the buffer.
TEST(BinData, ClearWipesBeforeFreeing) {
  BinData b("key material", 12);
  b.Wipe();
  for (size_t i = 0; i < b.GetLength(); ++i) EXPECT_EQ(b.GetData()[i], 0);
  b.Clear();
  EXPECT_TRUE(b.IsEmpty());
}

TEST(BinData, HugeLengthFailsWithTheNoMemoryStatus) {
  BinData b("x", 1);
  // The request cannot be met, so SetLength reports kStatusNoMemory and leaves the existing byte
  // as it was.
  EXPECT_EQ(b.SetLength(SIZE_MAX - 5), kStatusNoMemory);
  EXPECT_EQ(BinData("x", 1), b);
}

// RemoveFirst(60) on 100 bytes moves the data pointer forward by 60 instead of copying. Appending
// 50 then fits in the whole block, so the 40 kept bytes slide back to the start: the old value 99
// ends up at index 39.
TEST(BinData, RemovingFromTheFrontKeepsTheRestAndReusesTheRoom) {
  BinData b;
  for (int i = 0; i < 100; ++i) b.Append(static_cast<uint8_t>(i));
  uint8_t* start = b.GetData();
  b.RemoveFirst(60);
  ASSERT_EQ(b.GetLength(), 40u);
  EXPECT_EQ(b.GetData()[0], 60);
  EXPECT_EQ(b.GetData(), start + 60);
  // Growing into the room freed at the front moves the bytes down instead of
  // reallocating.
  uint8_t more[50] = {};
  ASSERT_EQ(b.Append(more, sizeof more), 0);
  EXPECT_EQ(b.GetData(), start);
  EXPECT_EQ(b.GetData()[39], 99);
  EXPECT_EQ(b.GetLength(), 90u);
  // Reserve raises capacity to at least 1000 without changing length or content.
  ASSERT_EQ(b.Reserve(1000), 0);
  EXPECT_EQ(b.GetLength(), 90u);
  EXPECT_GE(b.GetCapacity(), 1000u);
  EXPECT_EQ(b.GetData()[39], 99);
  b.Wipe();
  EXPECT_EQ(b.GetData()[39], 0);
}

// Spare(8) returns room past the data without changing the length. Appending from that same
// pointer commits the received bytes.
TEST(BinData, BytesReceivedIntoTheSpareRoomAreTakenInPlace) {
  BinData b("head", 4);
  uint8_t* spare = b.Spare(8);
  ASSERT_NE(spare, nullptr);
  EXPECT_EQ(b.GetLength(), 4u);
  std::memcpy(spare, "-tail", 5);
  ASSERT_EQ(b.Append(spare, 5), 0);
  EXPECT_EQ(BinData("head-tail", 9), b);
  // A length set afterwards still reads as zeros beyond the data.
  ASSERT_EQ(b.SetLength(12), 0);
  EXPECT_EQ(b.GetData()[9], 0);
  EXPECT_EQ(b.GetData()[11], 0);
  // A room request that cannot be met returns null.
  EXPECT_EQ(BinData("x", 1).Spare(SIZE_MAX), nullptr);
}

// For each way a block can be released, checks the freed block was all zero. The block is located
// 4 bytes before the data, after RemoveFirst(4), and its size is capacity plus those 4 bytes.
TEST(BinData, EveryBlockIsZeroedBeforeItIsFreed) {
  struct Row {
    const char* name;
    void (*release)(BinData& secret);
  } rows[] = {
      {"length 0", [](BinData& b) { b.SetLength(0); }},
      {"clear", [](BinData& b) { b.Clear(); }},
      {"growth", [](BinData& b) { ASSERT_EQ(b.Reserve(4096), 0); }},
      {"growth by append", [](BinData& b) { ASSERT_EQ(b.Append(std::string(500, 'x').data(), 500), 0); }},
      {"move assignment", [](BinData& b) { b = BinData("other", 5); }},
      {"destruction",
       [](BinData& b) {
         // The explicit destructor frees the block, and placement new rebuilds an empty object, so
         // the loop's own destruction of secret stays valid.
         b.~BinData();
         new (&b) BinData;
       }},
  };
  for (const Row& row : rows) {
    FreedBlocks freed;
    // Each row gets a fresh observer and secret, so one row's frees never satisfy another's check.
    BinData secret("key material", 12);
    secret.RemoveFirst(4);  // the block starts before the data
    const uint8_t* block = secret.GetData() - 4;
    size_t size = secret.GetCapacity() + 4;
    row.release(secret);
    EXPECT_TRUE(freed.FreedZeroed(block, size)) << row.name;
  }
}

// Shrinking by SetLength or by Assign zeroes the bytes past the new length at once. Spare then
// exposes those bytes so the test can read them: 9 after cutting 12 bytes to 3, and 10 after
// assigning 2 bytes over 12.
TEST(BinData, BytesCutOffAreZeroedAtOnce) {
  BinData b("key material", 12);
  ASSERT_EQ(b.SetLength(3), 0);
  const uint8_t* cut = b.Spare(9);
  ASSERT_NE(cut, nullptr);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(cut[i], 0) << i;
  ASSERT_EQ(b.Assign("key material", 12), 0);
  ASSERT_EQ(b.Assign("ab", 2), 0);
  cut = b.Spare(10);
  ASSERT_NE(cut, nullptr);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(cut[i], 0) << i;
  EXPECT_EQ(BinData("ab", 2), b);
}
