/*
 * Checks how the engine fetches its intermediate proxy setting from a URL, and how it sets,
 * rejects and clears that proxy. ParseUrlHostPort is checked on its own as well. Internal requests
 * are answered by CannedReply, so no network is used. Fetch puts the reply head and body into
 * globals before each fetch. CreateCanned then records the request line the engine built, which
 * the tests read back afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/UrlHostPort.h"
#include "engine/Velgrade.h"
#include "tests/engine/EngineTestSupport.h"

namespace winsock = platform::winsock;
using engine::CompletionRoutine;
using engine::ParseUrlHostPort;
using engine::ReleaseRoutine;
using engine::Transaction;
using engine::TransactionFactory;
using engine::Velgrade;

namespace {

using enginetest::FreePort;
using enginetest::IniWithPort;
using enginetest::Recorder;
using enginetest::TempFolder;

// Globals because CreateCanned is a plain function handed to the factory with no test object to
// reach; Fetch writes the first two, CreateCanned the third.
std::string g_head;
std::string g_body;
std::string g_requestLine;

// An internal request whose answer is the canned reply above, delivered at
// the first pass.
class CannedReply : public Transaction {
 public:
  CannedReply(CompletionRoutine completion, void* argument) : completion_(completion), argument_(argument) {}
  // The reply is delivered inside the first AddToFdSets call, before any socket is waited on, so
  // ProcessStep has nothing to do.
  bool AddToFdSets(winsock::SOCKET&, winsock::FdSet&, winsock::FdSet&, winsock::FdSet&) override {
    completion_(GString(g_head.c_str()), BinData(g_body.data(), g_body.size()), argument_);
    return false;
  }
  bool ProcessStep(const winsock::FdSet&, const winsock::FdSet&, const winsock::FdSet&) override { return true; }
  bool IsSecure() const override { return false; }

 private:
  CompletionRoutine completion_;
  void* argument_;
};

// Keeps only the request line for the tests to check; the body, release routine and last argument
// are ignored.
std::unique_ptr<Transaction> CreateCanned(Velgrade&, const char* requestLine, const BinData&,
                                          CompletionRoutine completion, void* argument, ReleaseRoutine, int) {
  g_requestLine = requestLine;
  return std::make_unique<CannedReply>(completion, argument);
}

class ChainProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    // The free port goes into corvask.ini so that OwnPortIsIgnored can name the engine's own port.
    folder_.Write("corvask.ini", IniWithPort(port_, "FetchChainProxy=1\n"));
    engine_ = std::make_unique<Velgrade>(folder_.Path().c_str(), recorder_.Callbacks(), &recorder_);
    TransactionFactory factory;
    factory.createInternal = CreateCanned;
    // The factory is installed before Start, and messages from starting up are cleared so that
    // each test counts only its own.
    engine_->SetTransactionFactory(factory);
    ASSERT_TRUE(engine_->Start());
    recorder_.messages.clear();
  }

  // Fetches with the canned reply; returns the messages shown.
  std::vector<std::string> Fetch(const char* url, const std::string& head, const std::string& body) {
    // Set before the fetch because CannedReply reads them while FetchChainProxyFrom runs.
    g_head = head;
    g_body = body;
    recorder_.messages.clear();
    EXPECT_TRUE(engine_->FetchChainProxyFrom(url));
    return recorder_.messages;
  }

  int port_ = 0;
  TempFolder folder_;
  Recorder recorder_;
  std::unique_ptr<Velgrade> engine_;
};

TEST_F(ChainProxyTest, MarkerSetsOrClears) {
  // The marker may sit inside other text; the host and port between the colon and '>' become the
  // chain proxy.
  auto shown =
      Fetch("http://config.test/proxy.pac", "HTTP/1.0 200 OK\r\n\r\n", "x <VelgradeChainProxy:127.0.0.3:3129> y");
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ("GET http://config.test/proxy.pac HTTP/1.0\r\n", g_requestLine);
  sockaddr_in address{};
  ASSERT_TRUE(engine_->GetChainProxy(&address));
  EXPECT_EQ(htonl(0x7F000003), address.sin_addr.s_addr);
  EXPECT_EQ(htons(3129), address.sin_port);

  // The NONE marker clears the proxy without showing anything.
  shown = Fetch("http://config.test/", "HTTP/1.0 200 OK\r\n\r\n", "<VelgradeChainProxy:NONE>");
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(engine_->GetChainProxy(nullptr));
}

// Every case first sets a proxy and must then clear it and show exactly one message. The cases are
// a non-200 status, port 0, port 65535, a 256-letter host, an underscore in the host, no closing
// '>', lowercase none and no marker at all.
TEST_F(ChainProxyTest, UnusableRepliesShowMessage2136) {
  const std::pair<const char*, std::string> cases[] = {
      {"HTTP/1.0 404 Not Found\r\n\r\n", "<VelgradeChainProxy:NONE>"},
      {"HTTP/1.0 200 OK\r\n\r\n", "<VelgradeChainProxy:host.test:0>"},
      {"HTTP/1.0 200 OK\r\n\r\n", "<VelgradeChainProxy:host.test:65535>"},
      {"HTTP/1.0 200 OK\r\n\r\n", "<VelgradeChainProxy:" + std::string(256, 'a') + ":80>"},
      {"HTTP/1.0 200 OK\r\n\r\n", "<VelgradeChainProxy:bad_host:80>"},
      {"HTTP/1.0 200 OK\r\n\r\n", "<VelgradeChainProxy:127.0.0.3:80"},
      {"HTTP/1.0 200 OK\r\n\r\n", "<VelgradeChainProxy:none>"},
      {"HTTP/1.0 200 OK\r\n\r\n", "no marker"},
  };
  for (const auto& [head, body] : cases) {
    engine_->SetChainProxy("127.0.0.2", 3128);
    auto shown = Fetch("http://config.test/", head, body);
    ASSERT_EQ(1u, shown.size()) << body;
    EXPECT_EQ(
        "There was a problem in retrieving the Velgrade intermediate proxy settings from\n\nhttp://config.test/"
        "\n\nAttempting to continue without an intermediate proxy.",
        shown[0]);
    EXPECT_FALSE(engine_->GetChainProxy(nullptr)) << body;
  }
}

// An uppercase scheme, an empty URL and another scheme each show the bad-URL message naming that
// URL.
TEST_F(ChainProxyTest, BadUrlShowsMessage2137) {
  for (const char* url : {"HTTP://config.test/", "", "ftp://x/"}) {
    auto shown = Fetch(url, "HTTP/1.0 200 OK\r\n\r\n", "<VelgradeChainProxy:NONE>");
    ASSERT_EQ(1u, shown.size()) << url;
    EXPECT_NE(std::string::npos, shown[0].find("automatic proxy configuration URL:\n\n" + std::string(url)));
  }
}

// A proxy on the engine's own loopback port is refused and logged, and the proxy set before it
// stays. The next port is accepted, and a null host clears the proxy.
TEST_F(ChainProxyTest, OwnPortIsIgnored) {
  engine_->SetChainProxy("127.0.0.2", 3128);
  engine_->SetChainProxy("127.0.0.1", port_);
  EXPECT_TRUE(recorder_.Logged("Ignoring request to use proxy on <127.0.0.1:" + std::to_string(port_) +
                               "> since that's our IP."));
  sockaddr_in address{};
  ASSERT_TRUE(engine_->GetChainProxy(&address));
  EXPECT_EQ(htonl(0x7F000002), address.sin_addr.s_addr);
  engine_->SetChainProxy("127.0.0.1", port_ + 1);
  ASSERT_TRUE(engine_->GetChainProxy(&address));
  EXPECT_EQ(htonl(0x7F000001), address.sin_addr.s_addr);
  engine_->SetChainProxy(nullptr, 0);
  EXPECT_FALSE(engine_->GetChainProxy(nullptr));
}

// The port defaults to 80 when it is absent or empty after the colon, and an empty host passes.
// The scheme is required, and a port of 0, over 65535, too long, signed or followed by letters
// fails.
TEST(ParseUrlHostPortTest, Table) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"http://proxy.test/config", true, "proxy.test", 80},
      {"http://proxy.test:3128/x/y", true, "proxy.test", 3128},
      {"http://proxy.test", true, "proxy.test", 80},
      {"http://proxy.test:/x", true, "proxy.test", 80},
      {"http://h:65535/", true, "h", 65535},
      {"http://:8080/", true, "", 8080},
      {"proxy.test:3128", false, "", 0},
      {"http://h:0/", false, "", 0},
      {"http://h:65536/", false, "", 0},
      {"http://h:99999999999999999999/", false, "", 0},
      {"http://h:-80/", false, "", 0},
      {"http://h:80x/", false, "", 0},
  };
  for (const Case& c : cases) {
    GString host;
    int port = 0;
    EXPECT_EQ(c.ok, ParseUrlHostPort(c.url, host, port)) << c.url;
    // Host and port are not checked when parsing fails.
    if (!c.ok) continue;
    EXPECT_STREQ(c.host, host.Text());
    EXPECT_EQ(c.port, port);
  }
}

}  // namespace
