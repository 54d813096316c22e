/*
 * Reads the server's INI settings into a ServerConfig. Parse walks the lines of the text and
 * requires that settings follow a [Server] header. It sends each key=value, matched
 * case-insensitively, to a validating setter from one shared table, then checks that the required
 * settings are present. Load reads the file with a size limit, calls Parse, and resolves relative
 * file names against the file's folder. KeepRestartOnly compares a reloaded config with the
 * running one and copies back the fields that a reload must not change. The first problem found
 * stops everything, with an error naming the file and line.
 */
#include "server/proxy/ServerConfig.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>

#include <arpa/inet.h>

#include "common/IniText.h"

using common::IniText;

namespace vserver {

namespace {

// Limit on the configuration file size in bytes (1 MiB), checked by Load.
constexpr size_t kMaxConfigSize = 1 << 20;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseUnsigned(const std::string& value, unsigned long long low, unsigned long long high,
                   unsigned long long& out) {
  // At most 19 digits keeps strtoull from overflowing: the largest such number, about 1e19, is
  // below 2^64. Requiring digits only means a sign, a blank or an empty value is refused.
  if (value.empty() || value.size() > 19) return false;
  for (char c : value)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out = std::strtoull(value.c_str(), nullptr, 10);
  return out >= low && out <= high;
}

// Splits on blanks and commas. Runs of separators make no empty words, so "a, ,b" yields ["a","b"]
// and a value that is only separators yields an empty list.
std::vector<std::string> SplitWords(const std::string& value) {
  std::vector<std::string> words;
  std::string word;
  for (char c : value) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool IsPath(const std::string& value) { return !value.empty() && value[0] == '/'; }

// One key's reader: false with a reason when the value is unusable.
using Setter = std::function<bool(const std::string& value, ServerConfig& config, std::string& reason)>;

// The table's ranges all fit in unsigned, so the narrowing cast below keeps the value.
Setter Number(unsigned ServerConfig::*field, unsigned long long low, unsigned long long high) {
  return [=](const std::string& value, ServerConfig& config, std::string& reason) {
    unsigned long long n = 0;
    if (!ParseUnsigned(value, low, high, n)) {
      reason = "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
      return false;
    }
    config.*field = static_cast<unsigned>(n);
    return true;
  };
}

Setter Size(size_t ServerConfig::*field, unsigned long long low, unsigned long long high) {
  return [=](const std::string& value, ServerConfig& config, std::string& reason) {
    unsigned long long n = 0;
    if (!ParseUnsigned(value, low, high, n)) {
      reason = "must be a byte count from " + std::to_string(low) + " to " + std::to_string(high);
      return false;
    }
    config.*field = static_cast<size_t>(n);
    return true;
  };
}

// 0 is refused, so a port of 0 can only be the default. CheckRequired and the metrics listener
// rely on this to mean "not set".
Setter Port(uint16_t ServerConfig::*field) {
  return [=](const std::string& value, ServerConfig& config, std::string& reason) {
    unsigned long long n = 0;
    if (!ParseUnsigned(value, 1, 65535, n)) {
      reason = "must be a port number from 1 to 65535";
      return false;
    }
    config.*field = static_cast<uint16_t>(n);
    return true;
  };
}

Setter Text(std::string ServerConfig::*field) {
  return [=](const std::string& value, ServerConfig& config, std::string& reason) {
    if (value.empty()) {
      reason = "must not be empty";
      return false;
    }
    config.*field = value;
    return true;
  };
}

// Refuses blanks and control characters anywhere in the value. No leading "/" is required.
Setter UrlPath(std::string ServerConfig::*field) {
  return [=](const std::string& value, ServerConfig& config, std::string& reason) {
    for (char c : value) {
      if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) {
        reason = "must be one URL without blanks";
        return false;
      }
    }
    if (value.empty()) {
      reason = "must not be empty";
      return false;
    }
    config.*field = value;
    return true;
  };
}

// An empty value gives an empty list, clearing any earlier setting of the key. A failed entry
// leaves the field as it was.
Setter PathList(std::vector<std::string> ServerConfig::*field) {
  return [=](const std::string& value, ServerConfig& config, std::string& reason) {
    std::vector<std::string> paths = SplitWords(value);
    for (const std::string& path : paths) {
      if (!IsPath(path)) {
        reason = "must list paths that begin with \"/\" (\"" + path + "\" does not)";
        return false;
      }
    }
    config.*field = paths;
    return true;
  };
}

Setter Flag(bool ServerConfig::*field) {
  return [=](const std::string& value, ServerConfig& config, std::string& reason) {
    std::string lower = Lower(value);
    if (lower == "1" || lower == "yes" || lower == "true" || lower == "on") {
      config.*field = true;
    } else if (lower == "0" || lower == "no" || lower == "false" || lower == "off") {
      config.*field = false;
    } else {
      reason = "must be yes or no";
      return false;
    }
    return true;
  };
}

Setter Address(std::string ServerConfig::*field) {
  return [=](const std::string& value, ServerConfig& config, std::string& reason) {
    in_addr address{};
    if (inet_pton(AF_INET, value.c_str(), &address) != 1) {
      reason = "must be an IPv4 address such as 127.0.0.1 or 0.0.0.0";
      return false;
    }
    config.*field = value;
    return true;
  };
}

// The field is cleared before checking, so a bad type leaves only the types before it. Each type
// is lowercased and followed by one blank; "Image/GIF, text/css" becomes "image/gif text/css ".
bool SetTypes(const std::string& value, ServerConfig& config, std::string& reason) {
  config.noEncryptTypes.clear();
  for (const std::string& type : SplitWords(value)) {
    if (type.find('/') == std::string::npos) {
      reason = "must list content types such as image/gif (\"" + type + "\" is not one)";
      return false;
    }
    config.noEncryptTypes += Lower(type) + " ";
  }
  return true;
}

// Matches case-insensitively and stores the upper-case form, so "rsa" is kept as "RSA".
bool SetSigningKey(const std::string& value, ServerConfig& config, std::string& reason) {
  std::string upper = value;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != "RSA" && upper != "DSA") {
    reason = "must be RSA or DSA";
    return false;
  }
  config.signingKey = upper;
  return true;
}

// An empty value passes the loop and clears the header name.
bool SetSignatureHeader(const std::string& value, ServerConfig& config, std::string& reason) {
  for (char c : value) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
      reason = "must be a header name of letters, digits, '-' and '_'";
      return false;
    }
  }
  config.signatureHeader = value;
  return true;
}

