// The engine's enrollment halves without a network: the reply handlers fed
// directly, the helpers by table. The whole exchanges run end to end in
// tests/e2e/enroll_e2e.sh.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "credentials/CardText.h"
#include "credentials/CliDecryptor.h"
#include "credentials/EnrollmentManager.h"
#include "credentials/RegistrationData.h"
#include "credentials/SEPRegistrationData.h"
#include "tests/credentials/SignOnSupport.h"

using credentials::CardText;
using credentials::CliDecryptor;
using credentials::EnrollmentManager;
using credentials::RegistrationData;
using credentials::SEPRegistrationData;

namespace {

// Holds what the completion callback was given: how often it ran, the last success flag (-1 until
// the first call) and both texts.
struct Completion {
  int calls = 0;
  int success = -1;
  std::string text1;
  std::string text2;
};

// Passed to the engine as the completion callback, with a Completion as its context; null texts
// are stored as empty strings so that tests can compare them with std::string.
void Record(int success, const char* text1, const char* text2, void* context) {
  auto* completion = static_cast<Completion*>(context);
  ++completion->calls;
  completion->success = success;
  completion->text1 = text1 != nullptr ? text1 : "";
  completion->text2 = text2 != nullptr ? text2 : "";
}

// Wraps a string's bytes in a BinData whose length comes from size(), not from a terminator.
BinData Bytes(const std::string& text) { return BinData(text.data(), text.size()); }

// ParseReference keeps only the leading decimal part: "0012x" gives 12, text with no leading
// digits gives 0, a minus sign is accepted, and "99999999999" is clamped to INT_MAX.
TEST(EnrollmentHelpers, ReferenceNumbersTakeTheLeadingDecimalPart) {
  const std::pair<const char*, int> cases[] = {
      {"12345678", 12345678}, {"0012x", 12}, {"", 0}, {"abc", 0}, {"-5", -5}, {"99999999999", INT_MAX}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(EnrollmentManager::ParseReference(text), expected) << text;
}

// FindReplyValue takes everything after "name=" up to the next '&' or the end, so an '=' inside a
// value stays ("AAA="). An empty value counts as not found, and the first of two entries with the
// same name wins.
TEST(EnrollmentHelpers, ReplyValuesRunToTheNextAmpersand) {
  struct Case {
    const char* body;
    const char* name;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"ref=AAA=&auth=BB+/", "auth", true, "BB+/"},
      {"ref=AAA=&auth=BB+/", "ref", true, "AAA="},
      {"auth=&ref=x", "auth", false, ""},
      {"ref=abc", "auth", false, ""},
      {"ref=1&ref=2", "ref", true, "1"},
      {"", "ref", false, ""},
  };
  // The value is checked only when the pair is found, since nothing is expected of it otherwise.
  for (const Case& c : cases) {
    GString value;
    EXPECT_EQ(EnrollmentManager::FindReplyValue(c.body, c.name, value), c.found) << c.body << " " << c.name;
    if (c.found) {
      EXPECT_STREQ(value.Text(), c.value) << c.body;
    }
  }
}

// Compose joins the fields with '#' and drops trailing empty fields, but keeps an empty middle
// field when the third is set ("4000##X").
TEST(EnrollmentHelpers, CardTextJoinsTheCustomerFields) {
  struct Case {
    const char* field2;
    const char* field3;
    const char* expected;
  };
  const Case cases[] = {{"", "", "4000"}, {"B7", "", "4000#B7"}, {"B7", "X", "4000#B7#X"}, {"", "X", "4000##X"}};
  for (const Case& c : cases)
    EXPECT_STREQ(CardText::Compose("4000", c.field2, c.field3).Text(), c.expected) << c.field2 << "|" << c.field3;
}

// The sides are built from the same two inputs and prepared separately, so this shows that one
// side's encryption opens on the other. The empty text checks the zero-length case.
TEST(EnrollmentHelpers, TheServersEncryptionDecryptsOnTheClient) {
  CliDecryptor server(Bytes("87654321"), Bytes("4000123412341234#B7"));
  CliDecryptor client(Bytes("87654321"), Bytes("4000123412341234#B7"));
  ASSERT_EQ(server.Prepare(), 0);
  ASSERT_EQ(client.Prepare(), 0);
  for (const std::string& plain : {std::string(), std::string("12345678"), std::string("ABCD-EFGH-IJKL")}) {
    GString encrypted;
    ASSERT_EQ(server.Encrypt(Bytes(plain), encrypted), kSkOk);
    BinData decrypted;
    ASSERT_EQ(client.Decrypt(encrypted, decrypted), kSkOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decrypted.GetData()), decrypted.GetLength()), plain);
  }
  // The first input differs by one digit, so this decryptor must not recover the text.
  CliDecryptor other(Bytes("87654322"), Bytes("4000123412341234#B7"));
  ASSERT_EQ(other.Prepare(), 0);
  GString encrypted;
  ASSERT_EQ(server.Encrypt(Bytes("ABCD-EFGH-IJKL"), encrypted), kSkOk);
  BinData wrong;
  // Either outcome passes, whether Decrypt fails or returns different text; only getting the
  // original plaintext back fails.
  bool opened =
      other.Decrypt(encrypted, wrong) == kSkOk &&
      std::string(reinterpret_cast<const char*>(wrong.GetData()), wrong.GetLength()) == "ABCD-EFGH-IJKL";
  EXPECT_FALSE(opened);
}

// Each test builds its engine through world.MakeEngine, optionally with configuration text, and
// then reads messages and transactions back from world.
class EnrollmentEngineTest : public ::testing::Test {
 protected:
  signontest::World world;
};

