// The enrollment store and the paths of the enrollment endpoints.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "server/AuthorityFolder.h"
#include "server/CertificateRegister.h"
#include "server/EnrollmentService.h"
#include "server/EnrollmentStore.h"
#include "server/proxy/EnrollmentEndpoints.h"
#include "session/CertificateAuthority.h"
#include "session/DistinguishedName.h"
#include "session/EnrollmentMessage.h"
#include "tests/support/TempFolder.h"

namespace {

// Checks the file-backed enrollment store in a temporary folder: enrollments are keyed by
// reference number and card holders by id, each entry can be used only once even under concurrent
// use, and a store file that cannot be parsed is refused and left byte-for-byte unchanged. Also
// checks how registration bodies and request targets are formed. EnrollmentServiceIssueTest
// extends the fixture by creating a real authority in the same folder and opening an
// EnrollmentService there. Its Register stores the MAC key derived from a reference and code, and
// Granted sends a request built by RequestFor through Answer and parses the reply. Together they
// test issuing, revocation on recovery and the per-reference attempt pauses of AttemptLimiter.
class EnrollmentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    folder_ = temp_.Path();
  }
  TempFolder temp_;
  std::string folder_;
};

TEST_F(EnrollmentStoreTest, EachEntryServesOnce) {
  EnrollmentStore store(folder_);
  ASSERT_EQ(store.AddEnrollment(7, "mac-key", "cn=A,o=B"), EnrollmentStore::Result::kDone);
  // A second entry for the same reference is refused with kExists, and the first entry's data is
  // kept.
  EXPECT_EQ(store.AddEnrollment(7, "other", "cn=C,o=B"), EnrollmentStore::Result::kExists);
  std::string key, name;
  ASSERT_EQ(store.FindEnrollment(7, key, name), EnrollmentStore::Result::kDone);
  EXPECT_EQ(key, "mac-key");
  EXPECT_EQ(name, "cn=A,o=B");
  EXPECT_EQ(store.FindEnrollment(8, key, name), EnrollmentStore::Result::kUnknown);
  EXPECT_EQ(store.UseEnrollment(7), EnrollmentStore::Result::kDone);
  EXPECT_EQ(store.UseEnrollment(7), EnrollmentStore::Result::kUsed);
  // A used enrollment is still remembered: Find reports kUsed rather than kUnknown.
  EXPECT_EQ(store.FindEnrollment(7, key, name), EnrollmentStore::Result::kUsed);

  ASSERT_EQ(store.AddCardHolder("id+/=", "encref", "enccode"), EnrollmentStore::Result::kDone);
  EXPECT_EQ(store.AddCardHolder("id+/=", "x", "y"), EnrollmentStore::Result::kExists);
  // A tab in the id is refused; the store's lines separate their fields with tabs, as the
  // damaged-store test's file shows.
  EXPECT_EQ(store.AddCardHolder("tab\there", "x", "y"), EnrollmentStore::Result::kFailed);
  std::string reference, code;
  EXPECT_EQ(store.UseCardHolder("other", reference, code), EnrollmentStore::Result::kUnknown);
  // UseCardHolder hands back the stored values and uses up the entry in the same call.
  ASSERT_EQ(store.UseCardHolder("id+/=", reference, code), EnrollmentStore::Result::kDone);
  EXPECT_EQ(reference, "encref");
  EXPECT_EQ(code, "enccode");
  EXPECT_EQ(store.UseCardHolder("id+/=", reference, code), EnrollmentStore::Result::kUsed);

  struct stat info {};
  ASSERT_EQ(stat((folder_ + "/" + EnrollmentStore::kStoreFile).c_str(), &info), 0);
  // The store file is created readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(EnrollmentStoreTest, OnlyOneOfManyConcurrentUsesWins) {
  EnrollmentStore store(folder_);
  ASSERT_EQ(store.AddEnrollment(9, "k", "cn=A,o=B"), EnrollmentStore::Result::kDone);
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  // Each thread builds its own store object on the same folder, so exactly one winner shows that
  // the once-only rule holds across separate objects, not just within one.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (EnrollmentStore(folder_).UseEnrollment(9) == EnrollmentStore::Result::kDone) ++wins;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wins.load(), 1);
}

