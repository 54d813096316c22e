/*
 * Recognises requests for the proxy's own configuration script and builds the full answer that
 * serves it, with the listening port written into the script.
 */
#include "secure/ProxyAutoConfig.h"

#include <cstring>

namespace secure {

bool ProxyAutoConfig::IsRequestFor(const GString& uri) {
  // A query string does not change the file.
  size_t length = std::strlen(kPath);
  // "/proxy.pac" and "/proxy.pac?v=2" match; "/proxy.pacx" and "/x/proxy.pac" do not.
  return uri == kPath ||
         (uri.Size() > length && uri.Find(kPath) == 0 && uri.GetAt(static_cast<int>(length)) == '?');
}

void ProxyAutoConfig::Build(int port, GString& head, GString& body) {
  body.Format(
      "function FindProxyForURL(url, host) {\n"
      "  if (url.substring(0, 5).toLowerCase() == \"http:\") return \"PROXY 127.0.0.1:%d\";\n"
      "  return \"DIRECT\";\n"
      "}\n",
      port);
  // Content-Length comes from the finished body, so the body must be built first.
  head.Format(
      "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: %d\r\n"
      "Cache-Control: no-cache\r\n\r\n",
      body.GetLength());
}

}  // namespace secure
