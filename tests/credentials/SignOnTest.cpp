/*
 * Tests sign-on through SignOnManager with profiles issued by velgrade-admin in a private World
 * folder. They cover the credential state after success, how the wrong-password count and
 * prompting end, readable errors for damaged profiles, an unreachable directory, sign-off and
 * inactivity housekeeping, password changes, and an optional toolkit library loaded by path.
 * SignOnTest issues a 30-day profile and builds the engine in SetUp; DirectoryTest aims the engine
 * at a directory port nothing listens on; ToolkitTest loads a fake toolkit whose log-in result and
 * counts the tests drive through exported functions. The g_ globals are a context table shared by
 * hooks that InstallTable installs on an engine.
 */
#include "credentials/SignOnManager.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "platform/DynamicLibrary.h"
#include "platform/ResourceStrings.h"
#include "session/GssApi.h"
#include "tests/credentials/SignOnSupport.h"

namespace winsock = platform::winsock;
using common::Base64Encode;
using credentials::SignOnManager;
using engine::CredentialState;
using engine::EngineCallbacks;
using engine::HousekeepingHooks;
using engine::kCVDirectoryUnreachable;
using engine::Transaction;
using engine::Velgrade;
using platform::FreeLibrary;
using platform::GetProcAddress;
using platform::LoadLibraryA;
using platform::SetResourceInstance;

namespace {

using signontest::PromptAnswer;
using signontest::World;

constexpr char kAlice[] = "cn=Alice Smith,o=Example";
constexpr char kPassword[] = "First secret";
// The exact message recorded for each wrong password.
constexpr char kInvalid[] = "Cannot initialize Corvask.\n\nInvalid password.";

class SignOnTest : public testing::Test {
 protected:
  void SetUp() override {
    // A 30-day validity, which RightPasswordSignsOn compares with the end date shown in the
    // sign-on info.
    profile_ = world_.IssueProfile("alice.epf", kAlice, kPassword, 30);
    world_.MakeEngine();
  }
  Velgrade& Engine() { return *world_.engine; }
  bool SignOn(const std::string& password) {
    return SignOnManager::SignOn(Engine(), profile_.c_str(), password.c_str());
  }

