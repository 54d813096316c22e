// The server on 127.0.0.1 with a small origin behind it and a test client
// that speaks the token protocol through the session library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Base64.h"
#include "common/SecureMessage.h"
#include "server/CertificateRegister.h"
#include "server/proxy/ServerProxy.h"
#include "session/ProfileStore.h"
#include "tests/server/ServerTestKit.h"
#include "tests/session/TestPki.h"

using common::Base64Encode;
using common::SecureMessage;
using session::CertificateAuthority;
using vserver::ServerConfig;
using vserver::ServerProxy;

namespace {

// The server profile's DN. Clients import it as their target name, and IdentityLine encodes it.
constexpr const char* kServerName = "cn=Server One,o=Example";
constexpr const char* kPassword = "server secret";

// Built once per process: both profiles, the password file and the user's initiating credential,
// which every TestClient uses.
struct Shared {
  std::string serverProfile;
  std::string passwordFile;
  std::string userProfile;
  gss_cred_id_t user = GSS_C_NO_CREDENTIAL;
};

Shared& Pki() {
  // A function-local static is initialised once, in a thread-safe way, so the profiles are written
  // only once for all tests.
  static Shared shared = [] {
    Shared s;
    TestPki& pki = TestPki::Instance();
    s.serverProfile = pki.WriteProfile(kServerName, CertificateAuthority::Role::kServer, kPassword);
    s.passwordFile = pki.NewPath("password");
    std::ofstream(s.passwordFile) << kPassword << "\n";
    s.userProfile =
        pki.WriteProfile("cn=Alice Smith,o=Example", CertificateAuthority::Role::kUser, "user secret");
    // GSS_C_INITIATE gives a credential that can only start contexts, which is the client side.
    s.user = pki.Acquire(s.userProfile, "user secret", GSS_C_INITIATE);
    return s;
  }();
  return shared;
}

// The first token of a handshake with a new context each time, as a flood
// of half-open handshakes sends them.
std::string FirstToken() {
  OM_uint32 minor = 0;
  gss_buffer_desc target{std::strlen(kServerName), const_cast<char*>(kServerName)};
  gss_name_t name = GSS_C_NO_NAME;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_buffer_desc output{0, nullptr};
  std::string token;
  // A single init call with no input token produces the first token. The context is deleted
  // afterwards, so the server's matching half-open state is never completed. On failure the token
  // stays empty.
  if (gss_import_name(&minor, &target, gss_nt_ldap_dn, &name) == 0 &&
      !GSS_ERROR(gss_init_sec_context(&minor, Pki().user, &context, name, gss_mech_spkm1, 6, 0,
                                      GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &output, nullptr,
                                      nullptr)))
    token.assign(static_cast<char*>(output.value), output.length);
  // Cleanup runs on both the success and the failure path.
  gss_release_buffer(&minor, &output);
  gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
  gss_release_name(&minor, &name);
  return token;
}

// Whether the server closed fd within seconds (sending nothing more).
bool ClosedByServer(int fd, int seconds) {
  pollfd entry{fd, POLLIN, 0};
  char byte = 0;
  // Counts as closed only when the socket becomes readable within the wait and recv then returns 0
  // (end of file) or -1. Arriving data returns false. With seconds 0, poll checks without waiting.
  return poll(&entry, 1, seconds * 1000) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

std::string IdentityLine() {
  // The base64 of the server DN followed by the secure URL. This exact header appears in
  // announcements and in some error pages.
  GString name = Base64Encode(kServerName, std::strlen(kServerName));
  return std::string("Corvask-ID: ") + name.Text() + " /velgrade";
}

// Each test gets its own TestOrigin and a config with short timeouts. Tests change config_ before
// calling StartServer.
class ServerProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the kernel choose the port, which GetPort then reports.
    config_.listenPort = 0;
    config_.profile = Pki().serverProfile;
    config_.passwordFile = Pki().passwordFile;
    config_.originHost = "127.0.0.1";
    config_.originPort = origin_.GetPort();
    config_.secureURL = "/velgrade";
    config_.insecureRedirectURL = "http://example.com/get-velgrade";
    config_.noEncryptTypes = "image/gif ";
    config_.noEncryptDirs[0] = "/big";
    config_.noEncryptDirs[1] = "/pubtext";
    config_.logoffPaths = {"/logoff"};
    config_.disconnectPaths = {"/disconnect"};
    config_.workerThreads = 8;
    // The short origin timeout makes the /slow origin fail within a second.
    config_.clientTimeout = 2;
    config_.originTimeout = 1;
    config_.maxRequestBody = 1 << 20;
  }

  void StartServer() {
    // The client is created only after Start, because the listening port is known only then.
    server_ = std::make_unique<ServerProxy>(config_);
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
    client_ = std::make_unique<TestClient>(Pki().user, kServerName, server_->GetPort());
  }

