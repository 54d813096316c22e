// The built libcvapi32.so, loaded by its Windows name and called through the
// entry-point types the engine uses.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Base64.h"
#include "engine/ToolkitEntryPoints.h"
#include "platform/DynamicLibrary.h"
#include "tests/session/TestPki.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/SignatureVerifier.h"

using common::Base64Encode;
using engine::CVBuffer;
using engine::CVHandle;
using engine::kCVDirectoryUnreachable;
using engine::ToolkitEntryPoints;
using platform::FreeLibrary;
using platform::GetProcAddress;
using platform::LoadLibraryA;
using session::CertificateAuthority;
using toolkit::SignatureVerifier;

namespace {

// The password of the suite's profile, as written in SetUpTestSuite.
constexpr char kPassword[] = "Sign-0n!";
// 0xF012 does not fit in int16_t, so it becomes -4078: the negative status that LogIn expects when
// the password is wrong.
constexpr int16_t kWrongPassword = static_cast<int16_t>(0xF012);

// Casts the looked-up address to the entry-point type of target. EXPECT rather than ASSERT, so
// every missing name is reported; a missing name leaves target null.
template <typename Function>
void Fetch(HMODULE module, const char* name, Function& target) {
  target = reinterpret_cast<Function>(GetProcAddress(module, name));
  EXPECT_NE(nullptr, target) << name;
}

// What one protect call gave: both buffers copied, and the chosen one in the
// ASCII form the client makes of it.
struct Protected {
  int16_t status = -1;
  std::string first;
  std::string second;
  std::string text;
};

class ToolkitLibraryTest : public ::testing::Test {
 protected:
  // Loads the library once for the whole suite and fills the entry-point table by the exported
  // names listed, and setup stops if the library cannot be loaded. The profile is written through
  // the shared TestPki, so its certificate comes from that authority.
  static void SetUpTestSuite() {
    module_ = LoadLibraryA(VELGRADE_TOOLKIT_NAME);
    ASSERT_NE(nullptr, module_) << VELGRADE_TOOLKIT_NAME;
    calls_ = new ToolkitEntryPoints;
    Fetch(module_, "_CVLogin@16", calls_->login);
    Fetch(module_, "_CVLogout@4", calls_->logout);
    Fetch(module_, "_CVQueryCorLogWarning@4", calls_->queryCorLogWarning);
    Fetch(module_, "_CVCorLogToString@4", calls_->corLogToString);
    Fetch(module_, "_CVStartProtect@24", calls_->startProtect);
    Fetch(module_, "_CVEndProtect@12", calls_->endProtect);
    Fetch(module_, "_CVProtect@8", calls_->protect);
    Fetch(module_, "_CVStartUnprotect@12", calls_->startUnprotect);
    Fetch(module_, "_CVEndUnprotect@12", calls_->endUnprotect);
    Fetch(module_, "_CVASCIIencode@8", calls_->asciiEncode);
    Fetch(module_, "_CVASCIIdecode@8", calls_->asciiDecode);
    Fetch(module_, "_CVRemoveWarning@4", calls_->removeWarning);
    profile_ = new std::string(TestPki::Instance().WriteProfile("cn=Alice Smith,o=Example",
                                                                CertificateAuthority::Role::kUser, kPassword));
  }
  static void TearDownTestSuite() {
    delete calls_;
    delete profile_;
    // calls_ is deleted before the library is freed, since its pointers are addresses inside the
    // loaded module.
    FreeLibrary(module_);
  }

  // The steps a signing client takes: start, protect, end, then the ASCII
  // form of the first buffer (sign) or the second (mark) in a target of
  // n * 4 / 3 + 6 bytes.
  static Protected Run(CVHandle handle, int32_t mode, const std::string& data) {
    Protected result;
    result.status = calls_->startProtect(handle, mode, 0, 0, "text/plain", 6);
    if (result.status != 0) return result;
    CVBuffer input{static_cast<uint32_t>(data.size()),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()))};
    int16_t protectStatus = calls_->protect(handle, &input);
    CVBuffer first{};
    CVBuffer second{};
    result.status = calls_->endProtect(handle, &first, &second);
    // endProtect runs even when protect failed, and protect's failure then replaces endProtect's
    // status in the result.
    if (protectStatus != 0) result.status = protectStatus;
    if (result.status != 0) return result;
    result.first.assign(reinterpret_cast<char*>(first.data), first.length);
    result.second.assign(reinterpret_cast<char*>(second.data), second.length);
    // Mode 3 takes the first buffer, the signature, and any other mode takes the second, the
    // digest; MarkIsTheDigestOfThePage checks mode 0.
    const CVBuffer& chosen = mode == 3 ? first : second;
    // Leaves room for the ASCII form: 32 digest bytes give 32 * 4 / 3 + 6 = 48 bytes, and their
    // base64 text needs 44. asciiEncode then sets encoded.length to the count it wrote.
    std::vector<uint8_t> target(chosen.length * 4 / 3 + 6);
    CVBuffer encoded{static_cast<uint32_t>(target.size()), target.data()};
    result.status = calls_->asciiEncode(&chosen, &encoded);
    // The text is taken even when asciiEncode reports a non-zero status.
    result.text.assign(reinterpret_cast<char*>(target.data()), encoded.length);
    return result;
  }

  static CVHandle LogIn(const std::string& profile, const char* password, int16_t expected,
                        const std::string& config = "") {
    CVHandle handle = 0;
    // An empty config is passed as nullptr. A code other than expected fails the test and prints
    // the code's text, but the handle is still returned, so the caller may get 0.
    int16_t code = calls_->login(&handle, profile.c_str(), password, config.empty() ? nullptr : config.c_str());
    EXPECT_EQ(expected, code) << calls_->corLogToString(code);
    return handle;
  }

  static HMODULE module_;
  static ToolkitEntryPoints* calls_;
  static std::string* profile_;
};

