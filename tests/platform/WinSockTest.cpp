/*
 * Tests the WinSock-style socket layer over POSIX sockets. Helpers hold sockets, build loopback
 * addresses, open listeners on ports the system picks, and connect pairs. The tests cover the
 * 64-entry FdSet, errno-to-WSA code mapping, and non-blocking connect, accept and data exchange
 * through Select. They also check refused connects, high descriptor numbers, sends to a closed
 * peer, bad arguments, and IPv4 text parsing and name lookup.
 */
#include "platform/WinSock.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/SkipOrFail.h"

namespace winsock = platform::winsock;

namespace {

using namespace winsock;

// Closes a socket when it goes.
class SocketHolder {
 public:
  // Takes ownership of s. The holder cannot be copied, so no socket is closed twice.
  explicit SocketHolder(SOCKET s = INVALID_SOCKET) : s_(s) {}
  SocketHolder(const SocketHolder&) = delete;
  SocketHolder& operator=(const SocketHolder&) = delete;
  ~SocketHolder() {
    if (s_ != INVALID_SOCKET) winsock::closesocket(s_);
  }
  SOCKET Get() const { return s_; }
  // Closes any socket held before taking the new one.
  void Reset(SOCKET s) {
    if (s_ != INVALID_SOCKET) winsock::closesocket(s_);
    s_ = s;
  }

