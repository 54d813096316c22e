/*
 * Keeps the table of pinned sites in one process-wide store: a map from "host:port" to Site, plus
 * the path of the file where announced pins are kept. Load empties the store, fills it first from
 * the configuration section (LoadListed, expiry 0) and then from the kept file (LoadKept), where a
 * listed key is never replaced. Pin changes the map and rewrites the file through Save, Find
 * answers lookups, and Clear empties both map and path. Listed sites never reach the file, because
 * Save skips entries whose expiry is 0.
 */
#include "secure/PinnedSites.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "engine/ProfileLong.h"
#include "engine/UrlHostPort.h"
#include "platform/Files.h"
#include "platform/Profile.h"

using engine::GetProfileStringLong;
using engine::ParseUrlHostPort;
using platform::GetPrivateProfileStringA;
using platform::ReadWholeFile;
using platform::WriteFileAtomically;

namespace secure {

namespace {

// Section name read from the configuration file; the key names in it are free, and only their
// values are parsed.
constexpr char kSection[] = "Protected Sites";
// The kept file is read only when it is no longer than 4 MiB; a larger or unreadable file leaves
// only the listed sites.
constexpr size_t kFileLimit = 4 * 1024 * 1024;
// Buffer size for the whole list of key names, each ending in a zero byte; names past this size
// are not seen.
constexpr size_t kSectionLimit = 64 * 1024;

// Single shared state: every function here reads or writes this one map and path, so calls from
// another thread would need outside locking.
struct Store {
  std::map<std::string, PinnedSites::Site> sites;
  GString path;
};

// Allocated on first use and never deleted, so the reference stays valid for the whole run.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

// Map key for a site; for example, host "example.org" with port 8443 gives "example.org:8443".
// Hosts are compared byte for byte, so letter case matters.
std::string KeyOf(const GString& host, int port) {
  return std::string(host.Text(), host.Size()) + ":" + std::to_string(port);
}

// A field of the file holds no tab, line end or other control character.
bool IsCleanField(const GString& text) {
  // Bytes are taken as unsigned, so only values 0 to 0x1F fail here; bytes from 0x80 up pass.
  for (int i = 0; i < text.GetLength(); ++i) {
    if (static_cast<unsigned char>(text.GetAt(i)) < 0x20) return false;
  }
  // Also requires that no zero byte sits inside the text, so the C string written by Save holds
  // the whole field.
  return text.GetLength() == static_cast<int>(std::strlen(text.Text()));
}

// Tabs and line ends would break the tab-separated file lines, and spaces would break the
// space-separated configuration value. That is why host and URL may hold no space, while serverDn,
// the last field in both formats, may.
bool IsUsable(const PinnedSites::Site& site) {
  return !site.host.IsEmpty() && site.port > 0 && site.port <= 65535 && !site.secureUrl.IsEmpty() &&
         !site.serverDn.IsEmpty() && IsCleanField(site.host) && IsCleanField(site.secureUrl) &&
         IsCleanField(site.serverDn) && site.host.Find(' ') < 0 && site.secureUrl.Find(' ') < 0;
}

// At most five digits and nothing else, so atoi cannot overflow; "0" and "70000" fail the range
// check, while "00443" gives 443.
bool ParsePort(const std::string& text, int& port) {
  // An empty, sign-bearing or longer text is refused before any conversion.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::atoi(text.c_str());
  return port > 0 && port <= 65535;
}

// "host:port secureUrl distinguished name"
bool ParseListed(const char* value, PinnedSites::Site& site) {
  // Worked case: "example.org:8443 /secure/ CN=Server, O=Org" gives host "example.org", port 8443,
  // URL "/secure/" and DN "CN=Server, O=Org".
  std::string text(value);
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return false;
  GString host;
  int port = 0;
  // The host:port part gets a scheme only so the shared URL parser can split it.
  std::string url = "http://" + text.substr(0, blank);
  if (!ParseUrlHostPort(url.c_str(), host, port)) return false;
  // Runs of spaces between fields are skipped. A value with only host and URL fails, because the
  // URL must be followed by a space and a name.
  size_t urlStart = text.find_first_not_of(' ', blank);
  if (urlStart == std::string::npos) return false;
  size_t urlEnd = text.find(' ', urlStart);
  if (urlEnd == std::string::npos) return false;
  size_t nameStart = text.find_first_not_of(' ', urlEnd);
  if (nameStart == std::string::npos) return false;
  site.host = host;
  site.port = port;
  site.secureUrl = GString(text.data() + urlStart, urlEnd - urlStart);
  site.serverDn = GString(text.data() + nameStart, text.size() - nameStart);
  // Trim removes trailing blanks from the name, so the DN stays as written inside its spaces.
  site.serverDn.Trim();
  // An expiry of 0 marks a listed site: Find never expires it, Pin never changes it and Save never
  // writes it.
  site.expiry = 0;
  return IsUsable(site);
}

// A later key with the same host:port replaces an earlier one.
void LoadListed(const GString& configFile) {
  std::string keys(kSectionLimit, '\0');
  // count is the number of bytes written. The loop also stops at an empty name, which marks the
  // end of the list.
  DWORD count = GetPrivateProfileStringA(kSection, nullptr, "", keys.data(), kSectionLimit, configFile.Text());
  // The key names come back each followed by a zero.
  size_t at = 0;
  // A key whose value does not parse is skipped without any message.
  while (at < count && keys[at] != '\0') {
    const char* key = keys.c_str() + at;
    char value[2048];
    GetProfileStringLong(kSection, key, "", value, sizeof value, configFile.Text());
    PinnedSites::Site site;
    if (ParseListed(value, site)) TheStore().sites[KeyOf(site.host, site.port)] = site;
    at += std::strlen(key) + 1;
  }
}

// Each line ends at '\n'; the last line needs none. Lines that fail ParseLine or whose expiry is
// not after now are dropped, so expired pins vanish at the next Save.
void LoadKept(const GString& path, time_t now) {
  BinData bytes;
  if (!ReadWholeFile(path.Text(), bytes, kFileLimit)) return;
  const char* text = reinterpret_cast<const char*>(bytes.GetData());
  size_t length = bytes.GetLength();
  size_t start = 0;
  while (start < length) {
    const void* feed = std::memchr(text + start, '\n', length - start);
    size_t end = feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - text) : length;
    PinnedSites::Site site;
    std::string key;
    // Expiry equal to now counts as expired, matching Find.
    if (PinnedSites::ParseLine(text + start, end - start, site) && site.expiry > now) {
      key = KeyOf(site.host, site.port);
      // A site listed in corvask.ini stays as listed.
      if (TheStore().sites.count(key) == 0) TheStore().sites[key] = site;
    }
    // Past the last line this moves start beyond length, which ends the loop.
    start = end + 1;
  }
}

}  // namespace

