#pragma once

#include "common/GString.h"

namespace secure {

// The automatic proxy configuration file the proxy serves itself at
// http://127.0.0.1:PORT/proxy.pac, so that any browser can be pointed at it:
// http: URLs go through the proxy, everything else goes as the browser would
// go without it.
class ProxyAutoConfig {
 public:
  // The path under which the file is served.
  static constexpr const char* kPath = "/proxy.pac";

  // True when uri (the request's URI as the browser sent it to the proxy
  // itself, without a scheme and host) asks for the file.
  static bool IsRequestFor(const GString& uri);

  // The status line and header (ending with the empty line) and the script,
  // for a proxy listening on 127.0.0.1 at port.
  static void Build(int port, GString& head, GString& body);
};

}  // namespace secure
