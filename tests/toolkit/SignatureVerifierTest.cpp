/*
 * Tests SignatureVerifier against detached signatures made through ToolkitSession from one of two
 * user profiles, which are written once per suite. Sign logs in with a profile's password and
 * feeds the data through two Protect calls. Check reads the expected signer's certificate from a
 * profile file and verifies against it. The cases cover the signer's certificate against another
 * one, changed data or signature bytes, malformed or attached signatures, verification by the
 * openssl command, and whole URL-encoded submissions as a client sends them.
 */
#include "toolkit/SignatureVerifier.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/Base64.h"
#include "session/ProfileStore.h"
#include "tests/SkipOrFail.h"
#include "tests/session/TestPki.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/ToolkitSession.h"
#include "toolkit/ToolkitStatus.h"

using common::Base64Encode;
using session::CertificateAuthority;
using toolkit::SignatureVerifier;
using toolkit::ToolkitSession;
using toolkit::ToolkitStatus;
using Result = SignatureVerifier::Result;

namespace {

// Both profiles are written with this password, so Sign and the Unlock in the attached-signature
// test use the same one.
constexpr char kPassword[] = "Sign-0n!";
// Signed as raw bytes with the percent escape left in. The submission test builds its bodies by
// appending the signature field after this text.
const std::string kBody = "a=1&CorvaskSigClient=x&total=1%2C000";

class SignatureVerifierTest : public ::testing::Test {
 protected:
  // Runs once before the suite. Both profiles come from the same shared authority, so only the
  // certificate given to Check tells Alice's signatures from Bob's. The paths are heap strings
  // that TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    path_ = new std::string(TestPki::Instance().WriteProfile("cn=Alice Smith,o=Example",
                                                             CertificateAuthority::Role::kUser, kPassword));
    otherPath_ = new std::string(
        TestPki::Instance().WriteProfile("cn=Bob Jones,o=Example", CertificateAuthority::Role::kUser, kPassword));
  }
  static void TearDownTestSuite() {
    delete path_;
    delete otherPath_;
  }

  // Signs data with the profile's key, in one piece or split where given.
  static BinData Sign(const std::string& data, size_t split = 0) {
    // split sets how many bytes the first Protect call gets. With 0 the first call is empty and
    // the second carries all of data; with 5 on kBody it sends "a=1&C" and then the rest. Each
    // failed step is recorded by EXPECT, and a missing session or signature gives an empty
    // BinData.
    std::unique_ptr<ToolkitSession> session;
    EXPECT_EQ(ToolkitStatus::kOk, ToolkitSession::LogIn(path_->c_str(), kPassword, nullptr, session));
    if (!session) return BinData();
    EXPECT_EQ(ToolkitStatus::kOk, session->StartProtect(ToolkitSession::kModeSign, "text/plain", 6));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    EXPECT_EQ(ToolkitStatus::kOk, session->Protect(bytes, split));
    EXPECT_EQ(ToolkitStatus::kOk, session->Protect(bytes + split, data.size() - split));
    const BinData* signature = nullptr;
    const BinData* digest = nullptr;
    EXPECT_EQ(ToolkitStatus::kOk, session->EndProtect(signature, digest));
    // The signature is copied by value while the session still exists; the session is destroyed on
    // return.
    return signature != nullptr ? *signature : BinData();
  }

  static Result Check(const BinData& signature, const std::string& data, const std::string& profile) {
    // The certificate is read afresh from the profile file on each call, so the profile argument
    // alone decides which signer is expected.
    session::X509Ptr certificate = ProfileCertificate(profile);
    return SignatureVerifier::Verify(signature.GetData(), signature.GetLength(), data.data(), data.size(),
                                     certificate.get());
  }

  static std::string* path_;
  static std::string* otherPath_;
};

std::string* SignatureVerifierTest::path_ = nullptr;
std::string* SignatureVerifierTest::otherPath_ = nullptr;

}  // namespace

TEST_F(SignatureVerifierTest, SignatureVerifiesWithTheSignersCertificateOnly) {
  BinData signature = Sign(kBody, 5);
  ASSERT_FALSE(signature.IsEmpty());
  EXPECT_EQ(Result::kValid, Check(signature, kBody, *path_));
  // A well-formed signature checked against the wrong signer's certificate gives kInvalid, not
  // kMalformed.
  EXPECT_EQ(Result::kInvalid, Check(signature, kBody, *otherPath_));

  session::X509Ptr certificate = ProfileCertificate(*path_);
  GString text = Base64Encode(signature);
  EXPECT_EQ(Result::kValid, SignatureVerifier::VerifyText(text.Text(), text.Size(), kBody.data(), kBody.size(),
                                                          certificate.get()));
}