 private:
  SOCKET s_;
};

// The port must already be in network order. Loopback(0) lets bind pick a free port.
sockaddr_in Loopback(uint16_t portNetworkOrder) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = portNetworkOrder;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

const sockaddr* AsAddress(const sockaddr_in& address) { return reinterpret_cast<const sockaddr*>(&address); }

// A listening socket on an ephemeral loopback port.
SOCKET Listen(uint16_t& portNetworkOrder) {
  // After binding to port 0, getsockname reads back the port the system chose, in network order.
  SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  int length = sizeof(address);
  if (s == INVALID_SOCKET || winsock::bind(s, AsAddress(address), sizeof(address)) != 0 ||
      winsock::listen(s, 5) != 0 ||
      winsock::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return INVALID_SOCKET;
  }
  portNetworkOrder = address.sin_port;
  return s;
}

// A connected pair over loopback: client and the server's accepted end.
void ConnectPair(SocketHolder& client, SocketHolder& server) {
  uint16_t port = 0;
  SocketHolder listener(Listen(port));
  ASSERT_NE(INVALID_SOCKET, listener.Get());
  client.Reset(winsock::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = Loopback(port);
  ASSERT_EQ(0, winsock::connect(client.Get(), AsAddress(address), sizeof(address)));
  // The blocking connect already completed against the listen backlog, so accept returns at once.
  server.Reset(winsock::accept(listener.Get(), nullptr, nullptr));
  ASSERT_NE(INVALID_SOCKET, server.Get());
}

TEST(FdSetTest, HoldsAtMost64DistinctSockets) {
  FdSet set;
  FdZero(&set);
  // The 64 distinct sockets 100 to 163 fill the set. Adding 100 again succeeds without growing the
  // count. The 65th distinct socket, 164, is refused.
  for (SOCKET s = 100; s < 164; ++s) EXPECT_TRUE(FdAdd(s, &set));
  EXPECT_TRUE(FdAdd(100, &set));
  EXPECT_FALSE(FdAdd(164, &set));
  EXPECT_EQ(64u, set.count);
  EXPECT_FALSE(FdIsSet(164, &set));
  // Removing one frees a slot, so 164 then fits and the count drops to 63.
  FdRemove(130, &set);
  EXPECT_FALSE(FdIsSet(130, &set));
  EXPECT_TRUE(FdIsSet(131, &set));
  EXPECT_EQ(63u, set.count);
  EXPECT_TRUE(FdAdd(164, &set));
}

TEST(WinSockTest, MapsSystemErrorsToWsaCodes) {
  struct Case {
    int error;
    int code;
  } cases[] = {
      {EAGAIN, 10035},   {EINPROGRESS, 10035},  {EALREADY, 10037},   {ENOBUFS, 10055}, {EISCONN, 10056},
      {ENOTCONN, 10057}, {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10054},   {EADDRINUSE, 10048},
  };
  // EINPROGRESS maps to the same 10035 as EAGAIN, and EPIPE to the same 10054 as ECONNRESET.
  for (const Case& c : cases) EXPECT_EQ(c.code, WsaCodeFromErrno(c.error)) << std::strerror(c.error);
  WSASetLastError(1234);
  EXPECT_EQ(1234, WSAGetLastError());
}

TEST(WinSockTest, ExchangesDataThroughSelect) {
  uint16_t port = 0;
  SocketHolder listener(Listen(port));
  ASSERT_NE(INVALID_SOCKET, listener.Get());
  ASSERT_EQ(0, SetNonBlocking(listener.Get(), true));
  SocketHolder client(winsock::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(0, SetNonBlocking(client.Get(), true));
  ASSERT_EQ(0, SetNoDelay(client.Get(), true));
  sockaddr_in address = Loopback(port);
  // A non-blocking connect may finish at once or report would-block, and both are accepted.
  if (winsock::connect(client.Get(), AsAddress(address), sizeof(address)) != 0) {
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
  }

  FdSet read;
  FdZero(&read);
  FdAdd(listener.Get(), &read);
  // A pending connection makes the listening socket readable.
  ASSERT_EQ(1, Select(&read, nullptr, nullptr, 5000));
  sockaddr_in peer{};
  int peerLength = sizeof(peer);
  SocketHolder server(winsock::accept(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLength));
  ASSERT_NE(INVALID_SOCKET, server.Get());
  EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);
  char byte;
  EXPECT_EQ(SOCKET_ERROR, winsock::recv(server.Get(), &byte, 1, 0));
  EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError()) << "accepted socket inherits non-blocking mode";

  FdSet write;
  FdSet except;
  FdZero(&write);
  FdZero(&except);
  FdAdd(client.Get(), &write);
  FdAdd(client.Get(), &except);
  // One socket that is ready only for writing counts once. Select leaves in each set only the
  // ready sockets, so the except set comes back empty.
  ASSERT_EQ(1, Select(nullptr, &write, &except, 5000));
  EXPECT_TRUE(FdIsSet(client.Get(), &write));
  EXPECT_EQ(0u, except.count);
  EXPECT_EQ(0, GetSocketError(client.Get()));
  EXPECT_EQ(5, winsock::send(client.Get(), "hello", 5, 0));

  FdZero(&read);
  FdAdd(server.Get(), &read);
  ASSERT_EQ(1, Select(&read, nullptr, nullptr, 5000));
  char text[16] = {};
  EXPECT_EQ(5, winsock::recv(server.Get(), text, sizeof(text), 0));
  EXPECT_STREQ("hello", text);

  FdZero(&read);
  FdAdd(server.Get(), &read);
  // With nothing to read, a zero wait returns 0 and empties the set, so the socket must be added
  // again before the next Select.
  EXPECT_EQ(0, Select(&read, nullptr, nullptr, 0));
  EXPECT_EQ(0u, read.count);
  ASSERT_EQ(0, winsock::shutdown(client.Get(), SD_SEND));
  FdAdd(server.Get(), &read);
  ASSERT_EQ(1, Select(&read, nullptr, nullptr, 5000));
  // After the client's SD_SEND shutdown, recv reports end of stream with 0.
  EXPECT_EQ(0, winsock::recv(server.Get(), text, sizeof(text), 0));
}

TEST(WinSockTest, ARefusedConnectShowsInTheExceptionSet) {
  // A port closed a moment ago may be taken again by another program on the
  // machine; one of a few tries finds a port that refuses.
  SocketHolder client;
  bool connected = true;
  // Leaving the inner block closes the listener, so its port should refuse. A connect that
  // succeeds means another program took the port, and another try is made.
  for (int attempt = 0; attempt < 5 && connected; ++attempt) {
    uint16_t port = 0;
    {
      SocketHolder closed(Listen(port));
      ASSERT_NE(INVALID_SOCKET, closed.Get());
    }
    client.Reset(winsock::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(0, SetNonBlocking(client.Get(), true));
    sockaddr_in address = Loopback(port);
    connected = winsock::connect(client.Get(), AsAddress(address), sizeof(address)) == 0;
  }
  if (connected) VELGRADE_SKIP_OR_FAIL("every port tried was taken again");
  // The refusal may come straight from connect, in which case there is nothing to wait for.
  if (WSAGetLastError() != WSAEWOULDBLOCK) {
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
    return;
  }
  FdSet write;
  FdSet except;
  FdZero(&write);
  FdZero(&except);
  FdAdd(client.Get(), &write);
  FdAdd(client.Get(), &except);
  ASSERT_EQ(1, Select(nullptr, &write, &except, 5000));
  // A refused connect sets only the except set. GetSocketError then gives the refusal code.
  EXPECT_TRUE(FdIsSet(client.Get(), &except));
  EXPECT_EQ(0u, write.count);
  EXPECT_EQ(WSAECONNREFUSED, GetSocketError(client.Get()));
}

TEST(WinSockTest, SelectWorksOnHighDescriptorNumbers) {
  rlimit limit;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  const int high = 1500;
  // The soft limit is raised to the hard limit only when it does not already allow descriptor
  // 1500.
  if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (limit.rlim_max <= static_cast<rlim_t>(high) || ::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      VELGRADE_SKIP_OR_FAIL("cannot open descriptor " + std::to_string(high));
    }
  }
  SocketHolder client;
  SocketHolder server;
  ConnectPair(client, server);
  // dup2 makes a second descriptor for the same socket, so highServer and server each close their
  // own.
  ASSERT_EQ(high, ::dup2(server.Get(), high));
  SocketHolder highServer(high);
  EXPECT_EQ(3, winsock::send(client.Get(), "abc", 3, 0));
  FdSet read;
  FdZero(&read);
  FdAdd(highServer.Get(), &read);
  ASSERT_EQ(1, Select(&read, nullptr, nullptr, 5000));
  EXPECT_TRUE(FdIsSet(high, &read));
}

TEST(WinSockTest, SendingToAClosedPeerFailsWithoutASignal) {
  SocketHolder client;
  SocketHolder server;
  ConnectPair(client, server);
  // Closing the server end first means the client's sends eventually fail.
  server.Reset(INVALID_SOCKET);
  char block[4096] = {};
  int result = 0;
  // The first sends can succeed into the socket buffers, so up to 100 tries with 1 ms pauses are
  // made until one fails.
  for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) {
    result = winsock::send(client.Get(), block, sizeof(block), 0);
    if (result != SOCKET_ERROR) ::usleep(1000);
  }
  ASSERT_EQ(SOCKET_ERROR, result);
  // EPIPE is mapped to WSAECONNRESET, and the test process must not be ended by the send.
  EXPECT_EQ(WSAECONNRESET, WSAGetLastError());
}