  void Connect() {
    std::string error;
    ASSERT_TRUE(client_->Handshake(error)) << error;
  }

  // Fetches path wrapped; fails the test when the answer is not wrapped.
  HttpAnswer Get(const std::string& path, const std::string& method = "GET", const std::string& body = "") {
    // Sends the method, path and optional body wrapped in the current context, along with a
    // client-IP header and Host.
    std::string raw = client_->PostWrapped(method + " " + path + " HTTP/1.0\r\n",
                                           "Corvask-Client-IP: 127.0.0.1\r\nHost: site\r\n\r\n", body);
    HttpAnswer answer;
    EXPECT_TRUE(client_->UnwrapAnswer(raw, answer)) << raw.substr(0, 400);
    return answer;
  }

  HttpAnswer Raw(const std::string& raw) {
    HttpAnswer answer;
    // Used for answers that are not wrapped: clear exempt answers and security error pages.
    EXPECT_TRUE(SplitAnswer(raw, answer)) << raw.substr(0, 200);
    return answer;
  }

  TestOrigin origin_;
  ServerConfig config_;
  std::unique_ptr<ServerProxy> server_;
  std::unique_ptr<TestClient> client_;
};

// Every plain request gets the same 302 with the identity line, whatever its method or path,
// including a POST to the secure URL.
TEST_F(ServerProxyTest, AnnouncesItselfToEveryPlainRequest) {
  StartServer();
  std::string expected =
      "HTTP/1.0 302 Velgrade Required\r\nLocation: http://example.com/get-velgrade\r\n"
      "Content-Type: text/plain\r\n" +
      IdentityLine() + "\r\nCorvask-Pin: max-age=2592000\r\n\r\n";
  EXPECT_EQ(expected, ExchangeWith(server_->GetPort(), "GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(expected, ExchangeWith(server_->GetPort(), "HEAD /x HTTP/1.0\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(expected, ExchangeWith(server_->GetPort(), "POST /velgrade HTTP/1.0\r\nContent-Length: 2\r\n\r\nab"));
}

TEST_F(ServerProxyTest, RelaysWrappedRequestsAndNeverSendsTheClearPage) {
  StartServer();
  Connect();
  EXPECT_EQ(1u, server_->GetContextCount());
  std::string raw = client_->PostWrapped("GET /hello HTTP/1.0\r\n", "Host: site\r\n\r\n", "");
  // The clear text of the page must never appear in what crossed the wire.
  EXPECT_EQ(std::string::npos, raw.find("page /hello"));
  HttpAnswer page;
  ASSERT_TRUE(client_->UnwrapAnswer(raw, page));
  EXPECT_EQ("HTTP/1.0 200 OK\r\n", page.statusLine);
  EXPECT_EQ("Content-Type: text/html\r\nContent-Length: 18\r\n\r\n", page.header);
  EXPECT_EQ("<p>page /hello</p>", page.body);
  // The origin sees the request as sent, with Connection: close added.
  EXPECT_EQ("GET /hello HTTP/1.0\r\nHost: site\r\nConnection: close\r\n\r\n", origin_.LastRequestHead());

  HttpAnswer echo = Get("/echo", "POST", "a=1&b=2");
  EXPECT_EQ("POST a=1&b=2", echo.body);
  HttpAnswer head = Get("/hello", "HEAD");
  EXPECT_EQ("HTTP/1.0 200 OK\r\n", head.statusLine);
  // HEAD keeps the origin's Content-Length but brings no body.
  EXPECT_NE(std::string::npos, head.header.find("Content-Length: 18\r\n"));
  EXPECT_TRUE(head.body.empty());
}

// The first server wraps /big. The second treats /big as exempt, so it travels in the clear. The
// bodies are compared with == so that a failure does not print ten megabytes.
TEST_F(ServerProxyTest, TenMegabytesArriveIntactWrappedOrExempt) {
  // The test origin makes ten megabytes slowly on a busy machine.
  config_.originTimeout = 10;
  // Emptying slot 0 takes /big off the exempt folders.
  config_.noEncryptDirs[0].clear();
  StartServer();
  Connect();
  HttpAnswer big = Get("/big");
  EXPECT_TRUE(big.body == TestOrigin::BigBody()) << big.statusLine;
  // The old server is destroyed before a new one starts, and StartServer creates a new client for
  // the new port.
  server_.reset();
  config_.noEncryptDirs[0] = "/big";
  StartServer();
  Connect();
  HttpAnswer clear = Raw(client_->PostWrapped("GET /big HTTP/1.0\r\n", "\r\n", ""));
  EXPECT_EQ("HTTP/1.0 200 OK\r\n", clear.statusLine);
  EXPECT_TRUE(clear.body == TestOrigin::BigBody());
}

TEST_F(ServerProxyTest, ExemptAnswersTravelInTheClearAndTextNever) {
  StartServer();
  Connect();
  // Exempt by its image/gif content type, so the answer is not wrapped.
  HttpAnswer gif = Raw(client_->PostWrapped("GET /image.gif HTTP/1.0\r\n", "\r\n", ""));
  EXPECT_EQ("HTTP/1.0 200 OK\r\n", gif.statusLine);
  EXPECT_EQ("Content-Type: image/gif\r\nContent-Length: 18\r\n\r\n", gif.header);
  EXPECT_EQ("GIF89a-image-bytes", gif.body);
  // Under an exempt path, text is still wrapped.
  EXPECT_EQ("<p>page /pubtext/a</p>", Get("/pubtext/a").body);
}

TEST_F(ServerProxyTest, RefusesBadTokensWithTheSecurityErrorPage) {
  StartServer();
  Connect();
  struct Case {
    std::string token;
    const char* reason;
  };
  // A valid wrapped message, used only after the failing cases. The explicit length of 29 keeps
  // the embedded zero bytes.
  std::string good = client_->WrapPlain(std::string("\x0c\0\0\0\0\0\0\x0f\0\0\0\x02GET / HTTP/1.0\r\n\r\n", 29));
  std::string altered = good;
  // Flipping one bit near the end must make the token fail its integrity check.
  altered[altered.size() - 3] ^= 0x20;
  std::string version(12, '\0');
  version[0] = 12;
  version[1] = 1;
  std::string lengths(12, '\0');
  lengths[0] = 12;
  lengths[7] = 1;
  // Each token is paired with text its error page must contain. An empty reason matches any body,
  // because find of an empty string returns 0.
  Case cases[] = {
      {"", "Empty security data received."},
      {"not a token at all", ""},
      {client_->WrapPlain("GET / HTTP/1.0\r\n", 0),
       "Received security token did not use proper security facilities."},
      {client_->WrapPlain(std::string(11, '\0')), "Received security token contains no data."},
      {client_->WrapPlain(version), "Incompatible Velgrade version used."},
      {client_->WrapPlain(lengths), "Received security token contains corrupted data."},
      {altered, ""},
  };
  // Every refusal gets the same status line and headers. Only the body text differs.
  for (const Case& c : cases) {
    HttpAnswer page = Raw(client_->PostToken(c.token));
    EXPECT_EQ("HTTP/1.0 500 Velgrade Security Error\r\n", page.statusLine) << c.reason;
    EXPECT_EQ("Proxy-agent: Velgrade\r\nContent-type: text/html\r\n\r\n", page.header);
    EXPECT_NE(std::string::npos, page.body.find(c.reason)) << page.body;
    EXPECT_NE(std::string::npos, page.body.find("The Velgrade server at 127.0.0.1:"));
  }
  // A token already used is refused the second time.
  EXPECT_NE(std::string::npos, client_->PostToken(good).find("HTTP/1.0 200 Velgrade data follows"));
  // The replayed token is refused.
  EXPECT_EQ("HTTP/1.0 500 Velgrade Security Error\r\n", Raw(client_->PostToken(good)).statusLine);
  // The context survives all of it.
  EXPECT_EQ("<p>page /after</p>", Get("/after").body);
}

// The new server does not know the old context. It answers 500 with the identity line, and a new
// handshake after DropContext then works.
TEST_F(ServerProxyTest, ARestartedServerSendsItsIdentityAndANewContextWorks) {
  StartServer();
  Connect();
  server_.reset();
  server_ = std::make_unique<ServerProxy>(config_);
  std::string error;
  ASSERT_TRUE(server_->Start(error)) << error;
  // The port differs because each start picks a free port.
  client_->SetPort(server_->GetPort());
  HttpAnswer page = Raw(client_->PostWrapped("GET / HTTP/1.0\r\n", "\r\n", ""));
  EXPECT_EQ("HTTP/1.0 500 Velgrade Security Error\r\n", page.statusLine);
  EXPECT_EQ("Proxy-agent: Velgrade\r\nContent-type: text/html\r\n" + IdentityLine() + "\r\n\r\n", page.header);
  EXPECT_NE(std::string::npos, page.body.find("</html>"));
  client_->DropContext();
  Connect();
  EXPECT_EQ("<p>page /again</p>", Get("/again").body);
}

TEST_F(ServerProxyTest, LogoffAndDisconnectPathsInstructTheClient) {
  StartServer();
  Connect();
  HttpAnswer logoff = Get("/logoff");
  EXPECT_NE(std::string::npos, logoff.header.find("Corvask-Logoff: yes\r\n\r\n"));
  // The logoff path ends the context on the server as well.
  EXPECT_EQ(0u, server_->GetContextCount());
  client_->DropContext();
  Connect();
  // Disconnect paths match by prefix, as /disconnect/now shows, and they do not announce a logoff.
  HttpAnswer disconnect = Get("/disconnect/now");
  EXPECT_NE(std::string::npos, disconnect.header.find("Corvask-Disconnect: yes\r\n"));
  EXPECT_EQ(std::string::npos, disconnect.header.find("Logoff"));
  // After a disconnect the server no longer knows the context, so it answers with the identity
  // line.
  HttpAnswer gone = Raw(client_->PostWrapped("GET / HTTP/1.0\r\n", "\r\n", ""));
  EXPECT_NE(std::string::npos, gone.header.find(IdentityLine() + "\r\n\r\n"));
}

// With room for one context, a second handshake is refused with a message, and the first context
// keeps working.
TEST_F(ServerProxyTest, ContextsBeyondTheLimitAreRefused) {
  config_.maxContexts = 1;
  StartServer();
  Connect();
  TestClient second(Pki().user, kServerName, server_->GetPort());
  std::string error;
  EXPECT_FALSE(second.Handshake(error));
  EXPECT_NE(std::string::npos, error.find("too many secure sessions")) << error;
  EXPECT_EQ("<p>page /first</p>", Get("/first").body);
}

TEST_F(ServerProxyTest, IdleContextsAreDropped) {
  config_.contextIdleTimeout = 1;
  StartServer();
  Connect();
  // Waits up to ten seconds, in 100 ms steps, for the idle sweep.
  for (int i = 0; i < 100 && server_->GetContextCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0u, server_->GetContextCount());
  HttpAnswer gone = Raw(client_->PostWrapped("GET / HTTP/1.0\r\n", "\r\n", ""));
  EXPECT_EQ("HTTP/1.0 500 Velgrade Security Error\r\n", gone.statusLine);
}

// Each origin failure becomes a 502, and broken clients never take a worker for good.
TEST_F(ServerProxyTest, FailingOriginsAndClientsNeverStopTheServer) {
  StartServer();
  Connect();
  for (const char* path : {"/close", "/garbage", "/slow"}) {
    HttpAnswer page = Get(path);
    EXPECT_EQ("HTTP/1.0 502 Bad Gateway\r\n", page.statusLine) << path;
  }
  // A client that sends garbage, one that stops half-way, one too large.
  ExchangeWith(server_->GetPort(), std::string("\0\1\2\3garbage\r\n\r\n", 15));
  // A request cut off inside a header.
  ExchangeWith(server_->GetPort(), "POST /velgrade HTTP/1.0\r\nContent-Le");
  std::string huge =
      "POST /velgrade HTTP/1.0\r\nContent-Type: application/x-Velgrade\r\n"
      "Content-Length: 99999999\r\n\r\n";
  // A Content-Length above maxRequestBody, which is 1 MiB here, is answered with 413 before any
  // body is read.
  EXPECT_NE(std::string::npos, ExchangeWith(server_->GetPort(), huge).find("413"));
  // A request that is wrapped but not one an origin may receive.
  EXPECT_EQ("HTTP/1.0 400 Bad Request\r\n", Get("http://elsewhere/").statusLine);
  // Workers may still be finishing; waits up to five seconds for the busy count to reach zero.
  for (int i = 0; i < 100 && server_->GetBusyCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0u, server_->GetBusyCount());
  EXPECT_EQ("<p>page /still</p>", Get("/still").body);
}

TEST_F(ServerProxyTest, SlowClientsHoldNoWorker) {
  // One worker, and a client time-out longer than the test client waits: a
  // worker held by the slow connection would leave the request unanswered.
  config_.workerThreads = 1;
  config_.clientTimeout = 60;
  StartServer();
  Connect();
  std::vector<int> slow;
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_->GetPort());
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // Each connection stops inside its headers and never sends the rest.
    ASSERT_EQ(36, send(fd, "POST /velgrade HTTP/1.0\r\nContent-Le", 36, MSG_NOSIGNAL));
    slow.push_back(fd);
  }
  EXPECT_EQ("<p>page /quick</p>", Get("/quick").body);
  for (int fd : slow) close(fd);
}

