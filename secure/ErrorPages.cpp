/*
 * Builds the HTTP responses the proxy answers the browser with when a request cannot be served.
 * Each builder loads a status line and a printf-style page template from the string table. It
 * appends the shared Proxy-agent and Content-type lines and the blank line that ends the head. It
 * then fills the template through FormatAny with the origin's kind, address and port and the
 * call's own texts. AlertText prepares a message for the script alert in BuildAlert.
 */
#include "secure/ErrorPages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/MessageIds.h"
#include "engine/Velgrade.h"
#include "platform/ResourceStrings.h"

using common::kMsgBadRequestStatusLine;
using common::kMsgBrowserErrorPage;
using common::kMsgClientProxyKind;
using common::kMsgProxyErrorPage;
using common::kMsgProxyErrorStatusLine;
using common::kMsgSecurityErrorPage;
using common::kMsgSecurityErrorStatusLine;
using platform::LoadResourceText;

namespace secure {

namespace {

// Both lines already end in CR LF, so they can be concatenated straight after the status line from
// the string table.
constexpr char kProxyAgent[] = "Proxy-agent: Velgrade\r\n";
constexpr char kHtmlType[] = "Content-type: text/html\r\n";

// A string-table text (with its continuations); empty when missing.
GString Resource(UINT id) {
  // The result of LoadResourceText is not checked, so a missing id gives an empty text, and a page
  // built from it comes out empty instead of failing.
  GString text;
  LoadResourceText(text, id);
  return text;
}

// printf into a string of any length: pages quote the browser's whole header.
GString FormatAny(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // This first pass with a null buffer only measures. vsnprintf returns the length without the
  // terminator, so "hello" gives 5 and the buffer gets 6 bytes. The pass consumes args, which is
  // why the copy again was made for the second pass.
  int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  GString text;
  // A negative result (a format error) or zero leaves the text empty.
  if (needed > 0) {
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text = GString(buffer.data(), static_cast<size_t>(needed));
  }
  va_end(again);
  return text;
}

}  // namespace

const GString& ErrorPages::ProxyKind() {
  // The function-local static is loaded on the first call and reused after that.
  static const GString kind = Resource(kMsgClientProxyKind);
  return kind;
}

void ErrorPages::BuildBrowserError(const Origin& origin, const GString& requestLine, const GString& header,
                                   const char* reason, GString& head, GString& body) {
  // The order of the arguments must match the conversions in the string-table template: kind,
  // address, port as an int, request line, header, reason.
  head = Resource(kMsgBadRequestStatusLine) + kProxyAgent + kHtmlType + "\r\n";
  body = FormatAny(Resource(kMsgBrowserErrorPage).Text(), origin.proxyKind.Text(), origin.address.Text(),
                   origin.port, requestLine.Text(), header.Text(), reason != nullptr ? reason : "");
}

void ErrorPages::BuildSecurityError(const Origin& origin, const char* reason, const char* extraLine,
                                    GString& head, GString& body) {
  head = Resource(kMsgSecurityErrorStatusLine) + kProxyAgent + kHtmlType;
  // The extra line goes before the blank line that ends the head, so the browser reads it as a
  // header line.
  if (extraLine != nullptr && extraLine[0] != '\0') head = head + extraLine + "\r\n";
  head += "\r\n";
  body = FormatAny(Resource(kMsgSecurityErrorPage).Text(), origin.proxyKind.Text(), origin.address.Text(),
                   origin.port, reason != nullptr ? reason : "");
}

void ErrorPages::BuildAlert(const Origin& origin, const char* message, GString& head, GString& body) {
  head = Resource(kMsgProxyErrorStatusLine) + kProxyAgent + kHtmlType + "\r\n";
  // The message is passed twice, once raw and once through AlertText, for the noscript block and
  // the script string.
  body = FormatAny(Resource(kMsgProxyErrorPage).Text(), message, origin.proxyKind.Text(), origin.address.Text(),
                   origin.port, AlertText(message).Text());
}

GString ErrorPages::BuildHistoryBack() {
  // Unlike the other builders, this one returns a single string and adds no Proxy-agent line.
  return Resource(kMsgSecurityErrorStatusLine) + kHtmlType + "\r\n" + "<html><head>\n" +
         "<SCRIPT language=\"JavaScript\">\n" + "window.history.back()\n" + "</SCRIPT>\n" + "</head>\n" +
         "</html>\n";
}

GString ErrorPages::AlertText(const char* message) {
  // A null message gives an empty text.
  GString text(message != nullptr ? message : "");
  int length = text.GetLength();
  // Each replacement is made in place at the same length, so length stays valid. i skips past the
  // rewritten characters, so the inserted backslash and n are not scanned again. For example,
  // "a<P>b" becomes a, space, backslash, n, b.
  for (int i = 0; i < length; ++i) {
    const char* at = text.Text() + i;
    if (*at == '\n') {
      // A raw line feed would break the script string literal, so it becomes a space.
      text.SetAt(i, ' ');
    } else if (std::strncmp(at, "<P>", 3) == 0) {
      text.SetAt(i, ' ');
      text.SetAt(i + 1, '\\');
      text.SetAt(i + 2, 'n');
      i += 2;
    } else if (std::strncmp(at, "<BR>", 4) == 0) {
      text.SetAt(i, ' ');
      text.SetAt(i + 1, ' ');
      text.SetAt(i + 2, '\\');
      text.SetAt(i + 3, 'n');
      i += 3;
    }
  }
  return text;
}

}  // namespace secure
