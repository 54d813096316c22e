#pragma once

#include <ctime>

#include "common/GString.h"

namespace secure {

// The protected sites that are never spoken to in the clear, as HTTP Strict
// Transport Security does for HTTPS. A site is pinned when it announces
// itself (for the time its "Corvask-Pin: max-age=N" line asks, else
// kDefaultMaxAge), or in advance by the organisation in section
// "Protected Sites" of corvask.ini, one key per site whose value is
// "host:port secureUrl server distinguished name"; those never expire.
//
// Announced pins are kept across runs in kFileName beside corvask.ini, one
// line per site: host, port, expiry (seconds since 1970), secure URL and the
// server's name, separated by tabs. The file is rewritten whole and
// atomically at each change. Used from the polling thread only.
class PinnedSites {
 public:
  struct Site {
    GString host;
    int port = 0;
    GString secureUrl;
    GString serverDn;
    // Seconds since 1970; 0 for a site listed in corvask.ini.
    time_t expiry = 0;
  };

  static constexpr const char* kFileName = "pinned-sites.txt";
  static constexpr long kDefaultMaxAge = 30L * 24 * 60 * 60;
  static constexpr long kLongestMaxAge = 365L * 24 * 60 * 60;

  // Forgets every pin, then reads the sites of configFile (corvask.ini) and
  // the pins kept in the file beside it; expired and malformed lines are
  // left out. Later pins are kept beside configFile.
  static void Load(const GString& configFile, time_t now);

  // Pins the site that announced itself: for maxAge seconds from now, a
  // max-age of 0 removes an announced pin. A site listed in corvask.ini
  // stays as listed. Saves the file when something changed; false when it
  // could not be written (the pin then holds for this run only).
  static bool Pin(const Site& site, long maxAge, time_t now);

  // Copies the pin of host and port into site; false when there is none or
  // it has expired.
  static bool Find(const GString& host, int port, time_t now, Site& site);

  // The max-age of a "Corvask-Pin:" value ("max-age=N"): kDefaultMaxAge when
  // there is none or it cannot be read, at most kLongestMaxAge.
  static long ParseMaxAge(const GString& value, bool present);

  // Reads one line of the file; false when it is malformed.
  static bool ParseLine(const char* line, size_t length, Site& site);

  // Forgets every pin and where they are kept (tests).
  static void Clear();

 private:
  static bool Save();
};

}  // namespace secure
