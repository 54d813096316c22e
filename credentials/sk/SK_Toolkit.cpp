/*
 * Implements the toolkit's start-up gate and its default routine, which runs three self-checks in
 * a fixed order and stops at the first failure. Start and IsReady both take the instance's lock,
 * so the routine runs at most once even with concurrent callers, and the state it leaves decides
 * every later call.
 */
#include "credentials/sk/SK_Toolkit.h"

#include <cstring>

#include "credentials/sk/SK_Cast128.h"
#include "credentials/sk/SK_RandomGenerator.h"
#include "credentials/sk/SK_Sha1.h"

using platform::CriticalSectionLock;

namespace {

// Known-answer test: the digest of the three bytes "abc" must equal the stored value.
bool Sha1Passes() {
  static const uint8_t kExpected[SK_Sha1::kDigestSize] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81,
                                                          0x6a, 0xba, 0x3e, 0x25, 0x71, 0x78, 0x50,
                                                          0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  uint8_t digest[SK_Sha1::kDigestSize];
  SK_Sha1::Digest("abc", 3, digest);
  return std::memcmp(digest, kExpected, sizeof digest) == 0;
}

// Checks both directions: encrypting the fixed block must give the stored ciphertext, and
// decrypting that in place must give back the plaintext.
bool Cast128Passes() {
  static const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x12, 0x34, 0x56, 0x78,
                                   0x23, 0x45, 0x67, 0x89, 0x34, 0x56, 0x78, 0x9a};
  static const uint8_t kPlain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  static const uint8_t kCipher[8] = {0x23, 0x8b, 0x4f, 0xe5, 0x84, 0x7e, 0x44, 0xb2};
  SK_Cast128 cast;
  if (!cast.SetKey(kKey, sizeof kKey)) return false;
  uint8_t block[8];
  cast.EncryptBlock(kPlain, block);
  if (std::memcmp(block, kCipher, sizeof block) != 0) return false;
  cast.DecryptBlock(block, block);
  return std::memcmp(block, kPlain, sizeof block) == 0;
}

// Two draws of 16 bytes that come back equal mean the generator is stuck.
bool RandomPasses() {
  SK_RandomGenerator random;
  uint8_t first[16];
  uint8_t second[16];
  return random.Generate(first, sizeof first) == kSkOk && random.Generate(second, sizeof second) == kSkOk &&
         std::memcmp(first, second, sizeof first) != 0;
}

}  // namespace

bool SK_Toolkit::SelfTest() { return Sha1Passes() && Cast128Passes() && RandomPasses(); }

SK_Status SK_Toolkit::Start(int mode) {
  CriticalSectionLock lock(lock_);
  switch (state_) {
    case State::kNotStarted:
      mode_ = mode;
      // A missing routine counts as a failure; the mode is recorded even when start-up fails.
      if (routine_ == nullptr || !routine_()) {
        state_ = State::kFailed;
        return kSkAlreadyStarted;
      }
      // Only mode 0 reaches ready; any other mode leaves the toolkit started, so IsReady stays
      // false.
      state_ = mode == 0 ? State::kReady : State::kStarted;
      return kSkOk;
    case State::kStarted:
    case State::kReady:
      // E.g. after Start(0), another Start(0) returns kSkOk while Start(1) returns
      // kSkAlreadyStarted.
      return mode == mode_ ? kSkOk : kSkAlreadyStarted;
    case State::kFailed:
    default:
      return kSkAlreadyStarted;
  }
}

bool SK_Toolkit::IsReady() {
  CriticalSectionLock lock(lock_);
  return state_ == State::kReady;
}

SK_Toolkit& SK_Toolkit::Instance() {
  // Built on first use with the default routine; the language makes that construction itself
  // thread-safe.
  static SK_Toolkit toolkit;
  return toolkit;
}

SK_Status SK_Startup(int mode) { return SK_Toolkit::Instance().Start(mode); }
