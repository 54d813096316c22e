/*
 * Checks SK_Sha1 in four ways: against fixed known digests, against OpenSSL on random bytes of
 * every length from 0 to 200, with one message split every way across Update calls, and that Final
 * starts a fresh message. It then checks SK_Hasher's in-place hashing, which swaps a buffer for
 * its SHA-1 digest for SHA-1 and leaves it untouched for other hash types. Hex and DigestHex turn
 * digests into lowercase hex so failures print readably.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "credentials/sk/SK_Hasher.h"
#include "credentials/sk/SK_Sha1.h"
#include "tests/credentials/OpenSslReference.h"
#include "tests/support/SplitPoints.h"

namespace {

// Each byte becomes two lowercase hex digits, high nibble first, so 0xa9 gives "a9" and the output
// is always twice the input length.
std::string Hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string DigestHex(const std::string& message) {
  // SHA-1 digests are 20 bytes, which is why every expected string is 40 hex characters.
  uint8_t digest[SK_Sha1::kDigestSize];
  SK_Sha1::Digest(message.data(), message.size(), digest);
  return Hex(digest, sizeof digest);
}

TEST(Sha1, PublishedVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  // On failure only the first 20 characters of the message are streamed, so the million-'a' case
  // does not flood the output.
  for (const Case& c : cases) EXPECT_EQ(DigestHex(c.message), c.digest) << c.message.substr(0, 20);
}

// Lengths around the 55/56/64-byte padding boundaries and beyond, on random
// bytes, against OpenSSL.
TEST(Sha1, MatchesOpenSslAtEveryLengthUpTo200) {
  // A fixed seed gives the same bytes every run, so a failing length can be reproduced.
  std::mt19937 random(7);
  // SHA-1 pads with 0x80 and an 8-byte length, so 55 bytes still fit one 64-byte block while 56 to
  // 63 need a second; running up to 200 also covers several full blocks.
  for (size_t length = 0; length <= 200; ++length) {
    reference::Bytes message(length);
    for (auto& byte : message) byte = static_cast<uint8_t>(random());
    uint8_t digest[SK_Sha1::kDigestSize];
    SK_Sha1::Digest(message.data(), message.size(), digest);
    EXPECT_EQ(reference::Bytes(digest, digest + sizeof digest), reference::Sha1(message)) << length;
  }
}

TEST(Sha1, SplitAnywhereGivesTheSameDigest) {
  const std::string message = "The quick brown fox jumps over the lazy dog, then over the lazy cat, twice.";
  const std::string whole = DigestHex(message);
  // Each delivery's pieces go through Update in order, and the result must equal the one-shot
  // digest; delivery.name labels a failing split.
  for (const Delivery& delivery : EveryDeliveryAndEmptyPieces(message)) {
    SK_Sha1 sha;
    for (std::string_view piece : delivery.pieces) sha.Update(piece.data(), piece.size());
    uint8_t digest[SK_Sha1::kDigestSize];
    sha.Final(digest);
    EXPECT_EQ(Hex(digest, sizeof digest), whole) << delivery.name;
  }
}

TEST(Sha1, FinalStartsANewMessage) {
  SK_Sha1 sha;
  uint8_t digest[SK_Sha1::kDigestSize];
  // The first message is finalized and thrown away; the second digest must equal that of "abc"
  // alone, which holds only if Final clears all state.
  sha.Update("ignored", 7);
  sha.Final(digest);
  sha.Update("abc", 3);
  sha.Final(digest);
  EXPECT_EQ(Hex(digest, sizeof digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(SK_Hasher, ReplacesTheBufferByItsDigest) {
  BinData data(reinterpret_cast<const uint8_t*>("abc"), 3);
  // After a successful HashInPlace the buffer holds the 20 digest bytes in place of the 3 input
  // bytes.
  ASSERT_EQ(SK_Hasher(kSkHashSha1).HashInPlace(data), kSkOk);
  EXPECT_EQ(Hex(data.GetData(), data.GetLength()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(SK_Hasher, AbsentHashTypesLeaveTheBufferAlone) {
  // The raw value 4 is passed alongside the named types; each one must report kSkUnknownAlgorithm
  // and leave "abc" unchanged.
  for (SKHASHERTYPE type : {kSkHashNone, kSkHashMd2, kSkHashMd5, 4}) {
    BinData data(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(SK_Hasher(type).HashInPlace(data), kSkUnknownAlgorithm) << type;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.GetData()), data.GetLength()), "abc");
  }
}

}  // namespace
