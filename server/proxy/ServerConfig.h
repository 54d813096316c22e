#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vserver {

// The settings of one velgrade-server, read from an INI file with one
// section [Server]. Every key is described in server/velgrade-server.ini.
// Unknown keys and sections are refused so that a misspelt setting never
// silently falls back to its default.
struct ServerConfig {
  std::string listenAddress = "127.0.0.1";
  uint16_t listenPort = 0;
  std::string profile;
  std::string passwordFile;
  std::string originHost;
  uint16_t originPort = 80;
  std::string secureURL;
  std::string insecureRedirectURL;
  // Enrollment: the authority folder whose pending enrollments and card
  // holders this server serves (none: no enrollment endpoints), and the
  // paths of the two endpoints.
  std::string enrollmentAuthority;
  std::string sepURL;
  std::string registerURL;
  // Lower case, each type followed by one blank, as the exemption test wants.
  std::string noEncryptTypes;
  std::array<std::string, 8> noEncryptDirs;
  std::vector<std::string> logoffPaths;
  std::vector<std::string> disconnectPaths;
  // Form signing: paths whose wrapped answers are marked for signing, the
  // header that tells the web site the verdict on a signed form (none when
  // empty), and whether forms without a valid signature are refused.
  std::vector<std::string> signDataPaths;
  std::string signatureHeader;
  bool requireValidSignature = false;
  std::string encryptWith = "CAST128";
  std::string signingKey = "RSA";
  unsigned contextIdleTimeout = 1800;
  unsigned handshakeTimeout = 10;
  // Established contexts; unfinished handshakes have their own quota, in
  // total and per client address.
  unsigned maxContexts = 10000;
  unsigned maxHandshakes = 256;
  unsigned maxHandshakesPerAddress = 16;
  // The authority's revocation list (a CRL file); empty: the file crl.pem
  // of enrollmentAuthority when that is set, else none.
  std::string revocationList;
  unsigned workerThreads = 32;
  unsigned clientTimeout = 30;
  unsigned originTimeout = 60;
  // Seconds a client may take to send a whole request, head and body.
  unsigned requestTimeout = 60;
  // Bytes of requests still being read, over all connections.
  size_t maxBufferedRequestBytes = size_t{64} << 20;
  size_t maxHeaderSize = 65536;
  // Bounds requests sent as one token; those in sealed records are relayed
  // as they come.
  size_t maxRequestBody = size_t{16} << 20;
  size_t maxResponseBody = size_t{256} << 20;
  // Whether answers are sent as sealed records to client proxies that ask
  // for them; such answers stream and maxResponseBody does not bound them.
  bool sealedRecords = true;
  bool verbose = false;
  // The operators' listener for /metrics and /health; none while
  // metricsPort is 0 (not set).
  std::string metricsAddress = "127.0.0.1";
  uint16_t metricsPort = 0;

  // Reads the file at path. False with error naming the file, the line and
  // the setting when the file cannot be read or a setting is missing or bad.
  // Relative profile and password file names are resolved against the
  // folder of path.
  static bool Load(const std::string& path, ServerConfig& config, std::string& error);
  // A reload (SIGHUP) takes the settings of fresh except those that only a
  // restart can change (addresses, profile, origin, enrollment, threads,
  // the limits of requests being read, the revocation list's file): those
  // are set back to running's in fresh, and the names of the ones that
  // differed are returned.
  static std::vector<std::string> KeepRestartOnly(const ServerConfig& running, ServerConfig& fresh);
  // The same for a text already in memory (name is used in messages).
  static bool Parse(const std::string& text, const std::string& name, ServerConfig& config, std::string& error);
};

}  // namespace vserver