// Built once, on first use, into a function-local static. Keys are lower case, and ApplySetting
// lowercases the key it looks up.
const std::map<std::string, Setter>& Setters() {
  static const std::map<std::string, Setter> setters = [] {
    std::map<std::string, Setter> s;
    s["listenaddress"] = Address(&ServerConfig::listenAddress);
    s["listenport"] = Port(&ServerConfig::listenPort);
    s["profile"] = Text(&ServerConfig::profile);
    s["passwordfile"] = Text(&ServerConfig::passwordFile);
    s["originhost"] = Text(&ServerConfig::originHost);
    s["originport"] = Port(&ServerConfig::originPort);
    s["secureurl"] = UrlPath(&ServerConfig::secureURL);
    s["insecureredirecturl"] = UrlPath(&ServerConfig::insecureRedirectURL);
    s["enrollmentauthority"] = Text(&ServerConfig::enrollmentAuthority);
    s["sepurl"] = UrlPath(&ServerConfig::sepURL);
    s["registerurl"] = UrlPath(&ServerConfig::registerURL);
    s["noencrypttypes"] = SetTypes;
    // Creates keys noencryptdir1 to noencryptdir8, mapped to slots 0 to 7. An empty value clears
    // its slot.
    for (int i = 0; i < 8; ++i) {
      s["noencryptdir" + std::to_string(i + 1)] = [i](const std::string& value, ServerConfig& config,
                                                      std::string& reason) {
        if (!value.empty() && !IsPath(value)) {
          reason = "must be a path that begins with \"/\"";
          return false;
        }
        config.noEncryptDirs[static_cast<size_t>(i)] = value;
        return true;
      };
    }
    s["logoffpaths"] = PathList(&ServerConfig::logoffPaths);
    s["disconnectpaths"] = PathList(&ServerConfig::disconnectPaths);
    s["signdatapaths"] = PathList(&ServerConfig::signDataPaths);
    s["signatureheader"] = SetSignatureHeader;
    s["requirevalidsignature"] = Flag(&ServerConfig::requireValidSignature);
    s["encryptwith"] = Text(&ServerConfig::encryptWith);
    s["signingkey"] = SetSigningKey;
    s["contextidletimeout"] = Number(&ServerConfig::contextIdleTimeout, 1, 7 * 24 * 3600);
    s["handshaketimeout"] = Number(&ServerConfig::handshakeTimeout, 1, 3600);
    s["maxcontexts"] = Number(&ServerConfig::maxContexts, 1, 1000000);
    s["maxhandshakes"] = Number(&ServerConfig::maxHandshakes, 1, 100000);
    s["maxhandshakesperaddress"] = Number(&ServerConfig::maxHandshakesPerAddress, 1, 100000);
    s["revocationlist"] = Text(&ServerConfig::revocationList);
    s["workerthreads"] = Number(&ServerConfig::workerThreads, 1, 1024);
    s["clienttimeout"] = Number(&ServerConfig::clientTimeout, 1, 3600);
    s["origintimeout"] = Number(&ServerConfig::originTimeout, 1, 3600);
    s["requesttimeout"] = Number(&ServerConfig::requestTimeout, 1, 3600);
    s["maxbufferedrequestbytes"] = Size(&ServerConfig::maxBufferedRequestBytes, 65536, size_t{1} << 34);
    s["maxheadersize"] = Size(&ServerConfig::maxHeaderSize, 1024, size_t{1} << 20);
    s["maxrequestbody"] = Size(&ServerConfig::maxRequestBody, 0, size_t{1} << 30);
    s["maxresponsebody"] = Size(&ServerConfig::maxResponseBody, 1024, size_t{1} << 30);
    s["verbose"] = Flag(&ServerConfig::verbose);
    s["sealedrecords"] = Flag(&ServerConfig::sealedRecords);
    s["metricsaddress"] = Address(&ServerConfig::metricsAddress);
    s["metricsport"] = Port(&ServerConfig::metricsPort);
    return s;
  }();
  return setters;
}