// Load must run before Pin can persist anything, because Save does nothing while the path is
// empty. For example, "/etc/app/app.ini" gives "/etc/app/pinned-sites.txt", and a name without '/'
// gives the bare file name.
void PinnedSites::Load(const GString& configFile, time_t now) {
  Clear();
  int slash = configFile.ReverseFind('/');
  GString folder = slash >= 0 ? configFile.Left(slash + 1) : GString();
  TheStore().path = folder + kFileName;
  // The listed sites go in first, so the check in LoadKept keeps them over kept lines for the same
  // key.
  LoadListed(configFile);
  LoadKept(TheStore().path, now);
}

// Returns true when nothing needed saving: for a listed site, for a removal of a pin that does not
// exist, or for an unusable announcement. The map is changed before Save, so on a write failure
// the new state still holds in memory.
bool PinnedSites::Pin(const Site& announced, long maxAge, time_t now) {
  std::string key = KeyOf(announced.host, announced.port);
  auto found = TheStore().sites.find(key);
  if (found != TheStore().sites.end() && found->second.expiry == 0) return true;
  // A max-age of 0 (see ParseMaxAge) or below removes the announced pin.
  if (maxAge <= 0) {
    if (found == TheStore().sites.end()) return true;
    TheStore().sites.erase(found);
  } else {
    Site site = announced;
    // For example, now 2000000000 with maxAge 2592000 gives expiry 2002592000.
    site.expiry = now + maxAge;
    if (!IsUsable(site)) return true;
    TheStore().sites[key] = site;
  }
  return Save();
}

