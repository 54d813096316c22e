/*
 * Tests the engine from configuration to serving. A settings file is written into a temporary
 * folder and an engine is built on that folder, with a recorder taking its messages and log lines.
 * The config tests read getters right after construction. The start tests call Start and check the
 * listening socket, the own-address lookup and the messages shown. The poll and log tests drive
 * Poll and Log on a started or freshly built engine.
 */
#include "engine/Velgrade.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/DNSCache.h"
#include "platform/Files.h"
#include "tests/engine/EngineTestSupport.h"

namespace winsock = platform::winsock;
using engine::DNSCache;
using engine::kLogAlways;
using engine::kLogHttpData;
using engine::kLogHttpHeaders;
using engine::kLogSocketEvents;
using engine::kLogTokens;
using engine::kMessageError;
using engine::kMessageWarning;
using engine::Transaction;
using engine::Velgrade;
using platform::GetProgramFolder;

namespace {

using enginetest::FreePort;
using enginetest::IniWithPort;
using enginetest::Recorder;
using enginetest::TempFolder;

// Writes the settings file before the engine is built, because the constructor reads it. The
// engine is declared last, so it is destroyed before the recorder and folder it uses.
struct ConfiguredEngine {
  explicit ConfiguredEngine(const std::string& ini) {
    folder.Write("corvask.ini", ini);
    engine = std::make_unique<Velgrade>(folder.Path().c_str(), recorder.Callbacks(), &recorder);
  }
  TempFolder folder;
  Recorder recorder;
  std::unique_ptr<Velgrade> engine;
};

TEST(VelgradeConfigTest, PortRange) {
  // 0 and 70000 fall outside the port range and empty or non-numeric text has no number, so each
  // gives 8080. 65535 is the top accepted value, and "8081x" keeps its leading 8081.
  const std::pair<const char*, int> cases[] = {{"0", 8080},      {"70000", 8080}, {"abc", 8080},
                                               {"65535", 65535}, {"8081x", 8081}, {"", 8080}};
  for (const auto& [value, expected] : cases) {
    ConfiguredEngine configured(std::string("[Velgrade]\nport=") + value + "\n");
    EXPECT_EQ(expected, configured.engine->GetListenPort()) << value;
  }
}

TEST(VelgradeConfigTest, TimeoutRanges) {
  struct Case {
    const char* lines;
    int context;
    int inactivity;
  };
  // The minute values come back in seconds. The context default of 8 gives 480 and 20 gives 1200,
  // and the inactivity default of 15 gives 900. A timeout accepts 5 to 30: 5 gives 300, 30 gives
  // 1800, and 4 or 31 fall back to 900.
  const Case cases[] = {
      {"", 480, 900},
      {"contextTimeout=0\ntimeout=4\n", 480, 900},
      {"contextTimeout=1\ntimeout=30\n", 60, 1800},
      {"contextTimeout=20\ntimeout=31\n", 1200, 900},
      {"timeout=5\n", 480, 300},
  };
  for (const Case& c : cases) {
    ConfiguredEngine configured(std::string("[Velgrade]\n") + c.lines);
    EXPECT_EQ(c.context, configured.engine->GetContextTimeout()) << c.lines;
    EXPECT_EQ(c.inactivity, configured.engine->GetInactivityTimeout()) << c.lines;
  }
}

TEST(VelgradeConfigTest, SigningKeyAndDefaults) {
  // The signing key is read from a different section than the engine's own, and setting it to dsa
  // changes the signature size from 64 to 48.
  ConfiguredEngine dsa("[Corvask Settings]\nSigningKey=dsa\n");
  EXPECT_EQ(48, dsa.engine->GetSignatureSize());
  ConfiguredEngine plain("[Velgrade]\n");
  EXPECT_EQ(64, plain.engine->GetSignatureSize());
  EXPECT_EQ(1, plain.engine->GetNonBlockingSockets());
  EXPECT_EQ(0, plain.engine->GetNoDelaySockets());
  EXPECT_EQ(1, plain.engine->GetAllowAutoProxy());
  EXPECT_EQ(0xE7u, plain.engine->GetLogMask());
  EXPECT_FALSE(plain.engine->GetChainProxy(nullptr));
}

TEST(VelgradeConfigTest, EditionNeedsCorvaskIniBesideTheProgram) {
  // The edition is only honoured when a settings file with this name sits in the program's own
  // folder; the test creates one there and removes it at the end.
  std::string beside = (GetProgramFolder() + "/corvask.ini").Text();
  std::string ini = "[Velgrade]\nVersionType=FINANCIAL\n";
  {
    ConfiguredEngine configured(ini);
    // Without the file beside the program, VersionType is ignored: the engine is not the financial
    // edition, allows a single login only and reports no configuration.
    EXPECT_EQ(0, configured.engine->IsFinancialEdition());
    EXPECT_EQ(1, configured.engine->IsSingleLogin());
    EXPECT_EQ(0, configured.engine->IsConfigurationPresent());
  }
  {
    std::FILE* file = std::fopen(beside.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fclose(file);
  }
  {
    ConfiguredEngine configured(ini);
    EXPECT_EQ(1, configured.engine->IsFinancialEdition());
    EXPECT_EQ(0, configured.engine->IsSingleLogin());
    // The financial edition needs a registration URL.
    EXPECT_FALSE(configured.engine->Start());
    // The last message explains why Start failed.
    EXPECT_NE(std::string::npos, configured.recorder.messages.back().find("registration URL"));
  }
  std::remove(beside.c_str());
}

// A resolver that never finds an address, used to make a host name unresolvable.
bool FailToResolve(const char*, uint32_t&) { return false; }

TEST(VelgradeConfigTest, ChainProxyKey) {
  ConfiguredEngine noPort("[Velgrade]\nchainProxy=127.0.0.1\n");
  // A proxy host without a port gives no proxy and, at construction, no message either.
  EXPECT_FALSE(noPort.engine->GetChainProxy(nullptr));
  EXPECT_TRUE(noPort.recorder.messages.empty());

  ConfiguredEngine set("[Velgrade]\nchainProxy=127.0.0.2 3128\n");
  sockaddr_in address{};
  ASSERT_TRUE(set.engine->GetChainProxy(&address));
  // The configured address and port come back in network byte order.
  EXPECT_EQ(htonl(0x7F000002), address.sin_addr.s_addr);
  EXPECT_EQ(htons(3128), address.sin_port);

  DNSCache::SetResolver(FailToResolve);
  // The failing resolver is only needed while the constructor resolves the proxy host, so it is
  // set just around construction.
  ConfiguredEngine unresolved("[Velgrade]\nchainProxy=nowhere.invalid 3128\n");
  DNSCache::SetResolver(nullptr);
  EXPECT_FALSE(unresolved.engine->GetChainProxy(nullptr));
  // An unresolvable proxy host is reported once as an error at construction, naming the host.
  ASSERT_EQ(1u, unresolved.recorder.messages.size());
  EXPECT_NE(std::string::npos, unresolved.recorder.messages[0].find("nowhere.invalid"));
  EXPECT_EQ(kMessageError, unresolved.recorder.kinds[0]);
}

TEST(VelgradeStartTest, MissingConfigurationIsReported) {
  TempFolder folder;
  Recorder recorder;
  Velgrade engine(folder.Path().c_str(), recorder.Callbacks(), &recorder);
  // An empty folder has no settings file, so Start fails with exactly one message.
  EXPECT_FALSE(engine.Start());
  ASSERT_EQ(1u, recorder.messages.size());
  EXPECT_NE(std::string::npos, recorder.messages[0].find("corvask.ini\nis missing or unreadable."));
}

TEST(VelgradeStartTest, ListensOnLoopbackOnlyAndRefusesABusyPort) {
  int port = FreePort();
  ConfiguredEngine first(IniWithPort(port));
  ASSERT_TRUE(first.engine->Start());
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(0, getsockname(first.engine->GetListenSocket(), reinterpret_cast<sockaddr*>(&bound), &length));
  // The socket is bound to the loopback address only, on the configured port.
  EXPECT_EQ(htonl(INADDR_LOOPBACK), bound.sin_addr.s_addr);
  EXPECT_EQ(htons(static_cast<uint16_t>(port)), bound.sin_port);
  EXPECT_TRUE(first.recorder.Logged("Waiting for local requests on port " + std::to_string(port)));

  ConfiguredEngine second(IniWithPort(port));
  // The first engine still listens on the port, so the second cannot bind it and reports the
  // socket error code.
  EXPECT_FALSE(second.engine->Start());
  ASSERT_FALSE(second.recorder.messages.empty());
  EXPECT_NE(std::string::npos, second.recorder.messages.back().find("initializing socket"));
  EXPECT_NE(std::string::npos, second.recorder.messages.back().find("10048"));
}

// Counts calls to the own-address resolvers; each test resets it before Start.
int g_ownAddressLookups = 0;
bool CountedLoopback(const char* name, uint32_t& address) {
  ++g_ownAddressLookups;
  return enginetest::ResolveToLoopback(name, address);
}
bool CountedFailure(const char*, uint32_t&) {
  ++g_ownAddressLookups;
  return false;
}

TEST(VelgradeStartTest, OwnAddressFoundIsKept) {
  ConfiguredEngine configured(IniWithPort(FreePort()));
  g_ownAddressLookups = 0;
  configured.engine->SetOwnAddressResolver(CountedLoopback);
  ASSERT_TRUE(configured.engine->Start());
  EXPECT_EQ("127.0.0.1", std::string(configured.engine->GetOwnAddress().Text()));
  // A successful lookup is kept, so it runs only once.
  EXPECT_EQ(1, g_ownAddressLookups);
  EXPECT_TRUE(configured.recorder.Logged("Got it! Our IP address is 127.0.0.1\n"));
  // Success is logged but not shown as a message.
  EXPECT_TRUE(configured.recorder.messages.empty());
}

TEST(VelgradeStartTest, OwnAddressNotFoundIsShownAndSoughtAgain) {
  const std::string unable = "Unable to determine the IP address of this machine.";
  ConfiguredEngine configured(IniWithPort(FreePort()));
  g_ownAddressLookups = 0;
  configured.engine->SetOwnAddressResolver(CountedFailure);
  // A failed lookup does not make Start fail; it shows one error and logs the lookup call.
  ASSERT_TRUE(configured.engine->Start());
  ASSERT_EQ(1u, configured.recorder.messages.size());
  EXPECT_EQ(0u, configured.recorder.messages[0].find(unable));
  EXPECT_EQ(kMessageError, configured.recorder.kinds[0]);
  EXPECT_TRUE(configured.recorder.Logged("gethostbyname("));
  // GetOwnAddress finds no stored address and looks it up again, which raises the lookup count to
  // 2 and shows the error a second time.
  EXPECT_EQ("", std::string(configured.engine->GetOwnAddress().Text()));
  EXPECT_EQ(2, g_ownAddressLookups);
  ASSERT_EQ(2u, configured.recorder.messages.size());
  EXPECT_EQ(0u, configured.recorder.messages[1].find(unable));
}

TEST(VelgradePollTest, ThirdWrongPasswordStops) {
  ConfiguredEngine configured(IniWithPort(FreePort()));
  int stop = -1;
  // Before Start, Poll succeeds and leaves the stop flag untouched at -1.
  EXPECT_TRUE(configured.engine->Poll(0, &stop));
  EXPECT_EQ(-1, stop);  // nothing to serve before Start
  ASSERT_TRUE(configured.engine->Start());
  EXPECT_TRUE(configured.engine->Poll(0, &stop));
  EXPECT_EQ(0, stop);
  // A third wrong password makes Poll return false and set the stop flag to 1.
  configured.engine->SetWrongPasswordCount(3);
  EXPECT_FALSE(configured.engine->Poll(0, &stop));
  EXPECT_EQ(1, stop);
}

// A transaction that, when serviced, deletes every other entry (as a
// sign-off does) and counts how often it was serviced.
class Greedy : public Transaction {
 public:
  // Keeps references to the engine and the service counter, so both must outlive it.
  Greedy(Velgrade& engine, int& serviced, int fd) : engine_(engine), serviced_(serviced), fd_(fd) {}
  // Always asks to read its descriptor and raises largest so the select covers it.
  bool AddToFdSets(winsock::SOCKET& largest, winsock::FdSet& read, winsock::FdSet&, winsock::FdSet&) override {
    winsock::FdAdd(fd_, &read);
    if (fd_ > largest) largest = fd_;
    return true;
  }
  bool ProcessStep(const winsock::FdSet&, const winsock::FdSet&, const winsock::FdSet&) override {
    ++serviced_;
    // Deleting the others here, while the engine walks its list, is what the test exercises.
    engine_.DeleteTransactionsExcept(this);
    return true;
  }
  bool IsSecure() const override { return false; }

 private:
  Velgrade& engine_;
  int& serviced_;
  int fd_;
};

TEST(VelgradePollTest, ServicingThatDeletesOtherEntriesIsSafe) {
  ConfiguredEngine configured(IniWithPort(FreePort()));
  ASSERT_TRUE(configured.engine->Start());
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  // One unread byte keeps pair[0] readable on every poll, because ProcessStep never reads it.
  ASSERT_EQ(1, write(pair[1], "x", 1));
  int serviced = 0;
  // All four transactions share the same readable descriptor.
  for (int i = 0; i < 4; ++i)
    configured.engine->AddTransaction(std::make_unique<Greedy>(*configured.engine, serviced, pair[0]));
  EXPECT_TRUE(configured.engine->Poll(0, nullptr));
  // The first serviced transaction deletes the other three, so only one step runs and one entry
  // remains.
  EXPECT_EQ(1, serviced);
  EXPECT_EQ(1u, configured.engine->GetTransactionCount());
  EXPECT_TRUE(configured.engine->Poll(0, nullptr));
  // The survivor is still readable and is serviced again on the next poll.
  EXPECT_EQ(2, serviced);
  int secure = -1;
  int plain = -1;
  configured.engine->CountConnections(secure, plain);
  EXPECT_EQ(0, secure);
  EXPECT_EQ(1, plain);
  // The engine and its remaining transaction are destroyed before the descriptors they refer to
  // are closed.
  configured.engine.reset();
  close(pair[0]);
  close(pair[1]);
}

TEST(VelgradeLogTest, MaskPrefixAndCut) {
  ConfiguredEngine configured("[Velgrade]\n");
  Velgrade& engine = *configured.engine;
  Recorder& recorder = configured.recorder;
  engine.Log(kLogHttpHeaders, "header block\n");
  engine.Log(kLogHttpData, "data block\n");
  // With the default mask, the header and data bits are filtered out.
  EXPECT_TRUE(recorder.logLines.empty());
  engine.Log(kLogSocketEvents, "socket %d\n", 7);
  // A line is written when any of its bits is in the mask.
  engine.Log(kLogHttpHeaders | kLogTokens, "either bit\n");
  ASSERT_EQ(2u, recorder.logLines.size());
  const std::string& line = recorder.logLines[0];
  // "Velgrade: @YYYY-MM-DD HH:MM.SS socket 7\n"
  ASSERT_EQ(std::string("Velgrade: @").size() + 19 + std::string(" socket 7\n").size(), line.size());
  EXPECT_EQ(0u, line.find("Velgrade: @"));
  // Offset 27 is 11 for the prefix plus 16, the dot between minutes and seconds; the message
  // starts after the 19-character stamp at 30.
  EXPECT_EQ('.', line[11 + 16]);
  EXPECT_EQ(" socket 7\n", line.substr(30));
  std::string huge(20000, 'x');
  engine.Log(kLogAlways, "%s", huge.c_str());
  // A longer log line is cut to 8191 characters.
  EXPECT_EQ(8191u, recorder.logLines.back().size());
}

TEST(VelgradeLogTest, MessagesAndTexts) {
  ConfiguredEngine configured("[Velgrade]\n");
  // An unknown message number still shows an error, with the number in its text.
  configured.engine->ShowMessage(99999);
  configured.engine->ShowWarning(2048, "h.example");
  ASSERT_EQ(2u, configured.recorder.messages.size());
  EXPECT_EQ("*** Error loading message number 99999", configured.recorder.messages[0]);
  EXPECT_EQ(kMessageError, configured.recorder.kinds[0]);
  EXPECT_EQ(
      "The specified remote proxy/host\n\nh.example\n\ndoes not have a DNS entry.\nOperating with no remote proxy.",
      configured.recorder.messages[1]);
  EXPECT_EQ(kMessageWarning, configured.recorder.kinds[1]);
  // Messages are shown but not logged.
  EXPECT_TRUE(configured.recorder.logLines.empty());

  // Known socket codes get the code with its text; other codes give only the number.
  EXPECT_STREQ("10061 (Connection refused)", Velgrade::GetSocketErrorText(10061).Text());
  EXPECT_STREQ("10000", Velgrade::GetSocketErrorText(10000).Text());
  EXPECT_STREQ("42", Velgrade::GetSocketErrorText(42).Text());
}

}  // namespace

namespace {

TEST(VelgradeLogTest, GssStatusTexts) {
  GString majorOnly = Velgrade::GetGssStatusText(0x000D0000, 0);
  EXPECT_FALSE(majorOnly.IsEmpty());
  // A negative Find result means the text is a single line.
  EXPECT_LT(majorOnly.Find('\n'), 0);
  // A failure with a mechanism status shows only the mechanism's text;
  // another major status shows both, one per line.
  GString minorOnly = Velgrade::GetGssStatusText(0x000D0000, 9);
  GString both = Velgrade::GetGssStatusText(0x00010000, 9);
  EXPECT_FALSE(minorOnly.IsEmpty());
  std::string whole = both.Text();
  std::string tail = "\n" + std::string(minorOnly.Text());
  ASSERT_GT(whole.size(), tail.size());
  // The combined text must end with a newline followed by the mechanism text alone.
  EXPECT_EQ(tail, whole.substr(whole.size() - tail.size()));
}

}  // namespace