// A header must be closed by its last character and name section [Server].
bool CheckSection(const IniText::Entry& header, const std::string& where, std::string& error) {
  // Parse skips entries with empty content, so back() has a character to read here.
  std::string_view content = header.content;
  if (content.back() != ']') {
    error = where + "a section header must end with \"]\"";
    return false;
  }
  if (Lower(std::string(header.name)) != "server") {
    // The substring drops the first and last characters of the header, its brackets, to echo the
    // name as written.
    error = where + "unknown section [" + std::string(content.substr(1, content.size() - 2)) +
            "]; the settings belong in section [Server]";
    return false;
  }
  return true;
}

// Sets the key of line to its value; a later line of the same key wins.
bool ApplySetting(const IniText::Entry& line, const std::string& where, ServerConfig& config,
                  std::string& error) {
  // The key is looked up lowercased, but error messages quote it as written.
  std::string key(line.name);
  std::string value(line.value);
  auto setter = Setters().find(Lower(key));
  if (setter == Setters().end()) {
    error = where + "unknown setting \"" + key + "\"";
    return false;
  }
  std::string reason;
  if (!setter->second(value, config, reason)) {
    error = where + "the setting " + key + " " + reason + " (it is \"" + value + "\")";
    return false;
  }
  return true;
}

// Only the first missing setting is reported, checked in this fixed order. listenPort counts as
// missing while 0 because Port never stores 0.
bool CheckRequired(const ServerConfig& config, const std::string& name, std::string& error) {
  const char* missing = nullptr;
  if (config.listenPort == 0) missing = "listenPort";
  else if (config.profile.empty()) missing = "profile";
  else if (config.passwordFile.empty()) missing = "passwordFile";
  else if (config.originHost.empty()) missing = "originHost";
  else if (config.secureURL.empty()) missing = "secureURL";
  else if (config.insecureRedirectURL.empty()) missing = "insecureRedirectURL";
  if (missing == nullptr) return true;
  error = name + ": the setting " + missing + " is missing from section [Server]";
  return false;
}

}  // namespace

