#include <cstring>
#include <ctime>

#include "common/MessageIds.h"
#include "engine/DNSCache.h"
#include "engine/UrlHostPort.h"
#include "engine/Velgrade.h"

using common::kMsgAutoProxyUrlFailed;
using common::kMsgChainProxySettingsFailed;
using common::kMsgProxyHostHasNoDnsEntry;

namespace engine {

namespace {

constexpr char kMarker[] = "<VelgradeChainProxy:";
constexpr int kMaxHostLength = 255;
constexpr int kMaxWaitStepMs = 100;

// Only ASCII letters, digits, '.' and '-' pass, so bracketed IPv6 forms and non-ASCII names are
// refused.
bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The value of the marker in body: the text after it up to the next ">".
bool FindMarkerValue(const BinData& body, GString& value) {
  const char* text = reinterpret_cast<const char*>(body.GetData());
  size_t length = body.GetLength();
  // sizeof counts the terminating NUL, so one is taken off and the search never looks for it.
  size_t markerLength = sizeof kMarker - 1;
  if (text == nullptr) return false;
  const void* found = memmem(text, length, kMarker, markerLength);
  if (found == nullptr) return false;
  const char* start = static_cast<const char*>(found) + markerLength;
  // The search for '>' is bounded by what is left of the body after the marker, so a marker with
  // no closing '>' fails instead of reading past the end.
  const char* end = static_cast<const char*>(std::memchr(start, '>', length - static_cast<size_t>(start - text)));
  if (end == nullptr) return false;
  value = GString(start, static_cast<size_t>(end - start));
  return true;
}

// host:port with a host of letters, digits, full stops and hyphens (1 to 255
// characters) and a decimal port of 1 to 65534.
bool ParseMarkerValue(const GString& value, GString& host, int& port) {
  int colon = value.Find(':');
  // A colon at 0 means an empty host, and a host over 255 characters is refused before it is
  // copied; "proxy.local:8080" gives colon 11 and host "proxy.local".
  if (colon <= 0 || colon > kMaxHostLength) return false;
  host = value.Left(colon);
  for (int i = 0; i < host.GetLength(); ++i) {
    if (!IsHostCharacter(host.GetAt(i))) return false;
  }
  GString digits = value.Mid(colon + 1);
  // At most five digits keeps the int small before the range test: "99999" adds up to 99999 and is
  // then refused by the final check.
  if (digits.IsEmpty() || digits.GetLength() > 5) return false;
  port = 0;
  for (int i = 0; i < digits.GetLength(); ++i) {
    char c = digits.GetAt(i);
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65534;
}

}  // namespace

void Velgrade::ClearChainProxy() {
  // Clearing leaves sin_family alone; GetChainProxy treats kNoAddress alone as meaning no proxy.
  chainProxy_.sin_port = 0;
  chainProxy_.sin_addr.s_addr = kNoAddress;
}

void Velgrade::SetChainProxy(const char* host, int port) {
  if (host == nullptr || *host == '\0') {
    ClearChainProxy();
    return;
  }
  uint32_t address = kNoAddress;
  if (!DNSCache::Resolve(host, address)) {
    ShowMessage(kMsgProxyHostHasNoDnsEntry, host);
    ClearChainProxy();
    return;
  }
  // A proxy at our own listening port would send requests back into this engine, so loopback or
  // the address found by GetOwnAddress on that port is refused, and the previous setting is kept.
  bool isThisMachine = address == htonl(INADDR_LOOPBACK) || address == ownAddress_;
  if (isThisMachine && port == listenPort_) {
    Log(kLogHttpCommands, "Ignoring request to use proxy on <%s:%d> since that's our IP.\n", host, port);
    return;
  }
  chainProxy_.sin_family = AF_INET;
  // The port is narrowed to 16 bits; values from ParseMarkerValue lie between 1 and 65534.
  chainProxy_.sin_port = htons(static_cast<uint16_t>(port));
  chainProxy_.sin_addr.s_addr = address;
}

bool Velgrade::GetChainProxy(sockaddr_in* address) const {
  if (chainProxy_.sin_addr.s_addr == kNoAddress) return false;
  // address may be null when the caller only asks whether a proxy is set.
  if (address != nullptr) *address = chainProxy_;
  return true;
}

bool Velgrade::FetchChainProxyFrom(const char* url) {
  GString host;
  int port = 0;
  const char* shown = url != nullptr ? url : "";
  // Any refusal (fetching off, empty or non-http URL, host and port not parsed) shows the failure
  // and clears the proxy, yet the method still returns true.
  if (!fetchChainProxy_ || url == nullptr || *url == '\0' || std::strncmp(url, "http://", 7) != 0 ||
      !ParseUrlHostPort(url, host, port)) {
    ShowMessage(kMsgAutoProxyUrlFailed, shown);
    SetChainProxy(nullptr, 0);
    return true;
  }
  // Reset before the request exists, because the reply callback may set them during any PollFor
  // below.
  chainReplyReceived_ = 0;
  chainReplyUsable_ = 0;
  GString requestLine = GString("GET ") + url + " HTTP/1.0\r\n";
  // With no factory the request is null, AddTransaction returns serial 0, the wait is skipped and
  // the failure message follows because chainReplyUsable_ stays 0.
  std::unique_ptr<Transaction> request =
      factory_.createInternal != nullptr
          ? factory_.createInternal(*this, requestLine.Text(), BinData(), OnChainProxyReply, this, nullptr, 0)
          : nullptr;
  uint64_t serial = AddTransaction(std::move(request));
  time_t start = time(nullptr);
  bool timedOut = false;
  // The request may end without an answer (it is then no longer listed).
  while (!chainReplyReceived_ && serial != 0 && HasTransaction(serial)) {
    if (time(nullptr) - start > kChainFetchLimit) {
      timedOut = true;
      break;
    }
    // Each pass waits at most 100 ms so the time limit is checked often; a false PollFor (listen
    // socket error or too many wrong passwords) ends the wait early.
    if (!PollFor(kMaxWaitStepMs, nullptr)) break;
  }
  // Only a timed-out request can still be listed; otherwise it has already ended or was never
  // added.
  if (timedOut) RemoveTransaction(serial);
  if (!chainReplyUsable_) {
    ShowMessage(kMsgChainProxySettingsFailed, url);
    SetChainProxy(nullptr, 0);
  }
  return true;
}

void Velgrade::OnChainProxyReply(const GString& head, const BinData& body, void* argument) {
  auto* engine = static_cast<Velgrade*>(argument);
  engine->chainReplyReceived_ = 1;
  engine->chainReplyUsable_ = 0;
  int blank = head.Find(' ');
  // Only a status starting with '2' counts: in "HTTP/1.0 200 OK" the character after the first
  // blank is '2'.
  if (blank < 0 || head.GetAt(blank + 1) != '2') return;
  GString value;
  if (!FindMarkerValue(body, value)) return;
  // "NONE" is a usable answer that means no chain proxy.
  if (value == "NONE") {
    engine->SetChainProxy(nullptr, 0);
    engine->chainReplyUsable_ = 1;
    return;
  }
  GString host;
  int port = 0;
  if (!ParseMarkerValue(value, host, port)) return;
  engine->SetChainProxy(host.Text(), port);
  engine->chainReplyUsable_ = 1;
}

}  // namespace engine
