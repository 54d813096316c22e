/*
 * Implements the toolkit user object. Random bytes come from one generator under randomLock_,
 * while the policy flags and the granted capabilities sit under policyLock_. Algorithm lists are
 * copied out of two fixed tables, and the cipher table can be hidden by the policy.
 * GetAlgorithmList supports two calls: one with every array null to learn the count, then one with
 * arrays to fill.
 */
#include "credentials/sk/SK_User.h"

#include <algorithm>
#include <new>

using platform::CriticalSectionLock;

namespace {

// One row of an algorithm table. Cipher rows leave hashType 0, and hash rows leave keyType and
// bits 0.
struct ListEntry {
  const char* name;
  SKKEYTYPE keyType;
  unsigned long bits;
  SKHASHERTYPE hashType;
};

// Both cipher rows carry the same key type and differ only in bits.
constexpr ListEntry kCiphers[] = {{"CAST-128", kSkKeyCast128, 128, 0}, {"CAST-80", kSkKeyCast128, 80, 0}};
constexpr ListEntry kHashes[] = {{"SHA-1", 0, 0, kSkHashSha1}};

}  // namespace

SK_User::SK_User(SKKEYTYPE keyType, SKHASHERTYPE hashType, unsigned long number)
    : keyType_(keyType), hashType_(hashType), number_(number) {}

SK_User::~SK_User() = default;

SK_Status SK_User::GenerateRandom(uint8_t* out, size_t length) {
  CriticalSectionLock lock(randomLock_);
  return random_.Generate(out, length);
}

SK_Status SK_User::GenerateRandom(BinData& out, unsigned long length) {
  // Wiping first means the buffer's previous contents are not left behind when it is resized or
  // cleared below.
  out.Wipe();
  SK_Status status = out.SetLength(length);
  if (status == kSkOk) status = GenerateRandom(out.GetData(), out.GetLength());
  if (status != kSkOk) out.Clear();
  return status;
}

void SK_User::SetPolicyFlags(bool first, bool second) {
  CriticalSectionLock lock(policyLock_);
  policyFirst_ = first;
  policySecond_ = second;
}

SK_Status SK_User::GrantCapability(unsigned long capability) {
  CriticalSectionLock lock(policyLock_);
  // A capability already held is not added again. The check and the push happen under one lock, so
  // two threads cannot both add the same value.
  if (HasCapability(capability)) return kSkOk;
  try {
    capabilities_.push_back(capability);
  } catch (const std::bad_alloc&) {
    return kSkNoMemory;
  }
  return kSkOk;
}

// Takes no lock of its own; callers must already hold policyLock_.
bool SK_User::HasCapability(unsigned long capability) const {
  return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
}

bool SK_User::WithholdsCiphers() {
  CriticalSectionLock lock(policyLock_);
  // Example: first set, second clear, and the user holds only 32790 and 32792. One capability is
  // missing, so ciphers are withheld and the cipher count becomes 0.
  if (!policyFirst_ || policySecond_) return false;
  return !std::all_of(std::begin(kCipherCapabilities), std::end(kCipherCapabilities),
                      [this](unsigned long capability) { return HasCapability(capability); });
}

SK_Status SK_User::GetAlgorithmList(GString* names, SKKEYTYPE* keyTypes, unsigned long* keyBits,
                                    SKHASHERTYPE* hashTypes, unsigned long& count, SKALGCLASS algClass) {
  const ListEntry* entries;
  unsigned long available;
  if (algClass == kSkClassSymmetric) {
    entries = kCiphers;
    available = WithholdsCiphers() ? 0 : std::size(kCiphers);
  } else if (algClass == kSkClassHash) {
    entries = kHashes;
    available = std::size(kHashes);
  } else {
    count = 0;
    return kSkUnknownAlgorithmClass;
  }

  if (names == nullptr && keyTypes == nullptr && keyBits == nullptr && hashTypes == nullptr) {
    count = available;
    return kSkOk;
  }
  // Example: count 1 with both cipher rows available writes only "CAST-128" and leaves count at 1.
  // Count 5 writes both rows and sets count to 2.
  const unsigned long written = std::min(count, available);
  for (unsigned long i = 0; i < written; ++i) {
    if (names != nullptr) names[i] = entries[i].name;
    if (keyTypes != nullptr) keyTypes[i] = entries[i].keyType;
    if (keyBits != nullptr) keyBits[i] = entries[i].bits;
    if (hashTypes != nullptr) hashTypes[i] = entries[i].hashType;
  }
  count = written;
  return kSkOk;
}
