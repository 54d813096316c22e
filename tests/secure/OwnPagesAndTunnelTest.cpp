// The proxy's own automatic configuration file, and CONNECT tunnelling.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/secure/ProxyHarness.h"

namespace {

using securetest::FakeOrigin;
using securetest::ProxyHarness;

// A server that sends back every byte it receives, one connection at a time.
class EchoServer {
 public:
  // address is zeroed, so binding to port 0 on loopback lets the system pick a free port, which
  // getsockname reads back. Serving then runs on its own thread.
  EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoServer() {
    // Both serving loops poll with 10-unit timeouts and check stop_ between polls, so the thread
    // notices it and join returns.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }
  // Number of accepted connections; the tests expect 0 where the proxy must not connect.
  int Accepted() const { return accepted_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      // Short poll timeouts keep the loop checking stop_ instead of blocking in accept.
      if (::poll(&ready, 1, 10) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted_;
      char buffer[4096];
      while (!stop_) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 10) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // 0 means the peer closed and a negative value is an error; either ends this connection,
        // and the server goes back to waiting.
        if (n <= 0) break;
        ::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the serving thread and the test thread both touch stop_ and accepted_.
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A browser connection driven together with the proxy's passes.
class Browser {
 public:
  // Connects in blocking mode, then switches to non-blocking so recv in WaitFor returns at once
  // when nothing has arrived.
  explicit Browser(ProxyHarness& proxy) : proxy_(proxy) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(proxy.Port()));
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Browser() { ::close(fd_); }
  void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Runs passes until received holds text (bounded); true when it does.
  bool WaitFor(const std::string& text) {
    // The proxy runs on this thread, so each pass lets its engine take one PollFor(5) step before
    // reading. There are at most 400 passes; a closed connection (recv 0) ends early, and a
    // would-block error just moves on.
    for (int pass = 0; pass < 400 && received.find(text) == std::string::npos; ++pass) {
      proxy_.Engine().PollFor(5, nullptr);
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) received.append(buffer, static_cast<size_t>(n));
      if (n == 0) break;
    }
    return received.find(text) != std::string::npos;
  }
  // Everything read so far; tests inspect it and clear it between steps.
  std::string received;

 private:
  // Held by reference, so the harness must outlive the browser.
  ProxyHarness& proxy_;
  int fd_ = -1;
};

TEST(ProxyAutoConfigTest, TheProxyServesAFileSendingOnlyHttpThroughItself) {
  ProxyHarness proxy;
  std::string port = std::to_string(proxy.Port());
  // Both the plain path and one with a query string must serve the file.
  for (const char* path : {"/proxy.pac", "/proxy.pac?v=2"}) {
    std::string answer =
        proxy.Exchange(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
    // rfind(text, 0) == 0 tests for a prefix. The file must route through this proxy's own port
    // and otherwise go direct. Its Content-Length must equal the bytes after the blank line.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n", 0), 0u)
        << answer;
    EXPECT_NE(answer.find("return \"PROXY 127.0.0.1:" + port + "\";"), std::string::npos) << answer;
    EXPECT_NE(answer.find("return \"DIRECT\";"), std::string::npos);
    size_t body = answer.find("\r\n\r\n") + 4;
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(answer.size() - body) + "\r\n"), std::string::npos);
  }
  // HEAD gets the headers but no body.
  std::string head = proxy.Exchange("HEAD /proxy.pac HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  // Other paths without a host are still refused.
  EXPECT_NE(proxy.Exchange("GET /other HTTP/1.0\r\n\r\n").find("Couldn't determine the destination host name."),
            std::string::npos);
  EXPECT_TRUE(proxy.DrainTransactions(100));
}

TEST(TunnelTest, ConnectIsRefusedUnlessTunnellingIsOn) {
  EchoServer echo;
  ProxyHarness proxy;
  std::string answer = proxy.Exchange("CONNECT 127.0.0.1:" + std::to_string(echo.Port()) + " HTTP/1.1\r\n\r\n");
  // Without connectTunnel=1, CONNECT is answered with 400 and the echo server never sees a
  // connection.
  EXPECT_EQ(answer.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << answer;
  EXPECT_EQ(echo.Accepted(), 0);
}

TEST(TunnelTest, BytesTravelBothWaysUnchanged) {
  EchoServer echo;
  ProxyHarness proxy("connectTunnel=1\n");
  {
    Browser browser(proxy);
    browser.Send("CONNECT 127.0.0.1:" + std::to_string(echo.Port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(browser.WaitFor("\r\n\r\n"));
    // The proxy answers 200 itself. After that, a 13-byte chunk holding NUL, CR and LF bytes must
    // come back byte for byte through the echo server.
    EXPECT_EQ(browser.received, "HTTP/1.0 200 Connection established\r\nProxy-agent: Velgrade\r\n\r\n");
    browser.received.clear();
    std::string binary("\x16\x03\x01\0\x05hello\0\r\n", 13);
    browser.Send(binary);
    EXPECT_TRUE(browser.WaitFor(binary));
    EXPECT_EQ(browser.received, binary);
  }
  // The block has closed the browser's socket before the proxy is asked to drain its transactions.
  EXPECT_TRUE(proxy.DrainTransactions(400));
}

TEST(TunnelTest, ThroughTheUpstreamProxyTheConnectLineGoesOn) {
  FakeOrigin upstream("HTTP/1.0 200 Connection established\r\n\r\n");
  // chainProxy sends the tunnel through an upstream proxy. The CONNECT line goes on as HTTP/1.0
  // without the browser's Host header, and the upstream's 200 reaches the browser.
  ProxyHarness proxy("connectTunnel=1\nchainProxy=127.0.0.1 " + std::to_string(upstream.Port()) + "\n");
  Browser browser(proxy);
  browser.Send("CONNECT secure.example:443 HTTP/1.1\r\nHost: secure.example:443\r\n\r\n");
  EXPECT_TRUE(browser.WaitFor("HTTP/1.0 200 Connection established\r\n\r\n"));
  ASSERT_EQ(upstream.Requests().size(), 1u);
  EXPECT_EQ(upstream.Requests()[0], "CONNECT secure.example:443 HTTP/1.0\r\n\r\n");
}

TEST(TunnelTest, NoTunnelLeadsToAProtectedSite) {
  EchoServer echo;
  std::string site = "127.0.0.1:" + std::to_string(echo.Port());
  // A CONNECT to an address configured as a protected site is refused with a security error naming
  // the site, and the site is never connected to.
  ProxyHarness proxy("connectTunnel=1\n[Protected Sites]\nportal=" + site +
                     " /velgrade cn=Server One,o=Example\n");
  std::string answer = proxy.Exchange("CONNECT " + site + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.0 500 Velgrade Security Error\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("does not open a tunnel to the protected site " + site), std::string::npos);
  EXPECT_EQ(echo.Accepted(), 0);
}

}  // namespace
