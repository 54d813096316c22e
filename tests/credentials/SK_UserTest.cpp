/*
 * Exercises SK_User's random bytes and algorithm lists, and SK_Toolkit's start-up. In a list
 * request, count is passed in as the capacity and comes back as the number of entries, and any
 * output array may be null. The policy flags and capabilities decide whether the symmetric ciphers
 * are listed. The toolkit tests pin which start modes become ready and how a second start behaves.
 */
#include <gtest/gtest.h>

#include "credentials/sk/SK_Toolkit.h"
#include "credentials/sk/SK_User.h"

namespace {

// GenerateRandom replaces the old contents and sets the length to the request. Two 32-byte draws
// differ, and a request for 0 leaves the data empty.
TEST(SK_User, GenerateRandomResizesAndFills) {
  SK_User user(kSkKeyCast128, kSkHashSha1, 100);
  EXPECT_EQ(user.GetNumber(), 100u);
  BinData first(reinterpret_cast<const uint8_t*>("old bytes"), 9);
  ASSERT_EQ(user.GenerateRandom(first, 32), kSkOk);
  EXPECT_EQ(first.GetLength(), 32u);
  BinData second;
  ASSERT_EQ(user.GenerateRandom(second, 32), kSkOk);
  EXPECT_FALSE(first == second);
  ASSERT_EQ(user.GenerateRandom(second, 0), kSkOk);
  EXPECT_TRUE(second.IsEmpty());
}

// Four slots per array; count is the capacity going in and the number written coming out.
struct ListResult {
  SK_Status status;
  unsigned long count;
  GString names[4];
  SKKEYTYPE keyTypes[4] = {};
  unsigned long bits[4] = {};
  SKHASHERTYPE hashes[4] = {};
};

ListResult List(SK_User& user, SKALGCLASS algClass, unsigned long capacity) {
  ListResult result;
  result.count = capacity;
  result.status =
      user.GetAlgorithmList(result.names, result.keyTypes, result.bits, result.hashes, result.count, algClass);
  return result;
}

// Both symmetric entries have key type 11 and differ in bits (128 and 80); the hash list has only
// SHA-1, as type 3. A capacity of 1 writes only the first entry. Classes 0, 2, 3 and 5 are unknown
// and give a count of 0.
TEST(SK_User, AlgorithmLists) {
  SK_User user(kSkKeyCast128, kSkHashSha1, 100);
  ListResult ciphers = List(user, kSkClassSymmetric, 4);
  ASSERT_EQ(ciphers.status, kSkOk);
  ASSERT_EQ(ciphers.count, 2u);
  EXPECT_EQ(ciphers.names[0], "CAST-128");
  EXPECT_EQ(ciphers.keyTypes[0], 11);
  EXPECT_EQ(ciphers.bits[0], 128u);
  EXPECT_EQ(ciphers.names[1], "CAST-80");
  EXPECT_EQ(ciphers.keyTypes[1], 11);
  EXPECT_EQ(ciphers.bits[1], 80u);
  EXPECT_EQ(ciphers.hashes[1], 0);

  ListResult hashes = List(user, kSkClassHash, 4);
  ASSERT_EQ(hashes.status, kSkOk);
  ASSERT_EQ(hashes.count, 1u);
  EXPECT_EQ(hashes.names[0], "SHA-1");
  EXPECT_EQ(hashes.keyTypes[0], 0);
  EXPECT_EQ(hashes.hashes[0], 3);

  ListResult capped = List(user, kSkClassSymmetric, 1);
  EXPECT_EQ(capped.count, 1u);
  EXPECT_EQ(capped.names[0], "CAST-128");
  EXPECT_TRUE(capped.names[1].IsEmpty());

  for (SKALGCLASS other : {0, 2, 3, 5}) {
    ListResult none = List(user, other, 4);
    EXPECT_EQ(none.status, kSkUnknownAlgorithmClass) << other;
    EXPECT_EQ(none.count, 0u) << other;
  }
}

// With every array null, count comes back as the total (2) whatever its input; once an array is
// given, a count of 0 stays 0.
TEST(SK_User, CountingWithoutArraysAndWithSomeArrays) {
  SK_User user(kSkKeyCast128, kSkHashSha1, 100);
  unsigned long count = 0;
  ASSERT_EQ(user.GetAlgorithmList(nullptr, nullptr, nullptr, nullptr, count, kSkClassSymmetric), kSkOk);
  EXPECT_EQ(count, 2u);
  unsigned long bits[2] = {};
  count = 2;
  ASSERT_EQ(user.GetAlgorithmList(nullptr, nullptr, bits, nullptr, count, kSkClassSymmetric), kSkOk);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bits[1], 80u);
  count = 0;
  ASSERT_EQ(user.GetAlgorithmList(nullptr, nullptr, bits, nullptr, count, kSkClassSymmetric), kSkOk);
  EXPECT_EQ(count, 0u);
}