  World world_;
  std::string profile_;
};

// The day a time falls on, as the credential's validity end is shown.
std::string DayOf(time_t when) {
  char text[32];
  struct tm local {};
  localtime_r(&when, &local);
  // A three-letter weekday, a three-letter month and a space-padded day always make 10 characters,
  // which is the prefix compared at the end of RightPasswordSignsOn.
  strftime(text, sizeof text, "%a %b %e", &local);
  return text;
}

TEST_F(SignOnTest, RightPasswordSignsOn) {
  ASSERT_TRUE(SignOn(kPassword));
  const CredentialState& state = Engine().GetCredentialState();
  EXPECT_TRUE(Engine().HasCredential());
  EXPECT_EQ(profile_, state.profileName.Text());
  EXPECT_STREQ("alice", state.shortName.Text());
  EXPECT_STREQ(kAlice, state.distinguishedName.Text());
  // The Base64 form covers the name without its terminating NUL, hence sizeof minus 1.
  EXPECT_EQ(Base64Encode(kAlice, sizeof kAlice - 1), state.distinguishedNameBase64);
  EXPECT_NE(0, Engine().GetLastActivity());
  EXPECT_EQ(0, Engine().GetWrongPasswordCount());
  EXPECT_TRUE(world_.recorder.messages.empty());
  EXPECT_TRUE(world_.recorder.Logged("Signing on to Corvask with INI=\"" + world_.folder.Path() +
                                     "corvask.ini\" and EPF=\"" + profile_ + "\"...\n"));
  EXPECT_TRUE(world_.recorder.Logged("Successfully signed on to Corvask.\n"));

  GString info;
  ASSERT_TRUE(SignOnManager::GetSignOnInfo(Engine(), info, 0));
  EXPECT_STREQ("Alice", info.Text());
  ASSERT_TRUE(SignOnManager::GetSignOnInfo(Engine(), info, 1));
  std::string detailed = info.Text();
  std::string head = std::string("Signed on as <") + kAlice + ">\r\nCredentials valid until ";
  // Detail level 1 is the head followed by exactly 24 characters of validity end; only its first
  // 10, the day, are compared, so the test does not depend on the time of day.
  ASSERT_EQ(head, detailed.substr(0, head.size()));
  std::string until = detailed.substr(head.size());
  EXPECT_EQ(24u, until.size());
  EXPECT_EQ(DayOf(time(nullptr) + 30 * 86400), until.substr(0, 10));
}

TEST_F(SignOnTest, SignOnWhileSignedOnMakesNoLibraryCall) {
  ASSERT_TRUE(SignOn(kPassword));
  gss_cred_id_t held = Engine().GetCredentialState().credential;
  // With the profile file deleted and the log cleared, a second SignOn can only succeed by keeping
  // the credential it holds, which the unchanged handle and the empty log confirm.
  std::remove(profile_.c_str());
  world_.recorder.logLines.clear();
  // Even a wrong password succeeds, because no check is made while a credential is held.
  EXPECT_TRUE(SignOn("anything at all"));
  EXPECT_EQ(held, Engine().GetCredentialState().credential);
  EXPECT_TRUE(world_.recorder.logLines.empty());
  EXPECT_TRUE(world_.recorder.messages.empty());
}

TEST_F(SignOnTest, ThreeWrongPasswordsStopTheEngine) {
  ASSERT_TRUE(Engine().Start());
  // Five answers are queued but only three are used: the third wrong password ends the prompting.
  for (int i = 0; i < 5; ++i) world_.answers.push_back(PromptAnswer{profile_, "wrong"});
  EXPECT_FALSE(Engine().EnsureSignedOn());
  EXPECT_EQ(3, world_.prompts);
  EXPECT_EQ(3, Engine().GetWrongPasswordCount());
  ASSERT_EQ(3u, world_.recorder.messages.size());
  for (const std::string& message : world_.recorder.messages) EXPECT_EQ(kInvalid, message);
  EXPECT_FALSE(Engine().HasCredential());
  int stop = 0;
  // After the third failure the engine is told to stop: Poll returns false and sets the flag to 1.
  EXPECT_FALSE(Engine().Poll(0, &stop));
  EXPECT_EQ(1, stop);
}

TEST_F(SignOnTest, CancelledPromptResetsTheCount) {
  world_.answers.push_back(PromptAnswer{profile_, "wrong"});
  // A cancel resets the count to 0. The later wrong-then-right pair raises it to 1 and back to 0,
  // for 4 prompts in all.
  world_.answers.push_back(PromptAnswer{"", "", true});
  EXPECT_FALSE(Engine().EnsureSignedOn());
  EXPECT_EQ(2, world_.prompts);
  EXPECT_EQ(0, Engine().GetWrongPasswordCount());

  world_.answers.push_back(PromptAnswer{profile_, "wrong"});
  world_.answers.push_back(PromptAnswer{profile_, kPassword});
  EXPECT_TRUE(Engine().EnsureSignedOn());
  EXPECT_EQ(4, world_.prompts);
  EXPECT_EQ(0, Engine().GetWrongPasswordCount());
  // Signed on: no further prompt.
  EXPECT_TRUE(Engine().EnsureSignedOn());
  EXPECT_EQ(4, world_.prompts);
}

TEST_F(SignOnTest, OtherFailuresEndThePromptingAndResetTheCount) {
  // The count starts at 1. A missing profile is not a wrong password, so prompting ends after the
  // first answer, the second answer is never used, and the count goes back to 0.
  Engine().SetWrongPasswordCount(1);
  world_.answers.push_back(PromptAnswer{world_.folder.Path() + "missing.epf", kPassword});
  world_.answers.push_back(PromptAnswer{profile_, kPassword});
  EXPECT_FALSE(Engine().EnsureSignedOn());
  EXPECT_EQ(1, world_.prompts);
  EXPECT_EQ(0, Engine().GetWrongPasswordCount());
  ASSERT_EQ(1u, world_.recorder.messages.size());
  EXPECT_EQ(0u, world_.recorder.messages[0].find("Cannot initialize Corvask.\n\n"));
}

TEST_F(SignOnTest, NoPromptCallbackMeansNoSignOn) {
  // Default callbacks have no loginPrompt, so EnsureSignedOn fails without asking anyone.
  EngineCallbacks none;
  Velgrade engine(world_.folder.Path().c_str(), none, nullptr);
  SignOnManager::Install(engine);
  EXPECT_FALSE(engine.EnsureSignedOn());
}

TEST_F(SignOnTest, BadProfilesGiveAReadableReason) {
  struct Case {
    const char* name;
    std::string content;
  };
  std::string text = world_.folder.Read("alice.epf");
  std::string damaged = text;
  size_t key = damaged.find("PrivateKey=");
  ASSERT_NE(std::string::npos, key);
  // "PrivateKey=" is 11 characters, so this changes a character 9 into the key value; 'A' becomes
  // 'B' and anything else becomes 'A', so the byte always differs.
  damaged[key + 20] = damaged[key + 20] == 'A' ? 'B' : 'A';
  const Case cases[] = {
      {"empty.epf", ""},
      {"garbage.epf", std::string("\x00\xff\x01 not a profile \n[[[", 22)},
      {"truncated.epf", text.substr(0, text.size() / 2)},
      {"damaged.epf", damaged},
      {"other.epf", "[profile]\nFormat=99\n"},
  };
  for (const Case& c : cases) {
    world_.folder.Write(c.name, c.content);
    world_.recorder.messages.clear();
    std::string path = world_.folder.Path() + c.name;
    EXPECT_FALSE(SignOnManager::SignOn(Engine(), path.c_str(), kPassword)) << c.name;
    ASSERT_EQ(1u, world_.recorder.messages.size()) << c.name;
    const std::string& message = world_.recorder.messages[0];
    EXPECT_EQ(0u, message.find("Cannot initialize Corvask.\n\n")) << message;
    // Beyond the header there must be more than 5 characters of reason, and no "*** Error" text.
    EXPECT_GT(message.size(), std::string("Cannot initialize Corvask.\n\n").size() + 5) << c.name;
    EXPECT_EQ(std::string::npos, message.find("*** Error")) << message;
  }
  std::string unreadable = world_.folder.Path() + "folder.epf";
  // A directory in place of a profile file still gives exactly one message, no credential, and a
  // count of 0.
  ASSERT_EQ(0, mkdir(unreadable.c_str(), 0700));
  world_.recorder.messages.clear();
  EXPECT_FALSE(SignOnManager::SignOn(Engine(), unreadable.c_str(), kPassword));
  ASSERT_EQ(1u, world_.recorder.messages.size());
  EXPECT_FALSE(Engine().HasCredential());
  EXPECT_EQ(0, Engine().GetWrongPasswordCount());
}

class DirectoryTest : public testing::Test {
 protected:
  void MakeEngine(const std::string& settings) {
    profile_ = world_.IssueProfile("alice.epf", kAlice, kPassword);
    // Nothing listens on a port that was free a moment ago.
    world_.MakeEngine("DirectoryServer=127.0.0.1:" + std::to_string(enginetest::FreePort()) + "\n" + settings);
  }
  World world_;
  std::string profile_;
};

TEST_F(DirectoryTest, UnreachableDirectoryFailsWithTheDirectoryText) {
  MakeEngine("SEPByProxy=0\n");
  // The count starts at 2 and stays at 2: a directory failure neither counts as a wrong password
  // nor resets the count.
  world_.engine->SetWrongPasswordCount(2);
  EXPECT_FALSE(SignOnManager::SignOn(*world_.engine, profile_.c_str(), kPassword));
  ASSERT_EQ(1u, world_.recorder.messages.size());
  EXPECT_EQ("Cannot initialize Corvask.\n\nThe public directory  is unavailable.", world_.recorder.messages[0]);
  EXPECT_FALSE(world_.engine->HasCredential());
  EXPECT_EQ(2, world_.engine->GetWrongPasswordCount());
}

TEST_F(DirectoryTest, UnreachableDirectoryWithSignOnThroughTheServerSignsOn) {
  MakeEngine("SEPByProxy=1\n");
  // With SEPByProxy=1 the directory failure is still reported in one message, yet sign-on succeeds
  // and the credential carries the user's name.
  EXPECT_TRUE(SignOnManager::SignOn(*world_.engine, profile_.c_str(), kPassword));
  EXPECT_TRUE(world_.engine->HasCredential());
  ASSERT_EQ(1u, world_.recorder.messages.size());
  EXPECT_EQ(0u, world_.recorder.messages[0].find("Cannot initialize Corvask.\n\n"));
  EXPECT_NE(std::string::npos, world_.recorder.messages[0].find("directory"));
  EXPECT_STREQ(kAlice, world_.engine->GetCredentialState().distinguishedName.Text());
}

TEST_F(DirectoryTest, UnreachableDirectoryWithAnOptionalDirectorySignsOn) {
  MakeEngine("SEPByProxy=0\n");
  HMODULE strings = LoadLibraryA(VELGRADE_DIRECTORY_OPTIONAL_STRINGS);
  ASSERT_NE(nullptr, strings);
  // The loaded string library is set as the resource instance only around SignOn, then reset and
  // freed before any check, so later code sees the default strings again.
  SetResourceInstance(strings);
  bool signedOn = SignOnManager::SignOn(*world_.engine, profile_.c_str(), kPassword);
  SetResourceInstance(nullptr);
  FreeLibrary(strings);
  EXPECT_TRUE(signedOn);
  EXPECT_TRUE(world_.engine->HasCredential());
  ASSERT_EQ(1u, world_.recorder.messages.size());
  EXPECT_NE(std::string::npos, world_.recorder.messages[0].find("directory"));
}

// A transaction that only says whether it holds a security context and
// notes its deletion.
class Probe : public Transaction {
 public:
  Probe(bool secure, std::vector<std::string>& deleted, std::string name)
      : secure_(secure), deleted_(deleted), name_(std::move(name)) {}
  // The name is recorded on destruction, so tests can see which transactions the engine deleted
  // and in what order.
  ~Probe() override { deleted_.push_back(name_); }
  // Both socket steps report success without touching the sets; only IsSecure matters to sign-off.
  bool AddToFdSets(winsock::SOCKET&, winsock::FdSet&, winsock::FdSet&, winsock::FdSet&) override { return true; }
  bool ProcessStep(const winsock::FdSet&, const winsock::FdSet&, const winsock::FdSet&) override { return true; }
  bool IsSecure() const override { return secure_; }