TEST(WinSockTest, RejectsBadSetsAndArguments) {
  FdSet read;
  FdZero(&read);
  // Select with only an empty set fails with WSAEINVAL.
  EXPECT_EQ(SOCKET_ERROR, Select(&read, nullptr, nullptr, 0));
  EXPECT_EQ(WSAEINVAL, WSAGetLastError());
  FdAdd(-5, &read);
  // A negative socket in a set gives WSAENOTSOCK.
  EXPECT_EQ(SOCKET_ERROR, Select(&read, nullptr, nullptr, 0));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  EXPECT_EQ(SOCKET_ERROR, winsock::send(INVALID_SOCKET, "x", 1, 0));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  SocketHolder s(winsock::socket(AF_INET, SOCK_STREAM, 0));
  // Only the failure is checked for the unknown shutdown mode 7. A null buffer with a non-zero
  // length gives WSAEFAULT.
  EXPECT_EQ(SOCKET_ERROR, winsock::shutdown(s.Get(), 7));
  EXPECT_EQ(SOCKET_ERROR, winsock::recv(s.Get(), nullptr, 5, 0));
  EXPECT_EQ(WSAEFAULT, WSAGetLastError());
}

TEST(WinSockTest, ParsesAndResolvesIPv4Addresses) {
  struct Case {
    const char* text;
    uint32_t address;
  } cases[] = {
      {"127.0.0.1", htonl(0x7F000001)}, {"10.1.2.3", htonl(0x0A010203)},
      {"255.255.255.255", 0xFFFFFFFFu}, {"1.2.3", 0xFFFFFFFFu},
      {"1.2.3.256", 0xFFFFFFFFu},       {"www.example.com", 0xFFFFFFFFu},
      {"1.2.3.4 ", 0xFFFFFFFFu},        {"", 0xFFFFFFFFu},
  };
  // Only four dotted parts of 0 to 255 with nothing after them are accepted, and the result is in
  // network order. Any failure gives 0xFFFFFFFF, the same value as 255.255.255.255.
  for (const Case& c : cases) EXPECT_EQ(c.address, inet_addr_v4(c.text)) << c.text;
  EXPECT_EQ(0xFFFFFFFFu, inet_addr_v4(nullptr));
  EXPECT_EQ("10.1.2.3", GString(inet_ntoa_v4(htonl(0x0A010203))));

  uint32_t address = 0;
  ASSERT_TRUE(ResolveHostIPv4("127.0.0.2", address));
  EXPECT_EQ(htonl(0x7F000002), address);
  // Names are resolved as well as dotted numbers. An empty name fails and sets WSAHOST_NOT_FOUND.
  ASSERT_TRUE(ResolveHostIPv4("localhost", address));
  EXPECT_EQ(htonl(0x7F000001), address);
  EXPECT_FALSE(ResolveHostIPv4("", address));
  EXPECT_EQ(WSAHOST_NOT_FOUND, WSAGetLastError());
}

}  // namespace