TEST_F(EnrollmentStoreTest, ADamagedStoreIsRefusedAndLeftAlone) {
  std::string path = folder_ + "/" + EnrollmentStore::kStoreFile;
  // The line has fewer fields than an enrollment line needs ("only three" is a single field).
  std::ofstream(path) << "enrollment\t7\tonly three\n";
  EnrollmentStore store(folder_);
  std::string key, name;
  EXPECT_EQ(store.FindEnrollment(7, key, name), EnrollmentStore::Result::kFailed);
  EXPECT_EQ(store.AddEnrollment(8, "k", "cn=A,o=B"), EnrollmentStore::Result::kFailed);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Neither the refused read nor the refused add rewrote or truncated the file.
  EXPECT_EQ(text, "enrollment\t7\tonly three\n");
}

TEST(EnrollmentServiceTest, RegistrationBodiesReadBackAsWritten) {
  // Values are written unescaped; auth goes first only when the reference itself contains "auth=".
  // In the third case, the "ref=" inside the code comes after the real "ref=" at the start.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"AAAA", "BBBB", "ref=AAAA&auth=BBBB"},
      {"AAAAauth=", "BBBB", "auth=BBBB&ref=AAAAauth="},
      {"AAAA", "BBref==", "ref=AAAA&auth=BBref=="},
  };
  for (const auto& [reference, code, body] : cases)
    EXPECT_EQ(EnrollmentService::RegistrationBody(reference, code), body) << reference << " " << code;
}

TEST(EnrollmentEndpointsTest, TargetPaths) {
  // The target is taken from the request line: an absolute URL loses its scheme and host, a bare
  // host gives "/", a query is dropped and an extra space before the target is tolerated.
  const std::pair<const char*, const char*> cases[] = {
      {"POST /sep HTTP/1.0", "/sep"},     {"POST http://127.0.0.1:8443/sep HTTP/1.0", "/sep"},
      {"POST http://host HTTP/1.0", "/"}, {"POST /register?x=1 HTTP/1.0", "/register"},
      {"POST  /sep HTTP/1.0", "/sep"},
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(vserver::EnrollmentEndpoints::TargetPath(line), path) << line;
}

}  // namespace

namespace {

using X509ReqPtr = session::OpenSslPtr<X509_REQ, X509_REQ_free>;

// An enrollment request for reference proven with code, for a fresh key.
std::string RequestFor(int32_t reference, const std::string& code) {
  // A fresh key each call gives every request its own public key. Any OpenSSL failure returns an
  // empty string instead of a request.
  session::EvpPkeyPtr key = session::CertificateAuthority::GenerateKey();
  X509ReqPtr request(X509_REQ_new());
  unsigned char* der = nullptr;
  int length = 0;
  // length is assigned inside the condition; short-circuiting means DER encoding happens only
  // after signing succeeds.
  if (!key || !request || X509_REQ_set_pubkey(request.get(), key.get()) != 1 ||
      X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0 ||
      (length = i2d_X509_REQ(request.get(), &der)) <= 0)
    return std::string();
  session::EnrollmentRequest message;
  message.reference = reference;
  message.request.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  // The MAC key comes from the same DeriveMacKey(reference, code) that Register stores, so the
  // service accepts the MAC only when code matches the registered one.
  message.mac =
      session::EnrollmentMessage::ComputeMac(session::EnrollmentMessage::DeriveMacKey(reference, code), message);
  return session::EnrollmentMessage::EncodeRequest(message);
}

class EnrollmentServiceIssueTest : public EnrollmentStoreTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first, because it sets folder_, where the authority is then created
    // for 30 days without forcing.
    EnrollmentStoreTest::SetUp();
    session::X509NamePtr name = session::DistinguishedName::Parse(std::string("o=Example"));
    std::string error;
    ASSERT_TRUE(AuthorityFolder::Create(folder_, name.get(), 30, false, error)) << error;
    ASSERT_TRUE(service_.Open(folder_, error)) << error;
  }
  void Register(int32_t reference, const std::string& code, const std::string& name) {
    ASSERT_EQ(EnrollmentStore::Result::kDone,
              EnrollmentStore(folder_).AddEnrollment(
                  reference, session::EnrollmentMessage::DeriveMacKey(reference, code), name));
  }
  // Returns true only when the reply parses and says granted; outcome receives the service's
  // message either way.
  bool Granted(int32_t reference, const std::string& code, std::string& outcome) {
    session::EnrollmentReply reply;
    return session::EnrollmentMessage::ParseReply(service_.Answer(RequestFor(reference, code), outcome), reply) &&
           reply.granted;
  }
  EnrollmentService service_;
};

}  // namespace