HMODULE ToolkitLibraryTest::module_ = nullptr;
ToolkitEntryPoints* ToolkitLibraryTest::calls_ = nullptr;
std::string* ToolkitLibraryTest::profile_ = nullptr;

}  // namespace

TEST_F(ToolkitLibraryTest, LogsInAndOut) {
  CVHandle handle = LogIn(*profile_, kPassword, 0);
  ASSERT_NE(0u, handle);
  // A second login on the same profile must give a different handle, and each handle is logged out
  // on its own.
  CVHandle second = LogIn(*profile_, kPassword, 0);
  EXPECT_NE(handle, second);
  EXPECT_EQ(0, calls_->logout(handle));
  // Once a handle is logged out, a second logout and any protect on it are refused.
  EXPECT_NE(0, calls_->logout(handle));
  EXPECT_NE(0, Run(handle, 3, "a=1").status);
  EXPECT_EQ(0, calls_->logout(second));
}

TEST_F(ToolkitLibraryTest, LogInErrorsLeaveNoHandle) {
  std::string damaged = TestPki::Instance().NewPath("damaged");
  // A file with only a few keys, which login must report as damaged rather than unreadable.
  std::ofstream(damaged) << "[profile]\nFormat=1\nCertificate=AAAA\n";
  time_t now = time(nullptr);
  // Validity ended a day ago.
  std::string expired = TestPki::Instance().WriteProfile("cn=Old,o=Example", CertificateAuthority::Role::kUser,
                                                         kPassword, now - 400 * 86400, now - 86400);
  struct Case {
    const char* name;
    std::string profile;
    const char* password;
    const char* text;
  };
  const Case cases[] = {
      {"wrong password", *profile_, "wrong", "Invalid password."},
      {"empty password", *profile_, "", "Invalid password."},
      {"missing profile", TestPki::Instance().NewPath("missing"), kPassword, "The profile cannot be read."},
      {"damaged profile", damaged, kPassword, "The profile is damaged."},
      {"expired certificate", expired, kPassword, "Your signing certificate has expired."},
  };
  for (const Case& c : cases) {
    // Set to 77 beforehand, so the check proves that login writes 0 on failure instead of leaving
    // the value alone.
    CVHandle handle = 77;
    int16_t code = calls_->login(&handle, c.profile.c_str(), c.password, nullptr);
    EXPECT_LT(code, 0) << c.name;
    EXPECT_EQ(0u, handle) << c.name;
    // Errors are not warnings, so queryCorLogWarning gives 0 for them.
    EXPECT_EQ(0, calls_->queryCorLogWarning(code)) << c.name;
    int16_t remaining = code;
    // removeWarning hands back the error code itself as unsigned; for example kWrongPassword,
    // -4078, comes back as 0xF012 = 61458.
    EXPECT_EQ(static_cast<uint16_t>(code), calls_->removeWarning(&remaining)) << c.name;
    EXPECT_STREQ(c.text, calls_->corLogToString(code)) << c.name;
  }
  CVHandle handle = 0;
  // A null password or a null handle pointer is refused with a negative code.
  EXPECT_LT(calls_->login(&handle, profile_->c_str(), nullptr, nullptr), 0);
  EXPECT_LT(calls_->login(nullptr, profile_->c_str(), kPassword, nullptr), 0);
}

