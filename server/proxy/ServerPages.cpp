/*
 * Builds the raw HTTP/1.0 texts the server sends: the identity and pin header lines, the 302
 * announcement, the security error page, the head of a token message and small HTML error answers.
 * Each function returns finished text with CRLF line ends, and every head ends in the blank line
 * that separates it from the body. GatewayError and PlainError escape the caller's text before
 * putting it into HTML. SecurityError inserts its reason and address exactly as they are given.
 * None of these functions keeps any state.
 */
#include "server/proxy/ServerPages.h"

#include "common/Base64.h"

using common::Base64Encode;

namespace vserver {

namespace {

// Replaces each of <, > and & and the double quote with its entity and copies every other byte
// unchanged. reserve is only a lower bound, because each replacement makes the output longer.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string ServerPages::IdentityLine(const std::string& distinguishedName, const std::string& secureURL) {
  // The name is Base64-encoded so that a name with blanks or commas stays one token. The single
  // blank after it is what separates the name from the URL.
  GString encoded = Base64Encode(distinguishedName.data(), distinguishedName.size());
  return std::string("Corvask-ID: ") + encoded.Text() + " " + secureURL;
}

std::string ServerPages::Announcement(const std::string& identityLine, const std::string& insecureRedirectURL) {
  // The head ends with the last header's CRLF followed by an empty line. It has no Content-Length
  // and is followed by no body.
  return "HTTP/1.0 302 Velgrade Required\r\nLocation: " + insecureRedirectURL +
         "\r\nContent-Type: text/plain\r\n" + identityLine + "\r\n" + PinLine(kPinMaxAge) + "\r\n\r\n";
}

std::string ServerPages::PinLine(long maxAge) { return "Corvask-Pin: max-age=" + std::to_string(maxAge); }

std::string ServerPages::SecurityError(const std::string& reason, const std::string& extraLine,
                                       const std::string& address, int port) {
  std::string page =
      "HTTP/1.0 500 Velgrade Security Error\r\nProxy-agent: Velgrade\r\nContent-type: text/html\r\n";
  // An empty extraLine adds nothing. Adding an empty line here would end the head early and turn
  // the remaining headers into body text.
  if (!extraLine.empty()) page += extraLine + "\r\n";
  page += "\r\n";
  page +=
      "<html><head><title>Security Error</title></head>\n<body bgcolor=\"#ffffff\" "
      "text=\"#000000\"><h1>Security Error</h1><blockquote><b><hr size=4>\n"
      "The Velgrade server at " +
      address + ":" + std::to_string(port) + " detected a security problem while processing a request:<p>\n" +
      reason + "\n<hr size=4></b></blockquote></body></html>";
  return page;
}

std::string ServerPages::TokenHead(size_t length) {
  // For example, TokenHead(42) ends in "Content-Length: 42\r\n\r\n", and the caller then sends
  // exactly 42 token bytes.
  return "HTTP/1.0 200 Velgrade data follows\r\nContent-Type: application/x-Velgrade\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

void ServerPages::GatewayError(const std::string& status, const std::string& text, std::string& statusLine,
                               std::string& header, std::string& body) {
  // The body is built before the header, so Content-Length counts the body after escaping, when it
  // may be longer than the text.
  body = "<html><head><title>" + status + "</title></head><body><h1>" + status + "</h1>\n<p>" + EscapeHtml(text) +
         "</p>\n</body></html>\n";
  // The pieces are returned separately so that the caller can place them inside a wrapped response
  // instead of sending them directly.
  statusLine = "HTTP/1.0 " + status + "\r\n";
  header = "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
}

std::string ServerPages::PlainError(const std::string& status, const std::string& text) {
  // This is the same page as GatewayError, joined into one ready-to-send string with its head.
  std::string body = "<html><head><title>" + status + "</title></head><body><h1>" + status + "</h1>\n<p>" +
                     EscapeHtml(text) + "</p>\n</body></html>\n";
  return "HTTP/1.0 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace vserver
