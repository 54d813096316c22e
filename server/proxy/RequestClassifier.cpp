/*
 * Decides, from request and response text alone, how the server treats each message: whether a
 * request is a token message, whether an answer must be wrapped or may travel in the clear, which
 * configured path list a request matches, and which QOP to wrap with. It also rewrites heads in
 * both directions, the request sent to the origin and the response head sent to the client proxy,
 * both as HTTP/1.0 with connection and length lines replaced. Every method is static and keeps no
 * state, so calls need no order.
 */
#include "server/proxy/RequestClassifier.h"

#include <cctype>

#include "common/HeaderFields.h"

using common::HeaderFields;

namespace vserver {

namespace {

// The two bits HasProperProtection accepts; a QOP with either one set passes.
constexpr uint32_t kQopConfidentialityMask = 0x0800 | 0x1000;

// Case-insensitive substring search that compares word against each window of text of the same
// length; a word longer than text finds nothing.
bool ContainsNoCase(const std::string& text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (HeaderFields::EqualsNoCase(std::string_view(text).substr(i, word.size()), word)) return true;
  return false;
}

// The token characters HTTP allows in a method: letters, digits and the listed symbols. The cast
// keeps bytes above 0x7f from reaching isalnum as negative values.
bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Drops every trailing CR and LF, e.g. "GET / HTTP/1.1\r\n" becomes "GET / HTTP/1.1".
std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// True for any byte below 0x20 or DEL. It runs after TrimLineEnd, so a CR or LF still inside the
// line counts, and the line cannot carry a second line into the origin request.
bool HasControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// Rewrites the version of an HTTP/1.x status line to 1.0 and keeps the rest: "HTTP/1.1 404 Not
// Found" gives "HTTP/1.0 404 Not Found\r\n". Any other line only gets a fresh CR LF.
std::string Downgraded(std::string_view statusLine) {
  std::string_view line = TrimLineEnd(statusLine);
  if (HeaderFields::StartsWithNoCase(line, "HTTP/1.") && line.size() >= 8)
    return "HTTP/1.0" + std::string(line.substr(8)) + "\r\n";
  return std::string(line) + "\r\n";
}

}  // namespace

// Only the first line's method and the Content-Type field are examined; a missing field makes it
// an ordinary request.
bool RequestClassifier::IsTokenMessage(std::string_view firstLine, std::string_view header) {
  if (!HeaderFields::StartsWithNoCase(firstLine, "POST ")) return false;
  std::string type;
  return HeaderFields::GetField(header, "Content-Type", type) &&
         HeaderFields::EqualsNoCase(type, "application/x-Velgrade");
}

// Everything after the first blank, including the version: "GET  /a HTTP/1.1" gives "/a HTTP/1.1".
// A line with no blank gives an empty path.
std::string_view RequestClassifier::PathAfterMethod(std::string_view requestLine) {
  size_t blank = requestLine.find(' ');
  if (blank == std::string_view::npos) return std::string_view();
  std::string_view path = requestLine.substr(blank + 1);
  while (!path.empty() && std::isspace(static_cast<unsigned char>(path.front()))) path.remove_prefix(1);
  return path;
}

bool RequestClassifier::MustWrap(const std::string* contentType, std::string_view requestLine,
                                 const ServerConfig& config) {
  // A missing content type and any text/ type are always wrapped, before the exemption lists are
  // consulted.
  if (contentType == nullptr || HeaderFields::StartsWithNoCase(*contentType, "text/")) return true;
  std::string key;
  // The key is the whole field lowered, parameters included, with a blank after it: "Image/GIF"
  // becomes "image/gif ", which is searched for as text in noEncryptTypes.
  for (char c : *contentType) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  key += ' ';
  if (config.noEncryptTypes.find(key) != std::string::npos) return false;
  std::string_view path = PathAfterMethod(requestLine);
  // The path still carries the version after the target, which a prefix comparison ignores. Empty
  // directories are skipped because they would match every path.
  for (const std::string& dir : config.noEncryptDirs)
    if (!dir.empty() && path.substr(0, dir.size()) == dir) return false;
  return true;
}

bool RequestClassifier::MatchesPath(std::string_view requestLine, const std::vector<std::string>& prefixes) {
  std::string_view path = PathAfterMethod(requestLine);
  // The target ends at the next blank, CR or LF: "GET /logoff HTTP/1.1" is compared as "/logoff",
  // which the prefixes "/logoff" and "/log" both match.
  path = path.substr(0, path.find_first_of(" \r\n"));
  for (const std::string& prefix : prefixes)
    if (path.substr(0, prefix.size()) == prefix) return true;
  return false;
}

uint32_t RequestClassifier::QopFor(const std::string& encryptWith, const std::string& signingKey) {
  // The integrity part depends only on whether signingKey is DSA, in any case.
  uint32_t qop = HeaderFields::EqualsNoCase(signingKey, "DSA") ? 0x30 : 0x40;
  if (ContainsNoCase(encryptWith, "RC2")) return qop | 0x300000;
  // Triple DES is tested before plain DES because its name contains "DES". A name matching none of
  // the tests gets the same bits as RC2. E.g. "triple-des" with "DSA" gives 0x30 | 0x400000 =
  // 0x400030.
  if (ContainsNoCase(encryptWith, "Triple-DES") || ContainsNoCase(encryptWith, "Triple DES"))
    return qop | 0x400000;
  if (ContainsNoCase(encryptWith, "DES")) return qop | 0x10000;
  if (ContainsNoCase(encryptWith, "CAST64") || ContainsNoCase(encryptWith, "CAST-64")) return qop | 0x100000;
  if (ContainsNoCase(encryptWith, "CAST128") || ContainsNoCase(encryptWith, "CAST-128")) return qop | 0x500000;
  return qop | 0x300000;
}

bool RequestClassifier::HasProperProtection(int confState, uint32_t qop) {
  // Both must hold: a nonzero confState with neither mask bit in qop is refused, and so is a qop
  // with the bits but confState 0.
  return confState != 0 && (qop & kQopConfidentialityMask) != 0;
}

// The checks run in order: request line shape, method characters, target, then header lines. Each
// refusal returns before head is touched; only when all pass is head cleared and rebuilt.
bool RequestClassifier::OriginRequestHead(std::string_view requestLine, std::string_view header,
                                          size_t bodyLength, std::string& head, std::string& error) {
  std::string_view line = TrimLineEnd(requestLine);
  size_t blank = line.find(' ');
  // The blank must exist and not come first, so the method is at least one byte.
  if (line.empty() || blank == std::string_view::npos || blank == 0 || HasControl(line)) {
    error = "The request line is not valid HTTP.";
    return false;
  }
  std::string_view method = line.substr(0, blank);
  for (char c : method) {
    if (!IsTokenChar(c)) {
      error = "The request method is not valid HTTP.";
      return false;
    }
  }
  std::string_view target = line.substr(blank + 1);
  target = target.substr(0, target.find(' '));
  if (target.empty() || (target.front() != '/' && target != "*")) {
    error = "The request does not name a path on this site.";
    return false;
  }
  if (!HeaderFields::LinesAreFields(header)) {
    error = "A header line of the request is not a field (it has no colon).";
    return false;
  }
  head.clear();
  head.reserve(line.size() + header.size() + 64);
  head.append(method).append(" ").append(target).append(" HTTP/1.0\r\n");
  // Connection and length fields are removed so the head can state its own; Proxy-Authorization is
  // never passed to the origin.
  head += HeaderFields::Without(header, {"Connection", "Proxy-Connection", "Keep-Alive", "Content-Length",
                                         "Transfer-Encoding", "Proxy-Authorization"});
  // A POST or PUT states a length even when empty: a POST with no body sends "Content-Length: 0".
  bool sendsBody =
      bodyLength != 0 || HeaderFields::EqualsNoCase(method, "POST") || HeaderFields::EqualsNoCase(method, "PUT");
  if (sendsBody) head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
  // The origin is asked to close after one answer; the blank line ends the head.
  head += "Connection: close\r\n\r\n";
  return true;
}

void RequestClassifier::ClientResponseHead(std::string_view statusLine, std::string_view header,
                                           size_t bodyLength, bool headOnly, const std::string& extraLines,
                                           std::string& outStatusLine, std::string& outHeader) {
  outStatusLine = Downgraded(statusLine);
  // For HEAD the origin's Content-Length stays, because it describes the body a GET would receive
  // while nothing follows here.
  if (headOnly) {
    outHeader = HeaderFields::Without(
        header, {"Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "Corvask-ID"});
  } else {
    // Otherwise the origin's length is replaced by bodyLength, the size actually sent. extraLines
    // follow it, and the blank line ends the header.
    outHeader = HeaderFields::Without(header, {"Connection", "Keep-Alive", "Proxy-Connection",
                                               "Transfer-Encoding", "Content-Length", "Corvask-ID"});
    outHeader += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
  }
  outHeader += extraLines;
  outHeader += "\r\n";
}

}  // namespace vserver