TEST_F(SignatureVerifierTest, AnyChangedByteOfTheDataFails) {
  BinData signature = Sign(kBody);
  for (size_t i = 0; i < kBody.size(); ++i) {
    std::string changed = kBody;
    // Flipping the lowest bit keeps the length the same; for example '=' (0x3D) becomes '<'
    // (0x3C).
    changed[i] ^= 0x01;
    EXPECT_EQ(Result::kInvalid, Check(signature, changed, *path_)) << i;
  }
  // An appended line end and a dropped first byte must also fail.
  EXPECT_EQ(Result::kInvalid, Check(signature, kBody + "\r\n", *path_));
  EXPECT_EQ(Result::kInvalid, Check(signature, kBody.substr(1), *path_));
}

TEST_F(SignatureVerifierTest, EmptyDataSignsAndVerifies) {
  // Sign("") makes two empty Protect calls, and the result still has to verify only against empty
  // data.
  BinData signature = Sign("");
  EXPECT_EQ(Result::kValid, Check(signature, "", *path_));
  EXPECT_EQ(Result::kInvalid, Check(signature, "x", *path_));
}

// The certificates a signature carries are not signed, and the check uses
// the one it is given, so only changes to the signed parts must fail; every
// change must be survived. The signature value closes the structure.
TEST_F(SignatureVerifierTest, AChangedSignatureValueNeverVerifies) {
  BinData signature = Sign(kBody);
  // With more than 64 bytes, length - 60 stays positive, so some leading bytes are flipped only to
  // show that Check returns, while the last 60 are checked.
  ASSERT_GT(signature.GetLength(), 64u);
  for (size_t i = 0; i < signature.GetLength(); ++i) {
    BinData changed = signature;
    changed.GetData()[i] ^= 0x80;
    Result result = Check(changed, kBody, *path_);
    // Only flips in the last 60 bytes must fail. Earlier flips may land in the unsigned
    // certificates and give any result, but each Check must still return.
    if (i >= signature.GetLength() - 60) {
      EXPECT_NE(Result::kValid, result) << i;
    }
  }
}

TEST_F(SignatureVerifierTest, RefusesWhatIsNotADetachedSignature) {
  session::X509Ptr certificate = ProfileCertificate(*path_);
  BinData signature = Sign(kBody);
  // One byte short and one extra zero byte at the end: both must be refused as malformed, so the
  // parser has to consume exactly the whole input.
  BinData truncated(signature.GetData(), signature.GetLength() - 1);
  BinData trailing = signature;
  trailing.Append(uint8_t{0});
  const BinData cases[] = {BinData(), BinData("\x30\x03\x02\x01\x01", 5), truncated, trailing};
  for (const BinData& bad : cases) {
    EXPECT_EQ(Result::kMalformed, SignatureVerifier::Verify(bad.GetData(), bad.GetLength(), kBody.data(),
                                                            kBody.size(), certificate.get()));
  }
  EXPECT_EQ(Result::kMalformed,
            SignatureVerifier::VerifyText("not base64!", 11, kBody.data(), kBody.size(), certificate.get()));
  // A signature that parses but has no certificate to check against gives kInvalid, not
  // kMalformed.
  EXPECT_EQ(Result::kInvalid, SignatureVerifier::Verify(signature.GetData(), signature.GetLength(), kBody.data(),
                                                        kBody.size(), nullptr));
}

TEST_F(SignatureVerifierTest, RefusesASignatureThatCarriesItsContent) {
  session::EvpPkeyPtr key;
  session::Profile profile;
  ASSERT_EQ(session::ProfileStore::Result::kDone, session::ProfileStore::Load(path_->c_str(), profile));
  ASSERT_EQ(session::UnlockResult::kOpened, profile.Unlock(kPassword, sizeof kPassword - 1, key));
  session::BioPtr content(BIO_new_mem_buf(kBody.data(), static_cast<int>(kBody.size())));
  // Without the detach flag, CMS_sign embeds the content in the structure; CMS_BINARY keeps the
  // bytes untranslated. Even with matching data and certificate, the verifier must report this as
  // malformed.
  CMS_ContentInfo* cms = CMS_sign(profile.GetCertificate(), key.get(), nullptr, content.get(), CMS_BINARY);
  ASSERT_NE(nullptr, cms);
  unsigned char* der = nullptr;
  int length = i2d_CMS_ContentInfo(cms, &der);
  CMS_ContentInfo_free(cms);
  ASSERT_GT(length, 0);
  EXPECT_EQ(Result::kMalformed, SignatureVerifier::Verify(der, static_cast<size_t>(length), kBody.data(),
                                                          kBody.size(), profile.GetCertificate()));
  // i2d allocated der with OpenSSL's allocator, so it is released with OPENSSL_free.
  OPENSSL_free(der);
}