TEST_F(EnrollmentServiceIssueTest, ARecoveryRevokesTheCertificateItReplaces) {
  Register(11, "FIRST-CODE", "cn=Dora,o=Example");
  Register(12, "RECOVERY-CODE", "cn=Dora,o=Example");
  Register(13, "OTHER-CODE", "cn=Eve,o=Example");
  std::string outcome;
  ASSERT_TRUE(Granted(11, "FIRST-CODE", outcome)) << outcome;
  ASSERT_TRUE(Granted(13, "OTHER-CODE", outcome)) << outcome;
  std::vector<std::string> dora;
  // Before recovery Dora has exactly one certificate, and its serial is what the list must hold
  // afterwards.
  ASSERT_TRUE(CertificateRegister(folder_).SerialsOf("cn=Dora,o=Example", dora));
  ASSERT_EQ(1u, dora.size());
  ASSERT_TRUE(Granted(12, "RECOVERY-CODE", outcome)) << outcome;
  EXPECT_NE(std::string::npos, outcome.find("revoked 1 earlier certificate")) << outcome;
  session::EvpPkeyPtr key;
  session::X509Ptr authority;
  std::string error;
  ASSERT_TRUE(AuthorityFolder::Load(folder_, key, authority, error));
  std::set<std::string> revoked;
  bool missing = true;
  ASSERT_TRUE(CertificateRegister::ReadRevoked(folder_ + "/crl.pem", authority.get(), revoked, missing, error))
      << error;
  // Only Dora's first certificate is revoked; Eve's certificate and Dora's new one stay off the
  // list.
  EXPECT_EQ(std::set<std::string>{dora[0]}, revoked);
}

TEST_F(EnrollmentServiceIssueTest, WrongCodesPauseTheirReferenceNumberOnly) {
  Register(21, "RIGHT-CODE", "cn=Gus,o=Example");
  Register(22, "OTHER-CODE", "cn=Hal,o=Example");
  std::string outcome;
  // With kFreeFailures equal to N, this runs N−1 times without a pause; the Nth wrong code below
  // starts the first pause.
  for (unsigned i = 0; i + 1 < AttemptLimiter::kFreeFailures; ++i) {
    EXPECT_FALSE(Granted(21, "GUESS", outcome));
    EXPECT_EQ("wrong authorization code", outcome);
  }
  EXPECT_FALSE(Granted(21, "GUESS", outcome));
  EXPECT_NE(std::string::npos, outcome.find("paused for 2 s")) << outcome;
  // While the pause lasts, even the right code is refused.
  EXPECT_FALSE(Granted(21, "RIGHT-CODE", outcome));
  EXPECT_NE(std::string::npos, outcome.find("refused for")) << outcome;
  // Reference 22 is not affected by the failures of reference 21.
  EXPECT_TRUE(Granted(22, "OTHER-CODE", outcome)) << outcome;
}

TEST(AttemptLimiterTest, PausesDoubleAndARightCodeClears) {
  AttemptLimiter limiter;
  auto now = AttemptLimiter::Clock::now();
  std::chrono::seconds wait{0};
  for (unsigned i = 1; i < AttemptLimiter::kFreeFailures; ++i) EXPECT_EQ(0, limiter.NoteFailure(7, now).count());
  // Every call uses the same instant, so the pauses depend only on the count of failures.
  EXPECT_EQ(2, limiter.NoteFailure(7, now).count());
  EXPECT_FALSE(limiter.MayTry(7, now, wait));
  EXPECT_EQ(2, wait.count());
  EXPECT_TRUE(limiter.MayTry(7, now + std::chrono::seconds(2), wait));
  // The next failure doubles the pause to 4 s.
  EXPECT_EQ(4, limiter.NoteFailure(7, now).count());
  // Thirty more doublings from 4 s pass the cap, so the pause stays at kLongestPause.
  for (int i = 0; i < 30; ++i) limiter.NoteFailure(7, now);
  EXPECT_EQ(AttemptLimiter::kLongestPause, limiter.NoteFailure(7, now));
  EXPECT_TRUE(limiter.MayTry(8, now, wait));
  limiter.NoteSuccess(7);
  EXPECT_TRUE(limiter.MayTry(7, now, wait));
}