TEST_F(ToolkitLibraryTest, WarningsSignOnAndRemoveToNothing) {
  time_t now = time(nullptr);
  // A certificate valid for one more day; login reports it as a positive warning and still gives a
  // handle.
  std::string expiring = TestPki::Instance().WriteProfile("cn=Soon,o=Example", CertificateAuthority::Role::kUser,
                                                          kPassword, now - 86400, now + 86400);
  struct Case {
    const char* name;
    std::string profile;
    bool handle;
  };
  // An empty profile path also gives a warning, but no handle.
  const Case cases[] = {{"certificate expiring", expiring, true}, {"no profile", "", false}};
  for (const Case& c : cases) {
    CVHandle handle = 0;
    int16_t code = calls_->login(&handle, c.profile.c_str(), kPassword, nullptr);
    EXPECT_GT(code, 0) << c.name;
    EXPECT_NE(0, calls_->queryCorLogWarning(code)) << c.name;
    EXPECT_STRNE("Unknown signing toolkit status.", calls_->corLogToString(code)) << c.name;
    int16_t remaining = code;
    // For a warning, removeWarning strips it entirely: it returns 0 and clears remaining to 0.
    EXPECT_EQ(0u, calls_->removeWarning(&remaining)) << c.name;
    EXPECT_EQ(0, remaining) << c.name;
    EXPECT_EQ(c.handle, handle != 0) << c.name;
    if (handle != 0) {
      EXPECT_EQ(0, calls_->logout(handle));
    }
  }
}

TEST_F(ToolkitLibraryTest, UnreachableDirectoryGivesF075WithAUsableHandle) {
  // A config naming a local port obtained from ClosedPort, used as an unreachable directory.
  std::string unreachable = WriteConfig("127.0.0.1:" + std::to_string(ClosedPort()));
  CVHandle handle = 0;
  int16_t code = calls_->login(&handle, profile_->c_str(), kPassword, unreachable.c_str());
  int16_t remaining = code;
  // The code yields kCVDirectoryUnreachable under removeWarning, yet queryCorLogWarning gives 0,
  // and the handle still signs.
  EXPECT_EQ(kCVDirectoryUnreachable, calls_->removeWarning(&remaining));
  EXPECT_EQ(0, calls_->queryCorLogWarning(code));
  EXPECT_STREQ("The public directory is unavailable.", calls_->corLogToString(code));
  ASSERT_NE(0u, handle);
  EXPECT_EQ(0, Run(handle, 3, "a=1").status);
  EXPECT_EQ(0, calls_->logout(handle));

  // A wrong password is told before the directory is tried.
  EXPECT_EQ(0u, LogIn(*profile_, "wrong", kWrongPassword, unreachable));

  // With a listener on the port, or with an empty directory setting, login returns plain 0.
  Listener directory;
  CVHandle reached =
      LogIn(*profile_, kPassword, 0, WriteConfig("127.0.0.1:" + std::to_string(directory.GetPort())));
  EXPECT_EQ(0, calls_->logout(reached));
  CVHandle unconfigured = LogIn(*profile_, kPassword, 0, WriteConfig(""));
  EXPECT_EQ(0, calls_->logout(unconfigured));
}

TEST_F(ToolkitLibraryTest, MarkIsTheDigestOfThePage) {
  CVHandle handle = LogIn(*profile_, kPassword, 0);
  const std::string page = "<HTML><FORM ACTION=\"/pay\"><INPUT NAME=a></FORM></HTML>";
  // Mode 0 leaves the first buffer empty and puts the SHA-256 of the page in the second; its
  // base64 text must equal the PageMark that the verifier side computes.
  Protected mark = Run(handle, 0, page);
  ASSERT_EQ(0, mark.status);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(page.data()), page.size(), digest);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), sizeof digest), mark.second);
  EXPECT_TRUE(mark.first.empty());
  EXPECT_EQ(Base64Encode(digest, sizeof digest).Text(), mark.text);
  EXPECT_STREQ(mark.text.c_str(), SignatureVerifier::PageMark(page.data(), page.size()).Text());
  EXPECT_EQ(0, calls_->logout(handle));
}

TEST_F(ToolkitLibraryTest, SignatureOfASubmissionVerifiesWithTheCertificate) {
  CVHandle handle = LogIn(*profile_, kPassword, 0);
  const std::string body = "a=1&CorvaskSigClient=x";
  Protected signed_ = Run(handle, 3, body);
  ASSERT_EQ(0, signed_.status);
  // The second buffer holds the 32-byte digest alongside the signature.
  EXPECT_EQ(SHA256_DIGEST_LENGTH, signed_.second.size());
  session::X509Ptr certificate = ProfileCertificate(*profile_);
  EXPECT_EQ(SignatureVerifier::Result::kValid,
            SignatureVerifier::VerifyText(signed_.text.data(), signed_.text.size(), body.data(), body.size(),
                                          certificate.get()));
  std::string changed = body;
  // changed[2] turns a=1 into a=2.
  changed[2] = '2';
  EXPECT_EQ(SignatureVerifier::Result::kInvalid,
            SignatureVerifier::VerifyText(signed_.text.data(), signed_.text.size(), changed.data(),
                                          changed.size(), certificate.get()));

  // The ASCII form decodes back to the signature.
  std::vector<uint8_t> decoded(signed_.text.size());
  // decoded has as many bytes as the text, which is more than the signature needs because base64
  // is longer than the data it encodes; asciiDecode sets target.length.
  CVBuffer text{static_cast<uint32_t>(signed_.text.size()),
                reinterpret_cast<uint8_t*>(const_cast<char*>(signed_.text.data()))};
  CVBuffer target{static_cast<uint32_t>(decoded.size()), decoded.data()};
  ASSERT_EQ(0, calls_->asciiDecode(&text, &target));
  // Decoding the ASCII form must give back exactly the first buffer.
  EXPECT_EQ(signed_.first, std::string(reinterpret_cast<char*>(decoded.data()), target.length));
  EXPECT_EQ(0, calls_->logout(handle));
}

