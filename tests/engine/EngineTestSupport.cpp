/*
 * Implements the engine test helpers. These are a resolver that answers loopback for any name and
 * a probe for a free loopback port. Recorder's callbacks find their Recorder through the context
 * pointer and append what the engine shows and logs. IniWithPort builds corvask.ini text.
 */
#include "tests/engine/EngineTestSupport.h"

#include <cstdlib>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

using engine::EngineCallbacks;

namespace enginetest {

bool ResolveToLoopback(const char*, uint32_t& address) {
  address = htonl(INADDR_LOOPBACK);
  return true;
}

// Binding with port 0 lets the system pick a free port, which getsockname reads back. The socket
// is closed before returning, so the port can be taken again before the test uses it. The result
// is 0 when binding fails.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

namespace {

void RecordMessage(const char* text, void* context, int kind) {
  // The context must be the Recorder whose Callbacks were given to the engine; the tests pass
  // &recorder_ alongside.
  auto* recorder = static_cast<Recorder*>(context);
  recorder->messages.emplace_back(text);
  recorder->kinds.push_back(kind);
}

void RecordLog(const char* line, void* context) { static_cast<Recorder*>(context)->logLines.emplace_back(line); }

}  // namespace

EngineCallbacks Recorder::Callbacks() const {
  EngineCallbacks callbacks;
  callbacks.message = RecordMessage;
  callbacks.log = RecordLog;
  return callbacks;
}

bool Recorder::Logged(const std::string& fragment) const {
  for (const std::string& line : logLines) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string IniWithPort(int port, const std::string& extraLines) {
  // IniWithPort(8080) gives "[Velgrade]\nport=8080\n", with any extra lines appended after it.
  return "[Velgrade]\nport=" + std::to_string(port) + "\n" + extraLines;
}

}  // namespace enginetest
