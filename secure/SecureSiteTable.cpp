/*
 * Keeps one process-wide map from host:port to the last site recorded for it, with no locking of
 * its own.
 */
#include "secure/SecureSiteTable.h"

#include <map>
#include <string>

namespace secure {

namespace {

std::map<std::string, SecureSiteTable::SecureSite>& Sites() {
  // Built on first use and shared by every call.
  static std::map<std::string, SecureSiteTable::SecureSite> sites;
  return sites;
}

// Example: host "example.org" and port 443 give the key "example.org:443".
std::string KeyOf(const GString& host, int port) {
  return std::string(host.Text(), host.Size()) + ":" + std::to_string(port);
}

}  // namespace

void SecureSiteTable::RememberSecureSite(const GString& host, int port, const GString& secureUrl,
                                         const GString& serverDn) {
  SecureSite site;
  site.host = host;
  site.port = port;
  site.secureUrl = secureUrl;
  site.serverDn = serverDn;
  // operator[] inserts a new entry or overwrites the old one.
  Sites()[KeyOf(host, port)] = site;
}

bool SecureSiteTable::FindSecureSite(const GString& host, int port, SecureSite& site) {
  auto found = Sites().find(KeyOf(host, port));
  if (found == Sites().end()) return false;
  site = found->second;
  return true;
}

void SecureSiteTable::ClearSecureSites() { Sites().clear(); }

}  // namespace secure
