// How the proxy serves many browsers at once and what it does with requests
// it cannot forward: every transaction gets its turn when the socket sets are
// full, and faulty or unfinished requests end with the browser error page.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "secure/ProxyInfo.h"
#include "tests/secure/ProxyHarness.h"

namespace {

using securetest::FakeOrigin;
using securetest::ProxyHarness;

int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// An origin that answers every request with the head of an answer and the
// first line of its body, then holds the connection open, as a stream or a
// long poll does, until it is destroyed.
class HoldingOrigin {
 public:
  HoldingOrigin() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 256);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HoldingOrigin() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  int Port() const { return port_; }
  int Held() const { return heldCount_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 10) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      for (int i = 0; i < 200 && request.find("\r\n\r\n") == std::string::npos; ++i) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 10) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const char head[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst part\n";
      ::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
      held_.push_back(fd);
      ++heldCount_;
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> heldCount_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// Reads what has arrived on a non-blocking socket.
void Collect(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    into.append(buffer, static_cast<size_t>(n));
  }
}

// Fills the proxy with 200 transactions whose answers never end, then checks that each still got
// its first bytes through and that a fresh request is not starved behind them.
TEST(FairServiceTest, APlainRequestIsServedAtOnceWhile200AnswersAreHeldOpen) {
  constexpr int kHeld = 200;
  // The slow origin takes the held streams, while the fast one gives a complete five-byte answer,
  // so the two kinds of traffic can be told apart.
  HoldingOrigin slow;
  FakeOrigin fast("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
  ProxyHarness proxy;
  std::vector<int> browsers;
  std::vector<std::string> received(kHeld);
  for (int i = 0; i < kHeld; ++i) {
    int fd = ConnectTo(proxy.Port());
    ASSERT_GE(fd, 0);
    std::string request = "GET http://127.0.0.1:" + std::to_string(slow.Port()) + "/stream/" + std::to_string(i) +
                          " HTTP/1.0\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    browsers.push_back(fd);
    // Gives the engine a turn after each connection so the requests are picked up as they arrive,
    // not all in one burst.
    proxy.Engine().PollFor(0, nullptr);
  }
  // Every held answer reaches its browser: each transaction had its turn.
  int arrived = 0;
  // The count is rebuilt on every pass from the accumulated text, so a browser is counted once its
  // buffer holds the marker, however many passes that took; 4000 passes is only an upper bound.
  for (int pass = 0; pass < 4000 && arrived < kHeld; ++pass) {
    proxy.Engine().PollFor(2, nullptr);
    arrived = 0;
    for (int i = 0; i < kHeld; ++i) {
      Collect(browsers[static_cast<size_t>(i)], received[static_cast<size_t>(i)]);
      if (received[static_cast<size_t>(i)].find("first part\n") != std::string::npos) ++arrived;
    }
  }
  EXPECT_EQ(kHeld, arrived);
  EXPECT_EQ(kHeld, slow.Held());
  // None of the held transactions may have ended, so all 200 are still counted when the new
  // request arrives.
  EXPECT_EQ(static_cast<size_t>(kHeld), proxy.Engine().GetTransactionCount());

  // A new request is answered within a few passes, not after the others.
  int fd = ConnectTo(proxy.Port());
  ASSERT_GE(fd, 0);
  std::string request = "GET http://127.0.0.1:" + std::to_string(fast.Port()) + "/ HTTP/1.0\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  int passes = 0;
  for (; passes < 200 && answer.find("hello") == std::string::npos; ++passes) {
    proxy.Engine().PollFor(20, nullptr);
    Collect(fd, answer);
  }
  EXPECT_NE(answer.find("\r\n\r\nhello"), std::string::npos) << answer;
  // Twenty passes of up to 20 each is the bound on waiting; a proxy that served transactions
  // strictly in order would need far more once 200 are ahead.
  EXPECT_LE(passes, 20);
  ::close(fd);
  for (int browser : browsers) ::close(browser);
  // Closing the browsers lets the proxy tear down every held transaction; the drain checks that
  // none is left behind.
  EXPECT_TRUE(proxy.DrainTransactions(4000));
}

std::string ReasonOf(const std::string& page) {
  size_t at = page.find("Reason: ");
  // The offset 8 is the length of "Reason: ". For "Reason: x\n" found at 0, the length is 9 - 0 -
  // 8 = 1, giving "x"; without the marker the result is empty.
  return at == std::string::npos ? std::string() : page.substr(at + 8, page.find('\n', at) - at - 8);
}

TEST(RequestLimitsTest, RequestsThatCannotBeForwardedGetTheBrowserErrorPage) {
  FakeOrigin origin("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/";
  struct Case {
    std::string request;
    const char* reason;
  };
  // The first request carries a NUL inside a header, so its length must come from std::string
  // concatenation, not a C string.
  const Case cases[] = {
      {"GET " + url + " HTTP/1.0\r\nX-Cut: a" + std::string(1, '\0') + "Host: b\r\n\r\n",
       "The request header contains a NUL character."},
      {"POST " + url + " HTTP/1.0\r\nContent-Length: -1\r\n\r\n",
       "The request's Content-Length is not a length the proxy can honour."},
      {"POST " + url + " HTTP/1.0\r\nContent-Length: 100000000000000000000\r\n\r\nabc",
       "The request's Content-Length is not a length the proxy can honour."},
      {std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\n", 12),
       "The connection did not begin with an HTTP request."},
  };
  ProxyHarness proxy;
  for (const Case& c : cases) {
    std::string page = proxy.Exchange(c.request);
    // rfind with position 0 only matches at the start, so this checks that the page begins with
    // the 400 status line.
    EXPECT_EQ(page.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << page;
    EXPECT_EQ(ReasonOf(page), c.reason);
  }
  // Proves that none of the refused requests reached the origin.
  EXPECT_EQ(origin.Accepted(), 0);
  EXPECT_TRUE(proxy.DrainTransactions(100));
}

TEST(RequestLimitsTest, ABrowserThatNeverFinishesItsRequestGetsThePageInBoundedTime) {
  // The configuration sets requestTimeout to 1, so a stalled request should be closed after about
  // a second.
  ProxyHarness proxy("requestTimeout=1\n");
  // Three ways to stall: sending nothing, a head with no blank line, and a body that stops after 2
  // of its 9 declared bytes.
  for (const std::string& partial :
       {std::string(), std::string("GET http://127.0.0.1:1/ HTTP/1.0\r\nHost: x\r\n"),
        std::string("POST http://127.0.0.1:1/ HTTP/1.0\r\nContent-Length: 9\r\n\r\nab")}) {
    int fd = ConnectTo(proxy.Port());
    ASSERT_GE(fd, 0);
    ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    std::string page;
    time_t start = time(nullptr);
    bool closed = false;
    for (int pass = 0; pass < 1000 && !closed; ++pass) {
      proxy.Engine().PollFor(10, nullptr);
      char buffer[4096];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) page.append(buffer, static_cast<size_t>(n));
      // A zero return means the proxy closed the connection; any error other than would-block also
      // ends the wait, since the socket is non-blocking and an empty read is normal.
      closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    EXPECT_TRUE(closed);
    // time() counts whole seconds, so 3 allows the one-second timeout plus rounding and scheduling
    // slack.
    EXPECT_LE(time(nullptr) - start, 3);
    EXPECT_EQ(page.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << page;
    EXPECT_EQ(ReasonOf(page), "The request was not completed in time.");
    ::close(fd);
  }
  EXPECT_TRUE(proxy.DrainTransactions(100));
}

}  // namespace
