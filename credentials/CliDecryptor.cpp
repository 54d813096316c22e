/*
 * Derives a 16-byte key K from the temporary password and the card text, keeps it as Base64 text,
 * and uses it to decrypt and encrypt Base64 texts with the toolkit's cipher. Prepare must run
 * first: it fills the key text and the registration identifier (Base64 of the SHA-1 digest of K),
 * which Decrypt, Encrypt and GetRegistrationIdentifier then read. Each Decrypt or Encrypt decodes
 * K again and sets up a fresh cipher the same way, with a fixed initialisation vector.
 */
#include "credentials/CliDecryptor.h"

#include <cstring>
#include <new>

#include "common/Base64.h"
#include "credentials/sk/SK_Cipher.h"
#include "credentials/sk/SK_Hasher.h"
#include "credentials/sk/SK_Toolkit.h"
#include "credentials/sk/SK_User.h"

using common::Base64Decode;
using common::Base64Encode;

namespace credentials {

namespace {

// Appended after the password and card text before hashing; only its characters are used, not the
// terminator.
constexpr char kDerivationWord[] = "QOFTWVAN";
constexpr char kInitialisationVector[] = "60917342";
// Gives kKeyBytes of 16, the length the last digest is cut to.
constexpr unsigned long kKeyBits = 128;
constexpr size_t kKeyBytes = kKeyBits / 8;
constexpr size_t kSha1Bytes = 20;
constexpr unsigned long kUserNumber = 100;

// Base64 text of data as ASCII bytes in out; the intermediate string is
// wiped since the data may be key material.
SK_Status StoreBase64(const BinData& data, BinData& out) {
  GString text = Base64Encode(data);
  out.Clear();
  const SK_Status status = text.IsEmpty() && !data.IsEmpty() ? kSkNoMemory : out.Assign(text.Text(), text.Size());
  text.Wipe();
  return status;
}

}  // namespace

CliDecryptor::CliDecryptor(const BinData& temporaryPassword, const BinData& cardText)
    : temporaryPassword_(temporaryPassword), cardText_(cardText) {
  // Without a successful start-up user_ stays null: Prepare's check of user_ then returns 2, and
  // Decrypt and Encrypt return kSkNoKey.
  if (SK_Startup(0) == kSkOk) {
    user_.reset(new (std::nothrow) SK_User(kSkKeyCast128, kSkHashSha1, kUserNumber));
  }
}

CliDecryptor::~CliDecryptor() {
  temporaryPassword_.Clear();
  cardText_.Clear();
  keyText_.Clear();
  registrationIdentifier_.Clear();
}

// K: the first 16 bytes of SHA-1 applied kDerivationRounds times to
// password, card text and the derivation word.
SK_Status CliDecryptor::DeriveKey(BinData& key) const {
  const size_t wordLength = sizeof kDerivationWord - 1;
  const size_t passwordLength = temporaryPassword_.GetLength();
  const size_t cardLength = cardText_.GetLength();
  const size_t total = passwordLength + cardLength + wordLength;
  key.Clear();
  // One allocation large enough for the message and every digest, so the
  // buffer never moves and leaves no unwiped copy behind.
  SK_Status status = key.SetLength(total > kSha1Bytes ? total : kSha1Bytes);
  // Example: an 8-byte password and a 6-byte card text give 22 bytes with the word, more than a
  // digest; a total of 12 would first be sized to 20 and then cut to 12, so each 20-byte digest
  // fits in place.
  if (status == kSkOk) status = key.SetLength(total);
  if (status != kSkOk) {
    key.Clear();
    return status;
  }
  uint8_t* bytes = key.GetData();
  std::memcpy(bytes, temporaryPassword_.GetData(), passwordLength);
  std::memcpy(bytes + passwordLength, cardText_.GetData(), cardLength);
  std::memcpy(bytes + passwordLength + cardLength, kDerivationWord, wordLength);
  const SK_Hasher sha1(kSkHashSha1);
  // Each round hashes the previous result; a failing round ends the loop with its status.
  for (int round = 0; round < kDerivationRounds && status == kSkOk; ++round) status = sha1.HashInPlace(key);
  if (status == kSkOk) status = key.SetLength(kKeyBytes);
  if (status != kSkOk) key.Clear();
  return status;
}

// The set-up sequence of the toolkit's cipher: initialisation vector, key
// length, a generated key, then K installed over it.
SK_Status CliDecryptor::SetUpCipher(SK_Cipher& cipher, const BinData& key) const {
  SK_Status status =
      cipher.SetIV(reinterpret_cast<const uint8_t*>(kInitialisationVector), sizeof kInitialisationVector - 1);
  if (status == kSkOk) status = cipher.SetKeyLength(kKeyBits);
  if (status == kSkOk) status = cipher.GenerateKey();
  if (status == kSkOk) status = cipher.SetKey(key);
  return status;
}

int CliDecryptor::Prepare() {
  // Returns 1 for a missing password or card text, 2 for any toolkit or memory failure, and 0 on
  // success.
  if (temporaryPassword_.IsEmpty() || cardText_.IsEmpty()) return 1;
  if (!user_) return 2;
  // Emptied first so that a failed Prepare never leaves an earlier key behind.
  keyText_.Clear();
  registrationIdentifier_.Clear();

  BinData key;
  SK_Status status = DeriveKey(key);
  if (status == kSkOk) {
    SK_Cipher cipher(*user_);
    // This cipher only checks that the toolkit accepts K; it is destroyed at the end of the block.
    status = SetUpCipher(cipher, key);
  }
  BinData digest;
  // Sized to a full digest before taking the 16 key bytes, so hashing in place needs no larger
  // buffer.
  if (status == kSkOk) status = digest.SetLength(kSha1Bytes);
  if (status == kSkOk) status = digest.Assign(key.GetData(), key.GetLength());
  if (status == kSkOk) status = SK_Hasher(kSkHashSha1).HashInPlace(digest);
  if (status == kSkOk) status = StoreBase64(key, keyText_);
  if (status == kSkOk) status = StoreBase64(digest, registrationIdentifier_);
  key.Clear();
  digest.Clear();
  if (status != kSkOk) {
    keyText_.Clear();
    registrationIdentifier_.Clear();
    return 2;
  }
  return 0;
}

void CliDecryptor::GetRegistrationIdentifier(BinData& out) const {
  if (out.Assign(registrationIdentifier_.GetData(), registrationIdentifier_.GetLength()) != kSkOk) out.Clear();
}

SK_Status CliDecryptor::Decrypt(const GString& base64, BinData& out) {
  if (!user_) return kSkNoKey;
  BinData key;
  BinData ciphertext;
  BinData plaintext;
  SK_Status status = kSkOk;
  // K comes from the key text written by Prepare.
  if (!Base64Decode(reinterpret_cast<const char*>(keyText_.GetData()), keyText_.GetLength(), key)) {
    status = kSkBadEncoding;
  }
  SK_Cipher cipher(*user_);
  if (status == kSkOk) status = SetUpCipher(cipher, key);
  if (status == kSkOk && !Base64Decode(base64, ciphertext)) status = kSkBadEncoding;
  // Room for the whole plaintext up front (emptied without being freed), so
  // appending never moves it and leaves no unwiped copy behind.
  if (status == kSkOk) status = plaintext.SetLength(ciphertext.GetLength());
  if (status == kSkOk) status = plaintext.Assign("", 0);
  if (status == kSkOk) status = cipher.DecryptStart();
  if (status == kSkOk) status = cipher.DecryptUpdate(ciphertext.GetData(), ciphertext.GetLength(), plaintext);
  if (status == kSkOk) status = cipher.DecryptFinish(plaintext);
  // Appended, so anything already in out stays in front of the plaintext.
  if (status == kSkOk) status = out.Append(plaintext);
  key.Clear();
  plaintext.Clear();
  return status;
}

SK_Status CliDecryptor::Encrypt(const BinData& plaintext, GString& base64) {
  if (!user_) return kSkNoKey;
  BinData key;
  BinData ciphertext;
  SK_Status status = kSkOk;
  // An empty key text, as before Prepare, fails here rather than at decoding.
  if (keyText_.IsEmpty()) status = kSkKeyTooShort;
  if (status == kSkOk &&
      !Base64Decode(reinterpret_cast<const char*>(keyText_.GetData()), keyText_.GetLength(), key)) {
    status = kSkBadEncoding;
  }
  SK_Cipher cipher(*user_);
  if (status == kSkOk) status = SetUpCipher(cipher, key);
  if (status == kSkOk) status = cipher.EncryptStart();
  if (status == kSkOk) status = cipher.EncryptUpdate(plaintext.GetData(), plaintext.GetLength(), ciphertext);
  if (status == kSkOk) status = cipher.EncryptFinish(ciphertext);
  // base64 is assigned only on success; after a failure it keeps its earlier value.
  if (status == kSkOk) base64 = Base64Encode(ciphertext);
  key.Clear();
  return status;
}

}  // namespace credentials