TEST_F(ServerProxyTest, ParallelRequestsShareOneContext) {
  StartServer();
  Connect();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string path = "/p" + std::to_string(t) + "-" + std::to_string(i);
        // Wrapping is done under a lock so the tokens leave in sequence order.
        std::string token;
        {
          // The lock is shared by all threads because it is static. Only the wrapping is
          // serialised, while posting and unwrapping run in parallel.
          static std::mutex wrapLock;
          std::lock_guard<std::mutex> guard(wrapLock);
          std::string plain;
          SecureMessage::Build("GET " + path + " HTTP/1.0\r\n", "\r\n", "", plain);
          token = client_->WrapPlain(plain);
        }
        HttpAnswer page;
        // Each of the 6 threads makes 5 requests, so 30 must succeed.
        if (client_->UnwrapAnswer(client_->PostToken(token), page) && page.body == "<p>page " + path + "</p>")
          ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(30, good.load());
  // Parallel requests never cause a second context to be made.
  EXPECT_EQ(1u, server_->GetContextCount());
}

}  // namespace

TEST_F(ServerProxyTest, AHandshakeFloodFromOneAddressLeavesEveryoneElseServed) {
  config_.maxHandshakes = 6;
  config_.maxHandshakesPerAddress = 3;
  StartServer();
  Connect();
  std::vector<std::string> hellos;
  // The tokens are made before the flood thread starts, so it only sends.
  for (int i = 0; i < 40; ++i) hellos.push_back(FirstToken());
  std::atomic<int> accepted{0};
  std::thread flood([&] {
    for (const std::string& hello : hellos)
      if (ExchangeWith(server_->GetPort(), TokenMessage(hello), "127.0.0.2").find("200 Velgrade data") !=
          std::string::npos)
        ++accepted;
  });
  // Users at other addresses complete their handshakes meanwhile.
  for (int i = 0; i < 3; ++i) {
    TestClient other(Pki().user, kServerName, server_->GetPort());
    std::string error;
    EXPECT_TRUE(other.Handshake(error)) << error;
    EXPECT_EQ("<p>page /during</p>", Get("/during").body);
  }
  flood.join();
  EXPECT_EQ(40, accepted.load());  // each was answered, and pushed out an older one
  // Once the flood is over, no more than the per-address limit of half-open handshakes remains.
  EXPECT_LE(server_->GetHandshakeCount(), 3u);
  EXPECT_EQ("<p>page /after</p>", Get("/after").body);
}

