// Plays a server proxy that answers a browser's request with arbitrary
// bytes: a real engine on loopback relays the request to a listener of this
// program, which answers with the input (the first byte chooses whether it
// then closes or leaves the connection open half-way) and reads whatever
// the browser gets. The engine must neither crash nor keep the transaction.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "engine/Velgrade.h"
#include "secure/ProxyInfo.h"
#include "secure/SecurityContextTable.h"

using engine::EngineCallbacks;
using engine::Velgrade;
using secure::ProxyInfo;
using secure::SecurityContextTable;

namespace {

// Binds a loopback socket to port 0 so the system picks a free port, then reads that port back
// through getsockname into port. The socket is made non-blocking so the accept in the pass loop
// returns at once when no connection waits. Any failure aborts the run.
int Listen(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port = ntohs(address.sin_port);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// Built once per process. A listener is opened and closed only to learn a free port number, which
// is written as the port value in the ini placed in the fresh temporary folder handed to the
// engine. The engine gets the proxy transaction factory and the security context table before
// Start. Only then is the listener for upstream connections opened.
struct Setup {
  Setup() {
    char folder[] = "/tmp/velgrade-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    int enginePort = 0;
    int probe = Listen(enginePort);
    ::close(probe);
    std::string ini = std::string(folder) + "/corvask.ini";
    FILE* file = std::fopen(ini.c_str(), "w");
    if (file == nullptr) std::abort();
    std::fprintf(file, "[Velgrade]\nport=%d\n", enginePort);
    std::fclose(file);
    engine = new Velgrade((std::string(folder) + "/").c_str(), EngineCallbacks(), nullptr);
    engine->SetTransactionFactory(ProxyInfo::GetFactory());
    SecurityContextTable::Install(*engine);
    if (!engine->Start()) std::abort();
    listener = Listen(serverPort);
    this->enginePort = enginePort;
  }
  Velgrade* engine = nullptr;
  int listener = -1;
  int serverPort = 0;
  int enginePort = 0;
};

// Allocated on the heap and never deleted, so the engine and listener stay alive across all inputs
// and are not torn down at exit.
Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

// Connects while still blocking, then switches to non-blocking so the browser recv in the pass
// loop returns EAGAIN instead of waiting. Returns -1 when the connection fails.
int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Setup& setup = TheSetup();
  // An even first byte closes the upstream socket after the answer; an odd one only shuts down its
  // write side. For example 0x02 closes, while 0x03 leaves the socket open with the answer ended.
  bool closeAfter = (data[0] & 1) == 0;
  int browser = ConnectTo(setup.enginePort);
  if (browser < 0) return 0;
  // An absolute URI, as sent to a proxy, that points at this program's listener.
  std::string request = "GET http://127.0.0.1:" + std::to_string(setup.serverPort) + "/x HTTP/1.0\r\n\r\n";
  if (::send(browser, request.data(), request.size(), MSG_NOSIGNAL) < 0) std::abort();
  int server = -1;
  bool answered = false;
  bool browserDone = false;
  char buffer[65536];
  // Each pass runs the engine for one short poll, accepts the relayed connection once it arrives,
  // answers it once, then drains the browser socket. The loop stops when the browser side sees a
  // close or an error, or after 2000 passes.
  for (int pass = 0; pass < 2000 && !browserDone; ++pass) {
    setup.engine->PollFor(2, nullptr);
    if (server < 0) server = ::accept(setup.listener, nullptr, nullptr);
    if (server >= 0 && !answered) {
      ::recv(server, buffer, sizeof buffer, MSG_DONTWAIT);
      ::send(server, data + 1, size - 1, MSG_NOSIGNAL);
      answered = true;
      if (closeAfter) {
        ::close(server);
        server = -1;
      } else {
        ::shutdown(server, SHUT_WR);
      }
    }
    // A positive n is data just drained; EAGAIN or EWOULDBLOCK only means nothing has arrived yet.
    ssize_t n = ::recv(browser, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) browserDone = true;
  }
  ::close(browser);
  if (server >= 0) ::close(server);
  // Every transaction ends once both sides are gone.
  for (int pass = 0; pass < 2000 && setup.engine->GetTransactionCount() != 0; ++pass)
    setup.engine->PollFor(2, nullptr);
  if (setup.engine->GetTransactionCount() != 0) std::abort();
  return 0;
}