bool ServerConfig::Parse(const std::string& text, const std::string& name, ServerConfig& config,
                         std::string& error) {
  IniText lines(IniText::ServerConfig());
  lines.Parse(text);
  bool sawServer = false;
  for (size_t i = 0; i < lines.Count(); ++i) {
    // Entry i is reported as line i+1.
    std::string where = name + " line " + std::to_string(i + 1) + ": ";
    IniText::Entry entry = lines.Read(i);
    if (entry.content.empty()) continue;
    if (entry.kind == IniText::Kind::kSection) {
      if (!CheckSection(entry, where, error)) return false;
      // More than one [Server] header is accepted. CheckSection refuses any other section name.
      sawServer = true;
      continue;
    }
    if (entry.kind != IniText::Kind::kKey) {
      error = where + "expected a setting written key=value";
      return false;
    }
    if (!sawServer) {
      error = where + "settings must follow the section header [Server]";
      return false;
    }
    if (!ApplySetting(entry, where, config, error)) return false;
  }
  if (!sawServer) {
    error = name + ": no section [Server]";
    return false;
  }
  // Runs only after every line is applied, so a required setting may appear anywhere in the
  // section.
  return CheckRequired(config, name, error);
}

std::vector<std::string> ServerConfig::KeepRestartOnly(const ServerConfig& running, ServerConfig& fresh) {
  std::vector<std::string> changed;
  // Generic lambda: member is a pointer to any field type. The difference is recorded before the
  // running value is copied into fresh. Fields not passed here, such as the body and idle limits,
  // take their reloaded values.
  auto keep = [&](const char* name, auto member) {
    if (!(fresh.*member == running.*member)) changed.push_back(name);
    fresh.*member = running.*member;
  };
  keep("listenAddress", &ServerConfig::listenAddress);
  keep("listenPort", &ServerConfig::listenPort);
  keep("profile", &ServerConfig::profile);
  keep("passwordFile", &ServerConfig::passwordFile);
  keep("originHost", &ServerConfig::originHost);
  keep("originPort", &ServerConfig::originPort);
  keep("originTimeout", &ServerConfig::originTimeout);
  keep("enrollmentAuthority", &ServerConfig::enrollmentAuthority);
  keep("sepURL", &ServerConfig::sepURL);
  keep("registerURL", &ServerConfig::registerURL);
  keep("revocationList", &ServerConfig::revocationList);
  keep("workerThreads", &ServerConfig::workerThreads);
  keep("clientTimeout", &ServerConfig::clientTimeout);
  keep("requestTimeout", &ServerConfig::requestTimeout);
  keep("maxBufferedRequestBytes", &ServerConfig::maxBufferedRequestBytes);
  keep("maxHeaderSize", &ServerConfig::maxHeaderSize);
  keep("maxRequestBody", &ServerConfig::maxRequestBody);
  keep("metricsAddress", &ServerConfig::metricsAddress);
  keep("metricsPort", &ServerConfig::metricsPort);
  return changed;
}

bool ServerConfig::Load(const std::string& path, ServerConfig& config, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read the configuration file";
    return false;
  }
  std::string text;
  char buffer[4096];
  // read() fails on the final partial chunk but still sets gcount, so the "|| gcount() > 0"
  // appends it. The loop ends on the first read that gets no bytes.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked after each 4 KiB chunk, so no more than 1 MiB plus one chunk is ever held.
    if (text.size() > kMaxConfigSize) {
      error = path + ": the configuration file is larger than 1 MiB";
      return false;
    }
  }
  if (!Parse(text, path, config, error)) return false;
  // Relative file names are taken from the configuration file's folder.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // Only these four file settings are resolved, and only after Parse succeeds. With path
  // "conf/server.ini" and profile "keys/p", profile becomes "conf/keys/p".
  for (std::string* file :
       {&config.profile, &config.passwordFile, &config.enrollmentAuthority, &config.revocationList}) {
    if (!file->empty() && std::filesystem::path(*file).is_relative())
      *file = (folder / *file).lexically_normal().string();
  }
  return true;
}

}  // namespace vserver