bool PinnedSites::Find(const GString& host, int port, time_t now, Site& site) {
  auto found = TheStore().sites.find(KeyOf(host, port));
  if (found == TheStore().sites.end()) return false;
  // Expiry 0 never expires; a pin whose expiry equals now is already gone.
  if (found->second.expiry != 0 && found->second.expiry <= now) return false;
  site = found->second;
  return true;
}

// Examples: "max-age=600" gives 600, "MAX-AGE=0" gives 0 (which removes the pin in Pin),
// "max-age=x" gives kDefaultMaxAge, and a twelve-digit value gives kLongestMaxAge.
long PinnedSites::ParseMaxAge(const GString& value, bool present) {
  if (!present) return kDefaultMaxAge;
  int at = value.FindNoCase("max-age=");
  if (at < 0) return kDefaultMaxAge;
  // 8 is the length of "max-age=".
  const char* digits = value.Text() + at + 8;
  if (*digits < '0' || *digits > '9') return kDefaultMaxAge;
  long age = 0;
  for (; *digits >= '0' && *digits <= '9'; ++digits) {
    age = age * 10 + (*digits - '0');
    // Stopping as soon as the running value passes the cap also keeps age from overflowing a long,
    // however many digits follow.
    if (age > kLongestMaxAge) return kLongestMaxAge;
  }
  return age;
}

// Expects five tab-separated fields; the fifth takes the rest of the line, so any extra tab lands
// in the DN, where IsUsable refuses it. For example,
// "example.org\t443\t2000000000\t/secure/\tCN=Server" gives a usable site.
bool PinnedSites::ParseLine(const char* line, size_t length, Site& site) {
  std::string text(line, length);
  // Files written with CRLF line ends still parse.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string fields[5];
  size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    size_t tab = i < 4 ? text.find('\t', start) : text.size();
    if (tab == std::string::npos) return false;
    fields[i] = text.substr(start, tab - start);
    start = tab + 1;
  }
  int port = 0;
  if (!ParsePort(fields[1], port)) return false;
  // At most 18 digits keeps the value below the largest long long, so strtoll cannot overflow.
  if (fields[2].empty() || fields[2].size() > 18 ||
      fields[2].find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  site.host = GString(fields[0].data(), fields[0].size());
  site.port = port;
  site.expiry = static_cast<time_t>(std::strtoll(fields[2].c_str(), nullptr, 10));
  site.secureUrl = GString(fields[3].data(), fields[3].size());
  site.serverDn = GString(fields[4].data(), fields[4].size());
  // An expiry of 0 is refused, because in the map 0 would turn a kept pin into a listed one.
  return site.expiry > 0 && IsUsable(site);
}

// With the path empty, Save writes nothing until the next Load.
void PinnedSites::Clear() {
  TheStore().sites.clear();
  TheStore().path.Empty();
}

bool PinnedSites::Save() {
  // No file was chosen by Load, so there is nothing to write, and that is not a failure.
  if (TheStore().path.IsEmpty()) return true;
  std::string text;
  for (const auto& [key, site] : TheStore().sites) {
    // Listed sites are read from the configuration file at each Load and are not copied into the
    // kept file.
    if (site.expiry == 0) continue;
    text += std::string(site.host.Text()) + "\t" + std::to_string(site.port) + "\t" +
            std::to_string(static_cast<long long>(site.expiry)) + "\t" + site.secureUrl.Text() + "\t" +
            site.serverDn.Text() + "\n";
  }
  // Lines come in map key order. An empty map still rewrites the file, leaving it empty.
  return WriteFileAtomically(TheStore().path.Text(), text.data(), text.size());
}

}  // namespace secure