// The signature is plain CMS: the openssl command verifies it with the
// holder's certificate alone.
TEST_F(SignatureVerifierTest, OpensslCommandVerifiesIt) {
  // VELGRADE_SKIP_OR_FAIL decides whether a missing command skips this test or fails it.
  if (std::system("command -v openssl > /dev/null 2>&1") != 0) VELGRADE_SKIP_OR_FAIL("no openssl command");
  BinData signature = Sign(kBody);
  std::string stem = TestPki::Instance().NewPath("cms");
  // Each ofstream is a temporary that is closed at the end of its statement, so every file is
  // complete before the command runs.
  std::ofstream(stem + ".der", std::ios::binary)
      .write(reinterpret_cast<const char*>(signature.GetData()),
             static_cast<std::streamsize>(signature.GetLength()));
  std::ofstream(stem + ".body", std::ios::binary) << kBody;
  std::ofstream(stem + ".changed", std::ios::binary) << kBody << "&";
  session::X509Ptr certificate = ProfileCertificate(*path_);
  FILE* pem = std::fopen((stem + ".pem").c_str(), "w");
  ASSERT_NE(nullptr, pem);
  ASSERT_EQ(1, PEM_write_X509(pem, certificate.get()));
  std::fclose(pem);
  // -noverify skips the chain check and -certfile supplies the holder's certificate, so only the
  // signature over the content is tested; -binary stops line endings in the content from being
  // translated. std::system returns 0 only when the command succeeds.
  auto verify = [&](const char* content) {
    std::string command = "openssl cms -verify -binary -inform DER -in '" + stem + ".der' -content '" + stem +
                          content + "' -certfile '" + stem +
                          ".pem' -nointern -noverify -out /dev/null 2>/dev/null";
    return std::system(command.c_str());
  };
  EXPECT_EQ(0, verify(".body"));
  EXPECT_NE(0, verify(".changed"));
}

namespace {

// The client's URL encoding of a signature's ASCII form.
std::string UrlEncode(const std::string& text) {
  // Letters, digits and these marks pass through unchanged; every other byte becomes %XX in
  // upper-case hex, so '+' gives %2B, '/' gives %2F and '=' gives %3D.
  static const char kKept[] = "!$'()*,-._";
  std::string out;
  for (unsigned char c : text) {
    // c != 0 is needed because strchr also matches the terminating NUL, which would otherwise let
    // a zero byte through unescaped.
    if (std::isalnum(c) || (c != 0 && std::strchr(kKept, c) != nullptr)) {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      // Four bytes hold the '%', two hex digits and the NUL.
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

}  // namespace

TEST_F(SignatureVerifierTest, SubmissionsAsTheClientSendsThem) {
  GString text = Base64Encode(Sign(kBody));
  const std::string field = "&CorvaskSigSubmit=";
  const std::string value = UrlEncode(text.Text());
  // The encoded signature must contain an escape, so every case below that carries value exercises
  // the verifier's unescaping.
  ASSERT_NE(std::string::npos, value.find('%'));
  std::string changed = kBody;
  changed[0] = 'b';
  struct Case {
    const char* name;
    std::string body;
    const std::string* profile;
    Result result;
  };
  // The signed part is the text before the signature field, so inserting &c=3 ahead of the field
  // breaks the signature. An empty or absent field gives kMissing. A '%' followed by only one
  // digit, or by a non-hex digit, gives kMalformed. The trailing CRLF is optional.
  const Case cases[] = {
      {"signed", kBody + field + value + "\r\n", path_, Result::kValid},
      {"without line end", kBody + field + value, path_, Result::kValid},
      {"other signer's certificate", kBody + field + value + "\r\n", otherPath_, Result::kInvalid},
      {"text changed", changed + field + value + "\r\n", path_, Result::kInvalid},
      {"text lengthened", kBody + "&c=3" + field + value + "\r\n", path_, Result::kInvalid},
      {"empty signature", kBody + field + "\r\n", path_, Result::kMissing},
      {"no signature field", kBody + "\r\n", path_, Result::kMissing},
      {"broken escape", kBody + field + value + "%4\r\n", path_, Result::kMalformed},
      {"escape not hexadecimal", kBody + field + "%G1" + value + "\r\n", path_, Result::kMalformed},
  };
  for (const Case& c : cases) {
    session::X509Ptr certificate = ProfileCertificate(*c.profile);
    EXPECT_EQ(c.result, SignatureVerifier::VerifySubmission(c.body.data(), c.body.size(), certificate.get()))
        << c.name;
  }
}
