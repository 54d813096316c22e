/*
 * Tests a decryptor built from a password and a card number. Prepare derives a 16-byte key from
 * them, GetRegistrationIdentifier gives the base64 of that key's SHA-1, and Decrypt turns base64
 * CAST5-CBC ciphertext into plaintext appended to the caller's data. ReferenceKey repeats the
 * derivation with OpenSSL's SHA-1, so the identifier and ciphertexts made by OpenSSL can be
 * checked on their own. Prepare must come before Decrypt, and each refusal shown leaves the output
 * as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/Base64.h"
#include "credentials/CliDecryptor.h"
#include "tests/credentials/OpenSslReference.h"

using common::Base64Encode;
using credentials::CliDecryptor;

namespace {

using reference::Bytes;

BinData Data(const std::string& text) { return BinData(text.data(), text.size()); }
std::string Text(const BinData& data) {
  return std::string(reinterpret_cast<const char*>(data.GetData()), data.GetLength());
}

const std::string kPassword = "87654321";
const std::string kCard = "4500123412341234";

// The derivation computed independently with OpenSSL's SHA-1.
Bytes ReferenceKey(const std::string& password, const std::string& card) {
  // The key is SHA-1 applied 10000 times to password, card and a fixed suffix, in that order, then
  // cut to the first 16 of its 20 bytes.
  const std::string message = password + card + "QOFTWVAN";
  Bytes digest(message.begin(), message.end());
  for (int round = 0; round < 10000; ++round) digest = reference::Sha1(digest);
  digest.resize(16);
  return digest;
}

std::string Base64(const Bytes& bytes) { return Base64Encode(bytes.data(), bytes.size()).Text(); }

TEST(CliDecryptor, RegistrationIdentifierMatchesAnIndependentDerivation) {
  struct Case {
    std::string card;
    const char* identifier;  // computed once outside this code base
  };
  const Case cases[] = {
      {kCard, "4up7WUADSwEDN2KKMLNNcMhrTTk="},
      {kCard + "##BRANCH7", "4KXX7dT7MFKh3DrAVKRvAzbFttE="},
  };
  for (const Case& c : cases) {
    // The second row shows that text after "##" in the card changes the identifier, so the whole
    // card text goes into the derivation.
    CliDecryptor decryptor(Data(kPassword), Data(c.card));
    ASSERT_EQ(decryptor.Prepare(), 0);
    BinData identifier;
    decryptor.GetRegistrationIdentifier(identifier);
    EXPECT_EQ(Text(identifier), c.identifier) << c.card;
    EXPECT_EQ(Text(identifier), Base64(reference::Sha1(ReferenceKey(kPassword, c.card)))) << c.card;
    // 28 characters is the base64 length of a 20-byte SHA-1 digest: seven groups of four
    // characters, the last one padded.
    EXPECT_EQ(identifier.GetLength(), 28u);
  }
  // Pins the derived key itself; 16 bytes encode to 24 base64 characters ending in "==".
  EXPECT_EQ(Base64(ReferenceKey(kPassword, kCard)), "P9yQ8Q1yVuZkhmq2uZUNMo==");
}

TEST(CliDecryptor, EmptyInputsAreRefused) {
  struct Case {
    std::string password;
    std::string card;
  };
  for (const Case& c : {Case{"", kCard}, Case{kPassword, ""}, Case{"", ""}}) {
    CliDecryptor decryptor(Data(c.password), Data(c.card));
    // Prepare returns 1 for an empty password or card, and the identifier is then emptied rather
    // than left with its old contents.
    EXPECT_EQ(decryptor.Prepare(), 1);
    BinData identifier = Data("stale");
    decryptor.GetRegistrationIdentifier(identifier);
    EXPECT_TRUE(identifier.IsEmpty());
  }
}

TEST(CliDecryptor, RunTimeClassName) {
  CliDecryptor decryptor(Data(kPassword), Data(kCard));
  EXPECT_STREQ(decryptor.GetRuntimeClassName(), "CliDecryptor");
}

// Values as the registration server sends them; the ciphertexts were made
// outside this code base with the key derived from kPassword and kCard.
TEST(CliDecryptor, DecryptsServerValuesAndAppends) {
  CliDecryptor decryptor(Data(kPassword), Data(kCard));
  ASSERT_EQ(decryptor.Prepare(), 0);
  struct Case {
    const char* base64;
    const char* plain;
  };
  const Case cases[] = {
      {"2LkTwhViM+M=", "123456"},
      {"zyhB/M+Y94CnlIcq1O7xPg==", "AB12-CD34-EF56"},
      {"hmLhUJGu+kg5yk2ZZng0yQ==", "12345678"},
  };
  for (const Case& c : cases) {
    // The output starts as ">" to show that Decrypt appends the plaintext instead of replacing
    // what is there.
    BinData out = Data(">");
    ASSERT_EQ(decryptor.Decrypt(c.base64, out), kSkOk) << c.base64;
    EXPECT_EQ(Text(out), std::string(">") + c.plain);
  }
}

TEST(CliDecryptor, DecryptsWhatOpenSslEncrypts) {
  if (!reference::Cast5Available()) VELGRADE_SKIP_OR_FAIL("OpenSSL's legacy provider (CAST5) is not available");
  CliDecryptor decryptor(Data(kPassword), Data(kCard));
  ASSERT_EQ(decryptor.Prepare(), 0);
  // Decrypt is handed only the ciphertext, so it must use this same IV.
  const Bytes iv = {'6', '0', '9', '1', '7', '3', '4', '2'};
  // Lengths of 0, 1, 7, 8 and more bytes cover padding, including a whole extra block when the
  // length is a multiple of eight.
  for (const std::string plain : {"", "7", "1234567", "12345678", "a reference number of some length"}) {
    Bytes sealed;
    ASSERT_TRUE(reference::Cast5("CAST5-CBC", true, true, ReferenceKey(kPassword, kCard), iv,
                                 Bytes(plain.begin(), plain.end()), sealed));
    BinData out;
    ASSERT_EQ(decryptor.Decrypt(Base64(sealed).c_str(), out), kSkOk) << plain;
    EXPECT_EQ(Text(out), plain);
  }
}

TEST(CliDecryptor, RefusesValuesThatDoNotDecodeOrDecrypt) {
  CliDecryptor decryptor(Data(kPassword), Data(kCard));
  ASSERT_EQ(decryptor.Prepare(), 0);
  struct Case {
    const char* base64;
    SK_Status status;
  };
  const Case cases[] = {
      {"2LkTwhViM+M", kSkBadEncoding},              // not a whole group
      {"2=kTwhViM+M=", kSkBadEncoding},             // "=" second in a group
      {"", kSkBadLength},                           // nothing to decrypt
      {"2LkTwhVi", kSkBadLength},                   // six bytes
      {"AAAAAAAAAAA=", kSkBadPadding},              // random block: padding byte out of range or mismatched
      {"2LkTwhViM+PYuRPCFWIz4w==", kSkBadPadding},  // two blocks, second garbage
  };
  // The output starts as "kept" to show that each refusal leaves it untouched; lengths of zero or
  // six bytes are refused as kSkBadLength.
  for (const Case& c : cases) {
    BinData out = Data("kept");
    EXPECT_EQ(decryptor.Decrypt(c.base64, out), c.status) << c.base64;
    EXPECT_EQ(Text(out), "kept") << c.base64;
  }
}

TEST(CliDecryptor, PaddingByteZeroOrAboveEightIsAnError) {
  if (!reference::Cast5Available()) VELGRADE_SKIP_OR_FAIL("OpenSSL's legacy provider (CAST5) is not available");
  CliDecryptor decryptor(Data(kPassword), Data(kCard));
  ASSERT_EQ(decryptor.Prepare(), 0);
  const Bytes iv = {'6', '0', '9', '1', '7', '3', '4', '2'};
  // Each block is encrypted without padding, so after decryption its last byte, read as the
  // padding length, is 0 or above 8 and is refused.
  for (uint8_t last : {0, 9, 16, 255}) {
    const Bytes block = {'1', '2', '3', '4', '5', '6', '7', last};
    Bytes sealed;
    ASSERT_TRUE(reference::Cast5("CAST5-CBC", true, false, ReferenceKey(kPassword, kCard), iv, block, sealed));
    BinData out;
    EXPECT_EQ(decryptor.Decrypt(Base64(sealed).c_str(), out), kSkBadPadding) << int{last};
    EXPECT_TRUE(out.IsEmpty());
  }
}

TEST(CliDecryptor, DecryptBeforePrepareFails) {
  CliDecryptor decryptor(Data(kPassword), Data(kCard));
  BinData out;
  // Without Prepare there is no key, and Decrypt reports kSkKeyTooShort.
  EXPECT_EQ(decryptor.Decrypt("2LkTwhViM+M=", out), kSkKeyTooShort);
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