 private:
  bool secure_;
  std::vector<std::string>& deleted_;
  std::string name_;
};

// A stand-in context table: the ages it was purged with, and whether its
// one context is still open.
std::vector<int> g_purges;
// A context counts as stale when time(nullptr) minus this value is greater than the purge age.
time_t g_contextLastUsed = 0;
bool g_contextOpen = false;

void Purge(int age) {
  g_purges.push_back(age);
  // Age 0 always closes the context. Otherwise it closes only when idle for longer than age: last
  // used 400 s ago with age 300 closes it, while 60 s ago leaves it open.
  if (age == 0 || time(nullptr) - g_contextLastUsed > age) g_contextOpen = false;
}
bool IsTableEmpty() { return !g_contextOpen; }

void InstallTable(Velgrade& engine) {
  // Only the purge log is cleared; each test sets g_contextOpen and g_contextLastUsed itself.
  g_purges.clear();
  HousekeepingHooks hooks;
  hooks.purgeStaleContexts = Purge;
  hooks.isContextTableEmpty = IsTableEmpty;
  engine.SetHousekeepingHooks(hooks);
}

TEST_F(SignOnTest, SignOffDeletesSecureTransactionsPurgesContextsAndReleases) {
  ASSERT_TRUE(SignOn(kPassword));
  InstallTable(Engine());
  std::vector<std::string> deleted;
  Engine().AddTransaction(std::make_unique<Probe>(true, deleted, "secure"));
  auto owned = std::make_unique<Probe>(true, deleted, "kept");
  Probe* kept = owned.get();
  Engine().AddTransaction(std::move(owned));
  Engine().AddTransaction(std::make_unique<Probe>(false, deleted, "plain"));
  gss_cred_id_t held = Engine().GetCredentialState().credential;

  // The second argument spares kept even though it is secure. Only "secure" is deleted and the
  // plain transaction stays, leaving 2, and the contexts are purged once with age 0.
  Engine().SignOff(0, kept);
  EXPECT_EQ(std::vector<std::string>{"secure"}, deleted);
  EXPECT_EQ(2u, Engine().GetTransactionCount());
  EXPECT_EQ(std::vector<int>{0}, g_purges);
  EXPECT_FALSE(Engine().HasCredential());
  EXPECT_EQ(0, Engine().GetLastActivity());
  const CredentialState& state = Engine().GetCredentialState();
  EXPECT_TRUE(state.profileName.IsEmpty());
  EXPECT_TRUE(state.shortName.IsEmpty());
  EXPECT_TRUE(state.distinguishedName.IsEmpty());
  EXPECT_TRUE(state.distinguishedNameBase64.IsEmpty());
  OM_uint32 minor = 0;
  // The released handle is no longer known to GSS-API, so asking about it gives GSS_S_NO_CRED.
  EXPECT_EQ(GSS_S_NO_CRED, gss_inquire_cred(&minor, held, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(world_.recorder.Logged("Signing off from Corvask, ShutdownFlag=0...\n"));
  EXPECT_TRUE(world_.recorder.Logged("Signed off from Corvask.\n"));
  GString info;
  EXPECT_FALSE(SignOnManager::GetSignOnInfo(Engine(), info, 1));

  // Sign-off with flag 1 deletes every remaining transaction, kept included, for 3 deletions in
  // all.
  Engine().SignOff(1, nullptr);
  EXPECT_EQ(0u, Engine().GetTransactionCount());
  EXPECT_EQ(3u, deleted.size());
}

TEST_F(SignOnTest, InactivitySignsOffOnlyOnceTheContextsArePurged) {
  // A time-out of five minutes; the user was last active ten minutes ago.
  Engine().SetInactivityTimeout(300);
  ASSERT_TRUE(SignOn(kPassword));
  InstallTable(Engine());
  Engine().SetLastActivity(time(nullptr) - 600);
  g_contextOpen = true;
  g_contextLastUsed = time(nullptr) - 60;
  // 600 s of inactivity is beyond the 300 s time-out, so housekeeping purges with 300. The context
  // was used 60 s ago and stays open, so the table is not empty and the credential is kept.
  Engine().Housekeep();
  EXPECT_EQ(std::vector<int>{300}, g_purges);
  EXPECT_TRUE(Engine().HasCredential());

  // A second World has its own folder, engine and profile; InstallTable clears g_purges, so the
  // {300, 0} below comes from this engine alone.
  World later;
  std::string profile = later.IssueProfile("bob.epf", "cn=Bob,o=Example", kPassword);
  later.MakeEngine();
  later.engine->SetInactivityTimeout(300);
  ASSERT_TRUE(SignOnManager::SignOn(*later.engine, profile.c_str(), kPassword));
  InstallTable(*later.engine);
  later.engine->SetLastActivity(time(nullptr) - 600);
  g_contextOpen = true;
  g_contextLastUsed = time(nullptr) - 400;
  // The context was last used 400 s ago, so the purge with 300 closes it. The credential is then
  // released, and the sign-off adds a purge with age 0.
  later.engine->Housekeep();
  EXPECT_EQ(std::vector<int>({300, 0}), g_purges);
  EXPECT_FALSE(later.engine->HasCredential());
}

TEST_F(SignOnTest, TouchingTheCredentialKeepsTheUserActive) {
  Engine().SetInactivityTimeout(300);
  ASSERT_TRUE(SignOn(kPassword));
  InstallTable(Engine());
  Engine().SetLastActivity(time(nullptr) - 600);
  // TouchCredential returns the held credential and refreshes last activity, so housekeeping right
  // after finds no inactivity.
  EXPECT_EQ(Engine().GetCredentialState().credential, Engine().TouchCredential());
  Engine().Housekeep();
  EXPECT_TRUE(Engine().HasCredential());
}

TEST_F(SignOnTest, ChangedPasswordOpensTheProfileAndTheOldOneNoLonger) {
  EXPECT_FALSE(SignOnManager::ChangePassword(Engine(), kPassword, "second secret"));
  // Before sign-on the change is refused with this exact message.
  EXPECT_EQ("You must be logged in to change your Corvask password.", world_.recorder.messages.back());
  ASSERT_TRUE(SignOn(kPassword));
  Engine().SetLastActivity(1);
  ASSERT_TRUE(SignOnManager::ChangePassword(Engine(), kPassword, "second secret"));
  // A successful change must move last activity past the value 1 set just before it.
  EXPECT_GT(Engine().GetLastActivity(), 1);
  Engine().SignOff(0, nullptr);

  world_.recorder.messages.clear();
  EXPECT_FALSE(SignOn(kPassword));
  // After the change the old password fails like any wrong one.
  EXPECT_EQ(kInvalid, world_.recorder.messages.back());
  EXPECT_TRUE(SignOn("second secret"));
}

TEST_F(SignOnTest, RefusedChangeLeavesTheOldPassword) {
  ASSERT_TRUE(SignOn(kPassword));
  EXPECT_FALSE(SignOnManager::ChangePassword(Engine(), "not the password", "second secret"));
  ASSERT_FALSE(world_.recorder.messages.empty());
  EXPECT_EQ(0u, world_.recorder.messages.back().find("Cannot change your Corvask password.\n\n"));
  // An empty new password is refused as well.
  EXPECT_FALSE(SignOnManager::ChangePassword(Engine(), kPassword, ""));

  // A change whose writing is cut short by the file-size limit.
  struct rlimit saved {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  struct rlimit tiny = saved;
  // Writes beyond 64 bytes fail. SIGXFSZ is ignored so that the write returns an error instead of
  // killing the process.
  tiny.rlim_cur = 64;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &tiny));
  bool changed = SignOnManager::ChangePassword(Engine(), kPassword, "second secret");
  // The limit and the handler are restored straight after the call, before any assertion can end
  // the test early.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(changed);

  Engine().SignOff(0, nullptr);
  EXPECT_FALSE(SignOn("second secret"));
  // The cut-short write did not replace the profile: only the old password still opens it.
  EXPECT_TRUE(SignOn(kPassword));
}

class ToolkitTest : public SignOnTest {
 protected:
  void SetUp() override {
    SignOnTest::SetUp();
    // The engine loads the toolkit from this path at sign-on. The test loads it too, so it can
    // reach FakeToolkitSetLoginCode and FakeToolkitGetCounts.
    Engine().GetCredentialState().toolkitLibrary = VELGRADE_FAKE_TOOLKIT;
    fake_ = LoadLibraryA(VELGRADE_FAKE_TOOLKIT);
    ASSERT_NE(nullptr, fake_);
    setCode_ = reinterpret_cast<void (*)(int16_t)>(GetProcAddress(fake_, "FakeToolkitSetLoginCode"));
    counts_ = reinterpret_cast<void (*)(int*, int*)>(GetProcAddress(fake_, "FakeToolkitGetCounts"));
    ASSERT_NE(nullptr, setCode_);
    ASSERT_NE(nullptr, counts_);
  }
  void TearDown() override {
    // The engine is destroyed before the test's own library handle is freed.
    world_.engine.reset();
    FreeLibrary(fake_);
  }
  int Logins() {
    // counts_ fills both counters at once; each helper returns just one of them.
    int logins = 0;
    int logouts = 0;
    counts_(&logins, &logouts);
    return logins;
  }
  int Logouts() {
    int logins = 0;
    int logouts = 0;
    counts_(&logins, &logouts);
    return logouts;
  }

  HMODULE fake_ = nullptr;
  void (*setCode_)(int16_t) = nullptr;
  void (*counts_)(int*, int*) = nullptr;
};

TEST_F(ToolkitTest, SuccessLogsInAndSignOffLogsOut) {
  setCode_(0);
  ASSERT_TRUE(SignOn(kPassword));
  EXPECT_EQ(1, Logins());
  // A successful log-in leaves a nonzero toolkit handle and a resolved startProtect entry, and the
  // sign-off clears the handle.
  EXPECT_NE(0u, Engine().GetCredentialState().toolkitHandle);
  EXPECT_NE(nullptr, Engine().GetCredentialState().toolkit.startProtect);
  EXPECT_TRUE(world_.recorder.messages.empty());
  Engine().SignOff(0, nullptr);
  EXPECT_EQ(1, Logouts());
  EXPECT_EQ(0u, Engine().GetCredentialState().toolkitHandle);
}

TEST_F(ToolkitTest, WarningSignsOn) {
  // A positive code signs on, but its warning is still shown as one message.
  setCode_(5);
  EXPECT_TRUE(SignOn(kPassword));
  EXPECT_TRUE(Engine().HasCredential());
  ASSERT_EQ(1u, world_.recorder.messages.size());
  EXPECT_EQ("Cannot initialize Corvask.\n\nToolkit warning", world_.recorder.messages[0]);
}

TEST_F(ToolkitTest, ErrorSignsOffAgain) {
  // A negative code fails the sign-on and signs off again, as the log line confirms.
  setCode_(-3);
  EXPECT_FALSE(SignOn(kPassword));
  EXPECT_FALSE(Engine().HasCredential());
  ASSERT_EQ(1u, world_.recorder.messages.size());
  EXPECT_EQ("Cannot initialize Corvask.\n\nToolkit error", world_.recorder.messages[0]);
  EXPECT_TRUE(world_.recorder.Logged("Signed off from Corvask.\n"));
  // The toolkit stays loaded; the next sign-on logs in again.
  setCode_(0);
  EXPECT_TRUE(SignOn(kPassword));
  // The toolkit stays loaded after the failure, so the fake's counter reaches 2 on the next
  // log-in.
  EXPECT_EQ(2, Logins());
}

TEST_F(ToolkitTest, UnreachableDirectoryNeedsSignOnThroughTheServer) {
  // The toolkit returns kCVDirectoryUnreachable, and without SEPByProxy the sign-on fails.
  setCode_(static_cast<int16_t>(kCVDirectoryUnreachable));
  EXPECT_FALSE(SignOn(kPassword));
  EXPECT_EQ("Cannot initialize Corvask.\n\nToolkit directory unavailable", world_.recorder.messages.back());
}

TEST_F(SignOnTest, WithoutTheToolkitSignOnGoesOn) {
  ASSERT_TRUE(SignOn(kPassword));
  // No toolkitLibrary is set here, so no module is loaded and the handle stays 0.
  EXPECT_EQ(nullptr, Engine().GetCredentialState().toolkitModule);
  EXPECT_EQ(0u, Engine().GetCredentialState().toolkitHandle);
}

TEST(ShortNameTest, FileTitle) {
  // The folder is removed with either '/' or '\\' as separator, and only the last extension is
  // dropped. A dot inside a folder name, as in "/a.b/carol", is not taken as an extension, and an
  // empty path gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/alice.epf", "alice"},
      {"alice.smith.epf", "alice.smith"},
      {"C:\\prof\\bob.tkn", "bob"},
      {"/a.b/carol", "carol"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_STREQ(expected, SignOnManager::MakeShortName(path).Text()) << path;
  }
}

}  // namespace