// Only the first flag set without the second withholds the ciphers, and then only until all three
// capabilities are granted: two are not enough. The hash list keeps its one entry in every case.
TEST(SK_User, PolicyWithholdsCiphersFromAUserLackingCapabilities) {
  struct Case {
    bool first;
    bool second;
    int capabilitiesGranted;  // how many of the three
    unsigned long expected;
  };
  const Case cases[] = {
      {false, false, 0, 2}, {true, true, 0, 2},  {false, true, 0, 2},
      {true, false, 0, 0},  {true, false, 2, 0}, {true, false, 3, 2},
  };
  for (const Case& c : cases) {
    SK_User user(kSkKeyCast128, kSkHashSha1, 100);
    user.SetPolicyFlags(c.first, c.second);
    for (int i = 0; i < c.capabilitiesGranted; ++i)
      ASSERT_EQ(user.GrantCapability(SK_User::kCipherCapabilities[i]), kSkOk);
    unsigned long count = 0;
    ASSERT_EQ(user.GetAlgorithmList(nullptr, nullptr, nullptr, nullptr, count, kSkClassSymmetric), kSkOk);
    EXPECT_EQ(count, c.expected) << c.first << c.second << c.capabilitiesGranted;
    count = 4;
    ASSERT_EQ(user.GetAlgorithmList(nullptr, nullptr, nullptr, nullptr, count, kSkClassHash), kSkOk);
    EXPECT_EQ(count, 1u);
  }
}

// Mode 0 makes the toolkit ready and may be repeated, but a different mode afterwards is refused.
// Mode 2 starts without becoming ready.
TEST(SK_Toolkit, StartUpModes) {
  SK_Toolkit toolkit;
  EXPECT_FALSE(toolkit.IsReady());
  EXPECT_EQ(toolkit.Start(0), kSkOk);
  EXPECT_TRUE(toolkit.IsReady());
  EXPECT_EQ(toolkit.Start(0), kSkOk);
  EXPECT_EQ(toolkit.Start(1), kSkAlreadyStarted);
  EXPECT_TRUE(toolkit.IsReady());

  SK_Toolkit other;
  EXPECT_EQ(other.Start(2), kSkOk);
  EXPECT_FALSE(other.IsReady());
  EXPECT_EQ(other.Start(2), kSkOk);
  EXPECT_EQ(other.Start(0), kSkAlreadyStarted);
}

// A start-up check that returns false makes every start report AlreadyStarted, and the toolkit
// never becomes ready.
TEST(SK_Toolkit, AFailedStartUpStaysFailed) {
  SK_Toolkit toolkit([] { return false; });
  EXPECT_EQ(toolkit.Start(0), kSkAlreadyStarted);
  EXPECT_EQ(toolkit.Start(0), kSkAlreadyStarted);
  EXPECT_FALSE(toolkit.IsReady());
}

TEST(SK_Toolkit, SelfTestPassesAndTheProcessToolkitStarts) {
  EXPECT_TRUE(SK_Toolkit::SelfTest());
  EXPECT_EQ(SK_Startup(0), kSkOk);
  EXPECT_TRUE(SK_Toolkit::Instance().IsReady());
}

}  // namespace