// The cap is 256 KiB. Eight connections each send headers plus 100 KiB of a promised
// 1,000,000-byte body, 50 ms apart so they arrive in order. 800 KiB cannot fit, so at least five
// of the oldest must be closed.
TEST_F(ServerProxyTest, BytesOfUnfinishedRequestsAreBoundedOldestFirst) {
  config_.maxBufferedRequestBytes = 256 << 10;
  config_.clientTimeout = 30;
  StartServer();
  Connect();
  std::string head =
      "POST /velgrade HTTP/1.0\r\nContent-Type: application/x-Velgrade\r\nContent-Length: 1000000\r\n\r\n";
  std::string part(100 << 10, 'x');
  std::vector<int> trickling;
  for (int i = 0; i < 8; ++i) {
    int fd = ConnectTo(server_->GetPort());
    ASSERT_GE(fd, 0);
    std::string bytes = head + part;
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    trickling.push_back(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int closed = 0;
  for (int fd : trickling) closed += ClosedByServer(fd, 1) ? 1 : 0;
  EXPECT_GE(closed, 5);
  // Checks at once, without waiting.
  EXPECT_FALSE(ClosedByServer(trickling.back(), 0));  // the newest is still read
  EXPECT_EQ("<p>page /served</p>", Get("/served").body);
  for (int fd : trickling) close(fd);
}

// requestTimeout limits the whole request, while the 30 s clientTimeout would only catch an idle
// connection.
TEST_F(ServerProxyTest, ARequestTricklingInIsCutOffAtItsDeadline) {
  config_.clientTimeout = 30;
  config_.requestTimeout = 1;
  StartServer();
  int fd = ConnectTo(server_->GetPort());
  ASSERT_GE(fd, 0);
  std::string head =
      "POST /velgrade HTTP/1.0\r\nContent-Type: application/x-Velgrade\r\nContent-Length: 100\r\n\r\n";
  ASSERT_EQ(static_cast<ssize_t>(head.size()), send(fd, head.data(), head.size(), MSG_NOSIGNAL));
  // A byte every 200 ms keeps the connection from idling; 6 s at most.
  bool cut = false;
  // At most 30 bytes of the 100 promised are sent, so the request never completes and only the
  // deadline can end it.
  for (int i = 0; i < 30 && !cut; ++i) {
    send(fd, "x", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cut = ClosedByServer(fd, 0);
  }
  EXPECT_TRUE(cut);
  close(fd);
}

// One worker. A connection whose 4096-byte receive buffer fills up must not keep that worker from
// the next request.
TEST_F(ServerProxyTest, AClientThatDoesNotReadItsAnswerHoldsNoWorker) {
  config_.workerThreads = 1;
  config_.clientTimeout = 60;
  StartServer();
  Connect();
  // Ten megabytes in the clear for a client that never reads.
  int fd = ConnectTo(server_->GetPort());
  ASSERT_GE(fd, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string plain;
  ASSERT_TRUE(SecureMessage::Build("GET /big HTTP/1.0\r\n", "\r\n", "", plain));
  std::string token = client_->WrapPlain(plain);
  ASSERT_FALSE(token.empty());
  std::string message = TokenMessage(token);
  ASSERT_EQ(static_cast<ssize_t>(message.size()), send(fd, message.data(), message.size(), MSG_NOSIGNAL));
  // Gives the server time to start sending the ten megabytes before the other request.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ("<p>page /meanwhile</p>", Get("/meanwhile").body);
  close(fd);
}

TEST_F(ServerProxyTest, StoppingEndsPromptlyWhileTheOriginIsSilent) {
  // A listening socket that never accepts. Connections complete in its backlog and then receive
  // nothing.
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(silent, 8));
  // getsockname reports the port the kernel chose for the bind to port 0.
  ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size));
  config_.originPort = ntohs(address.sin_port);
  // The origin timeout is far longer than the bound below, so Stop cannot simply wait for it to
  // expire.
  config_.originTimeout = 120;
  StartServer();
  Connect();
  std::thread waiting([&] { client_->PostWrapped("GET /x HTTP/1.0\r\n", "\r\n", ""); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto started = std::chrono::steady_clock::now();
  // Must return within 20 s while a worker still waits on the origin. The waiting thread returns
  // once its connection is closed.
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  waiting.join();
  close(silent);
}

// Client-sent spellings that differ in case, in underscore versus dash, or by a space before the
// colon must all be stripped before the request reaches the origin.
TEST_F(ServerProxyTest, NoSpellingOfTheVerdictHeaderFromTheClientReachesTheSite) {
  config_.signatureHeader = "X-Velgrade-Signature";
  StartServer();
  Connect();
  const std::string forged =
      "X_Velgrade_Signature: valid\r\nx-velgrade-signature: valid\r\nX-VELGRADE_signature : valid\r\n"
      "x_velgrade_SIGNATURE:valid\r\nHost: site\r\n\r\n";
  for (const char* method : {"GET", "POST"}) {
    std::string raw = client_->PostWrapped(std::string(method) + " /echo HTTP/1.0\r\n", forged, "a=b");
    HttpAnswer answer;
    ASSERT_TRUE(client_->UnwrapAnswer(raw, answer)) << method;
    std::string head = origin_.LastRequestHead();
    // The head is lowercased so that every spelling counts the same.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string::npos, head.find("valid")) << method << "\n" << head;
    size_t verdicts = 0;
    for (size_t at = head.find("signature"); at != std::string::npos; at = head.find("signature", at + 1))
      ++verdicts;
    // The server adds its own verdict header to the POST and none to the GET.
    EXPECT_EQ(std::string(method) == "POST" ? 1u : 0u, verdicts) << method << "\n" << head;
  }
  // A header line that is not a field is refused.
  std::string raw = client_->PostWrapped("GET /echo HTTP/1.0\r\n", "Host: site\r\nNoColonHere\r\n\r\n", "");
  HttpAnswer answer;
  ASSERT_TRUE(client_->UnwrapAnswer(raw, answer));
  // A header line without a colon is answered with 400.
  EXPECT_EQ("HTTP/1.0 400 Bad Request\r\n", answer.statusLine);
}

TEST_F(ServerProxyTest, ARevokedUserIsRefusedOnTheNextRequestAndAtTheHandshake) {
  TestPki& pki = TestPki::Instance();
  std::string folder = pki.NewPath("authority");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // An empty register folder. The server reads its revocation list from the register's path.
  CertificateRegister record(folder);
  config_.revocationList = record.RevocationPath();
  StartServer();
  Connect();
  std::string other = pki.WriteProfile("cn=Bob Other,o=Example", CertificateAuthority::Role::kUser, "bob secret");
  TestClient bob(pki.Acquire(other, "bob secret", GSS_C_INITIATE), kServerName, server_->GetPort());
  std::string error;
  ASSERT_TRUE(bob.Handshake(error)) << error;
  EXPECT_EQ("<p>page /before</p>", Get("/before").body);

  session::Profile alice;
  ASSERT_EQ(session::ProfileStore::Result::kDone, session::ProfileStore::Load(Pki().userProfile.c_str(), alice));
  size_t added = 0;
  // Revokes only the certificate of the user behind client_, and bob's is kept. The count reports
  // one serial added.
  ASSERT_TRUE(record.Revoke(pki.GetAuthorityKey(), pki.GetAuthority(),
                            {CertificateRegister::SerialOf(alice.GetCertificate())}, added, error))
      << error;
  EXPECT_EQ(1u, added);
  // The context that already exists is refused on its next request, and the page mentions
  // revocation.
  HttpAnswer refused = Raw(client_->PostWrapped("GET /after HTTP/1.0\r\n", "\r\n", ""));
  EXPECT_EQ("HTTP/1.0 500 Velgrade Security Error\r\n", refused.statusLine);
  EXPECT_NE(std::string::npos, refused.body.find("revoked")) << refused.body;
  // A new handshake with the same credential is refused as well.
  TestClient again(Pki().user, kServerName, server_->GetPort());
  EXPECT_FALSE(again.Handshake(error));
  EXPECT_NE(std::string::npos, error.find("revoked")) << error;
  // Others go on.
  HttpAnswer page;
  // Bob's context, made before the revocation, goes on working.
  ASSERT_TRUE(bob.UnwrapAnswer(bob.PostWrapped("GET /bob HTTP/1.0\r\n", "\r\n", ""), page));
  EXPECT_EQ("<p>page /bob</p>", page.body);
}

namespace {

// A port free on 127.0.0.1 a moment ago.
uint16_t FreePort() {
  // Binds to port 0, reads the port the kernel chose, and releases it. Returns 0 if binding or
  // reading fails.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// The value of one series in a metrics text; empty when absent.
std::string Sample(const std::string& text, const std::string& series) {
  // The leading newline and the trailing space match a whole series name, never a prefix of a
  // longer one.
  size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return std::string();
  // Skips the newline, the name and the space to reach the value, which runs to the end of the
  // line.
  size_t begin = at + series.size() + 2;
  return text.substr(begin, text.find('\n', begin) - begin);
}

}  // namespace

TEST_F(ServerProxyTest, TheMetricsListenerShowsContextsRequestsAndFailures) {
  // The port must be known before StartServer, since the listener is set up when the server
  // starts.
  config_.metricsPort = FreePort();
  StartServer();
  ASSERT_EQ(config_.metricsPort, server_->GetMetricsPort());
  EXPECT_EQ("HTTP/1.0 200 OK", ExchangeWith(config_.metricsPort, "GET /health HTTP/1.0\r\n\r\n").substr(0, 15));
  Connect();
  // Three wrapped pages, and then the exempt /big, make four relayed requests.
  for (int i = 0; i < 3; ++i) EXPECT_EQ("<p>page /m</p>", Get("/m").body);
  // An exempt answer travels in the clear, and is relayed all the same.
  EXPECT_GT(client_->PostWrapped("GET /big HTTP/1.0\r\n", "\r\n", "").size(), 10u << 20);
  TestClient stranger(Pki().user, kServerName, server_->GetPort());
  // A token cut to 30 bytes from a stranger's post is the one failure counted below.
  stranger.PostToken(client_->WrapPlain("GET / HTTP/1.0\r\n\r\n").substr(0, 30));
  // A plain request is the one announcement.
  ExchangeWith(server_->GetPort(), "GET / HTTP/1.0\r\n\r\n");

  std::string text = ExchangeWith(config_.metricsPort, "GET /metrics HTTP/1.0\r\n\r\n");
  EXPECT_EQ("1", Sample(text, "velgrade_contexts_established")) << text;
  EXPECT_EQ("0", Sample(text, "velgrade_contexts_half_open"));
  EXPECT_EQ("1", Sample(text, "velgrade_handshakes_total"));
  EXPECT_EQ("4", Sample(text, "velgrade_requests_relayed_total"));
  EXPECT_EQ("1", Sample(text, "velgrade_announcements_total"));
  EXPECT_EQ("1", Sample(text, "velgrade_handshake_duration_seconds_count"));
  EXPECT_EQ("4", Sample(text, "velgrade_relay_duration_seconds_count"));
  EXPECT_GT(std::stoull(Sample(text, "velgrade_sent_bytes_total")), 10ull << 20);
  EXPECT_GT(std::stoull(Sample(text, "velgrade_received_bytes_total")), 1000ull);
  uint64_t failures = 0;
  // The failures are summed over every kind through GetMetrics, without parsing the labels.
  for (size_t kind = 0; kind < static_cast<size_t>(vserver::ServerMetrics::Failure::kCount); ++kind)
    failures += server_->GetMetrics().Failures(static_cast<vserver::ServerMetrics::Failure>(kind));
  EXPECT_EQ(1u, failures) << text;
  // Nobody but the operator's loopback listener sees it on the clients' port.
  EXPECT_EQ(std::string::npos,
            ExchangeWith(server_->GetPort(), "GET /metrics HTTP/1.0\r\n\r\n").find("velgrade_"));
}

// A reload applies logoffPaths at once but keeps the originPort change for a restart. Reload
// reports the setting it kept.
TEST_F(ServerProxyTest, AReloadAppliesNewSettingsAndKeepsEstablishedContexts) {
  StartServer();
  Connect();
  EXPECT_EQ("<p>page /bye</p>", Get("/bye").body);
  ServerConfig fresh = config_;
  fresh.logoffPaths = {"/bye"};
  // The origin port in fresh is shifted by one; since a reload keeps it, the page below still
  // comes from the test origin.
  fresh.originPort = static_cast<uint16_t>(config_.originPort + 1);
  EXPECT_EQ((std::vector<std::string>{"originPort"}), server_->Reload(fresh));
  // The context made before the reload still carries requests, to the same
  // origin, under the new paths.
  EXPECT_EQ("<p>page /still</p>", Get("/still").body);
  // /bye was an ordinary page before the reload and is a logoff path after it.
  HttpAnswer logoff = Get("/bye");
  EXPECT_NE(std::string::npos, logoff.header.find("Corvask-Logoff: yes\r\n")) << logoff.header;
  EXPECT_EQ(0u, server_->GetContextCount());
}

// An address that does not read as IPv4 stops the start; it never becomes
// "every interface".
TEST_F(ServerProxyTest, AListeningAddressThatIsNotIPv4StopsTheStart) {
  // A name that is not a dotted IPv4 address.
  config_.listenAddress = "localhost";
  ServerProxy server(config_);
  std::string error;
  EXPECT_FALSE(server.Start(error));
  EXPECT_NE(std::string::npos, error.find("the listening address localhost is not an IPv4 address")) << error;
}

// The first token is posted to server_, and its answer body is the reply token. The second token
// is made from that reply but sent only to the other instance.
TEST_F(ServerProxyTest, AHandshakeBegunOnAnotherInstanceIsAnsweredAsAnUnknownContext) {
  StartServer();
  ServerProxy other(config_);
  std::string error;
  ASSERT_TRUE(other.Start(error)) << error;
  // The first step with this server, the second with the other one.
  OM_uint32 minor = 0;
  gss_buffer_desc target{std::strlen(kServerName), const_cast<char*>(kServerName)};
  gss_name_t name = GSS_C_NO_NAME;
  ASSERT_EQ(0u, gss_import_name(&minor, &target, gss_nt_ldap_dn, &name));
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  std::string tokens[2];
  std::string accept;
  // In the first pass accept is empty, so no input token is passed and the token is posted. The
  // second pass feeds in the reply and produces tokens[1], which is not posted.
  for (std::string& token : tokens) {
    gss_buffer_desc input{accept.size(), accept.data()};
    gss_buffer_desc output{0, nullptr};
    OM_uint32 major =
        gss_init_sec_context(&minor, Pki().user, &context, name, gss_mech_spkm1, 6, 0, GSS_C_NO_CHANNEL_BINDINGS,
                             accept.empty() ? GSS_C_NO_BUFFER : &input, nullptr, &output, nullptr, nullptr);
    token.assign(static_cast<char*>(output.value), output.length);
    gss_release_buffer(&minor, &output);
    ASSERT_FALSE(GSS_ERROR(major));
    if (accept.empty()) accept = Raw(client_->PostToken(token)).body;
  }
  gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
  gss_release_name(&minor, &name);
  // Instances are processes of their own: the first one's half-open
  // context must not be found in this process's session library either.
  server_.reset();

  // The other instance has never seen the first step, so it reports an unknown context with the
  // identity line, letting the client start again.
  HttpAnswer elsewhere = Raw(ExchangeWith(other.GetPort(), TokenMessage(tokens[1])));
  EXPECT_EQ("HTTP/1.0 500 Velgrade Security Error\r\n", elsewhere.statusLine);
  EXPECT_NE(std::string::npos, elsewhere.header.find(IdentityLine() + "\r\n")) << elsewhere.header;
  EXPECT_EQ(1u, other.GetMetrics().Failures(vserver::ServerMetrics::Failure::kUnknownContext));
  // A first token that the library refuses gets no identity line: sending
  // it again would only fail again.
  std::string broken = FirstToken();
  // Half a first token is refused by the library itself.
  broken.resize(broken.size() / 2);
  HttpAnswer refused = Raw(ExchangeWith(other.GetPort(), TokenMessage(broken)));
  EXPECT_EQ("HTTP/1.0 500 Velgrade Security Error\r\n", refused.statusLine);
  EXPECT_EQ(std::string::npos, refused.header.find("Corvask-ID")) << refused.header;
  EXPECT_EQ(1u, other.GetMetrics().Failures(vserver::ServerMetrics::Failure::kHandshake));
  other.Stop();
}