TEST_F(ToolkitLibraryTest, ProtectCallsOutOfOrderOrUnknownAreRefused) {
  CVHandle handle = LogIn(*profile_, kPassword, 0);
  CVBuffer input{1, reinterpret_cast<uint8_t*>(const_cast<char*>("x"))};
  CVBuffer first{};
  CVBuffer second{};
  // No protect has been started yet, so protect and endProtect must both be refused.
  EXPECT_NE(0, calls_->protect(handle, &input));
  EXPECT_NE(0, calls_->endProtect(handle, &first, &second));
  // Mode 1, a 5 in place of 6, a null content type and an unknown handle are each refused, and the
  // unprotect calls are refused in this state too.
  EXPECT_NE(0, calls_->startProtect(handle, 1, 0, 0, "text/plain", 6));
  EXPECT_NE(0, calls_->startProtect(handle, 3, 0, 0, "text/plain", 5));
  EXPECT_NE(0, calls_->startProtect(handle, 3, 0, 0, nullptr, 6));
  EXPECT_NE(0, calls_->startProtect(handle + 1000, 3, 0, 0, "text/plain", 6));
  EXPECT_NE(0, calls_->startUnprotect(handle, 3, "text/plain"));
  EXPECT_NE(0, calls_->endUnprotect(handle, &first, &second));
  // A refused endProtect leaves first with no length.
  EXPECT_EQ(0u, first.length);
  ASSERT_EQ(0, calls_->startProtect(handle, 3, 0, 0, "text/plain", 6));
  // Once protect has started, a buffer that claims 4 bytes but has no data, and a null buffer, are
  // both refused, yet endProtect still succeeds for the operation.
  CVBuffer missing{4, nullptr};
  EXPECT_NE(0, calls_->protect(handle, &missing));
  EXPECT_NE(0, calls_->protect(handle, nullptr));
  EXPECT_EQ(0, calls_->endProtect(handle, &first, &second));
  // A second endProtect has no operation to end, and after it first.length must read 0.
  EXPECT_NE(0, calls_->endProtect(handle, &first, &second));
  EXPECT_EQ(0u, first.length);
  EXPECT_EQ(0, calls_->logout(handle));
}

TEST_F(ToolkitLibraryTest, ThreadsSignOnTheirOwnHandles) {
  session::X509Ptr certificate = ProfileCertificate(*profile_);
  // One counter per thread, written only by that thread, so no locking is needed; the certificate
  // is only read.
  std::vector<int> valid(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < valid.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        CVHandle handle = 0;
        // A failed login skips the round, which leaves that thread's count below 3.
        if (calls_->login(&handle, profile_->c_str(), kPassword, nullptr) != 0) continue;
        std::string body = "thread=" + std::to_string(t) + "&round=" + std::to_string(round);
        Protected result = Run(handle, 3, body);
        if (result.status == 0 &&
            SignatureVerifier::VerifyText(result.text.data(), result.text.size(), body.data(), body.size(),
                                          certificate.get()) == SignatureVerifier::Result::kValid)
          ++valid[t];
        calls_->logout(handle);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each thread must get all 3 rounds signed and verified on its own handles.
  for (int count : valid) EXPECT_EQ(3, count);
}

TEST_F(ToolkitLibraryTest, EveryStatusHasAText) {
  // Covers 0, small positive codes, codes with the bits of 0xF000 set and a negative code; each
  // one must map to non-empty text.
  for (int32_t code : {0, 1, 2, 0xF001, 0xF012, 0xF075, -3979}) {
    const char* text = calls_->corLogToString(code);
    ASSERT_NE(nullptr, text);
    EXPECT_NE('\0', text[0]);
  }
  // A code with no entry gets the fallback text.
  EXPECT_STREQ("Unknown signing toolkit status.", calls_->corLogToString(0x1234));
}