// The handlers receive registration data made with new, which the test never deletes. A text/html
// answer with an empty body ends without any callback. An SEP-Error answer with an empty body
// calls back once with failure and a registration-failed text.
TEST_F(EnrollmentEngineTest, AnEmptyStepAnswerEndsSilentlyUnlessItIsTheErrorType) {
  world.MakeEngine("SEPByProxy=1\n");
  Completion completion;
  EnrollmentManager::OnSepReply(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", BinData(),
      new SEPRegistrationData(1, "password-1", "/tmp/x.epf", "CODE", *world.engine, Record, 1, &completion));
  EXPECT_EQ(completion.calls, 0);
  EnrollmentManager::OnSepReply(
      "HTTP/1.0 200 OK\r\nContent-Type: application/x-Corvask-SEP-Error\r\n\r\n", BinData(),
      new SEPRegistrationData(1, "password-1", "/tmp/x.epf", "CODE", *world.engine, Record, 1, &completion));
  EXPECT_EQ(completion.calls, 1);
  EXPECT_EQ(completion.success, 0);
  EXPECT_EQ(completion.text1, "Corvask error");
  EXPECT_NE(completion.text2.find("Velgrade registration failed."), std::string::npos);
}

// A non-200 answer with an HTML body produces one failure callback whose second text asks the user
// to check the information.
TEST_F(EnrollmentEngineTest, AnUnusableStepAnswerIsARegistrationError) {
  world.MakeEngine("SEPByProxy=1\n");
  Completion completion;
  EnrollmentManager::OnSepReply(
      "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n", Bytes("<html>"),
      new SEPRegistrationData(1, "password-1", "/tmp/x.epf", "CODE", *world.engine, Record, 1, &completion));
  EXPECT_EQ(completion.calls, 1);
  EXPECT_NE(completion.text2.find("Registration error: check the information"), std::string::npos);
}

// With a non-200 status, a 200 without a content type, or the SEP type, text1 is the status reason
// and text2 the raw body. With the registration type, a body without an auth value is reported as
// badly formatted, and a ref value that fails to decrypt is reported as undecryptable.
TEST_F(EnrollmentEngineTest, RegistrationAnswersThatAreRefused) {
  world.MakeEngine();
  struct Case {
    const char* head;
    const char* body;
    const char* text1;
    const char* text2;
  };
  const Case cases[] = {
      {"HTTP/1.0 503 Service Unavailable\r\n\r\n", "try later", "Service Unavailable", "try later"},
      {"HTTP/1.0 200 OK\r\n\r\n", "ref=a&auth=b", "OK", "ref=a&auth=b"},
      {"HTTP/1.0 200 OK\r\nContent-Type: application/x-Corvask-SEP\r\n\r\n", "x", "OK", "x"},
      {"HTTP/1.0 200 OK\r\nContent-Type: application/x-Corvask-Registration\r\n\r\n", "ref=AAAA", "Corvask error",
       "The server returned incorrectly formatted data."},
      {"HTTP/1.0 200 OK\r\nContent-Type: application/x-Corvask-Registration\r\n\r\n", "ref=!!!!&auth=AAAA",
       "Corvask error", "Unable to decrypt the data returned by the server."},
  };
  for (const Case& c : cases) {
    Completion completion;
    // Each case needs a fresh decryptor because RegistrationData takes it by move.
    auto decryptor = std::make_unique<CliDecryptor>(Bytes("87654321"), Bytes("4000"));
    ASSERT_EQ(decryptor->Prepare(), 0);
    EnrollmentManager::OnRegistrationReply(
        c.head, Bytes(c.body),
        new RegistrationData(1, "password-1", "/tmp/x.epf", std::move(decryptor), *world.engine, Record,
                             &completion));
    EXPECT_EQ(completion.calls, 1) << c.head;
    EXPECT_EQ(completion.success, 0) << c.head;
    EXPECT_EQ(completion.text1, c.text1) << c.head;
    EXPECT_EQ(completion.text2, c.text2) << c.head;
  }
}

// Both calls fail before any exchange: the errors go to the engine's messages and the callback is
// never called.
TEST_F(EnrollmentEngineTest, FailuresBeforeAnythingIsSent) {
  world.MakeEngine();
  Completion completion;
  EXPECT_FALSE(EnrollmentManager::SendRegistration(*world.engine, "", "4000", "password-1", "/tmp/x.epf", 1,
                                                   Record, &completion));
  EXPECT_TRUE(world.HasMessage("Error generating cryptographic information."));
  EXPECT_FALSE(EnrollmentManager::CreateUser(*world.engine, "12345678", "CODE", "password-1",
                                             (world.folder.Path() + "x.epf").c_str(), 1, &completion, Record));
  EXPECT_TRUE(world.HasMessage("Velgrade could not create the profile."));
  EXPECT_EQ(completion.calls, 0);
}

// With SEPByProxy on but no step address set, CreateUser returns false, starts no transaction and
// reports the failure as a message.
TEST_F(EnrollmentEngineTest, WithoutAStepAddressNothingIsPosted) {
  world.MakeEngine("SEPByProxy=1\n");
  Completion completion;
  EXPECT_FALSE(EnrollmentManager::CreateUser(*world.engine, "12345678", "CODE", "password-1",
                                             (world.folder.Path() + "x.epf").c_str(), 1, &completion, Record));
  EXPECT_EQ(world.engine->GetTransactionCount(), 0u);
  EXPECT_TRUE(world.HasMessage("Velgrade registration failed."));
}

}  // namespace
