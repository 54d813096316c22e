/*
 * Provides the socket side of the server tests: a loopback origin that answers fixed paths,
 * helpers for one-shot HTTP exchanges, and a GSS-API client that runs the token handshake and
 * wraps and unwraps messages. TestOrigin's constructor binds a kernel-chosen loopback port and
 * starts an accept thread, which starts one handler thread per connection; the destructor stops
 * and joins them all, and lock_ guards both the handler list and the last request head. TestClient
 * posts each token on a fresh connection through ExchangeWith, which reads until the peer closes.
 * WrapPlain, PostWrapped and UnwrapAnswer work on the context that Handshake builds.
 */
#include "tests/server/ServerTestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "common/SecureMessage.h"

using common::SecureMessage;

namespace {

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into a failed return instead of SIGPIPE, so the function returns false rather than ending the
// test process.
bool SendAllBytes(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads a request head and its announced body (bounded by 30 s of silence).
std::string ReadRequest(int fd, std::string& head) {
  std::string data;
  char buffer[65536];
  size_t end = std::string::npos;
  size_t length = 0;
  for (;;) {
    // The head is looked for only until it is first found, so a blank line inside the body cannot
    // move end later.
    if (end == std::string::npos) {
      end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        head = data.substr(0, end + 4);
        size_t at = head.find("Content-Length: ");
        // Only the exact spelling "Content-Length: " (16 characters, hence at + 16) is recognised;
        // without it, length stays 0 and the request ends at the blank line.
        if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
      }
    }
    // Stops once head plus announced body are in; for example, with end 40 and length 3 it needs
    // 47 bytes.
    if (end != std::string::npos && data.size() >= end + 4 + length) break;
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 30000) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  // Bytes beyond the announced length are dropped. With no complete head, the result is empty and
  // head is left as the caller passed it.
  return end == std::string::npos ? std::string() : data.substr(end + 4, length);
}

}  // namespace

TestOrigin::TestOrigin() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back; port_ is
  // set before the accept thread starts.
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 128);
  socklen_t size = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(&TestOrigin::AcceptLoop, this);
}

TestOrigin::~TestOrigin() {
  // AcceptLoop polls with a 100 ms timeout, so it sees this flag within about that time. It is
  // joined before the handlers, so nothing is added to handlers_ while they are being joined.
  stopping_ = true;
  thread_.join();
  for (std::thread& handler : handlers_) handler.join();
  close(listener_);
}

std::string TestOrigin::LastRequestHead() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastHead_;
}

std::string TestOrigin::BigBody() {
  static const std::string body = [] {
    // 10 << 20 bytes is 10 MiB. Byte i is (i * 7 + i / 4096) & 0xFF; for example, i = 4097 gives
    // (28679 + 1) & 0xFF = 8.
    std::string made(size_t{10} << 20, '\0');
    for (size_t i = 0; i < made.size(); ++i) made[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    return made;
  }();
  return body;
}

void TestOrigin::AcceptLoop() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> guard(lock_);
    // Each connection gets its own thread, so /slow does not hold up other requests. Threads are
    // kept until the destructor joins them.
    handlers_.emplace_back(&TestOrigin::Answer, this, fd);
  }
}

void TestOrigin::Answer(int fd) {
  std::string head;
  std::string body = ReadRequest(fd, head);
  {
    std::lock_guard<std::mutex> guard(lock_);
    lastHead_ = head;
  }
  // Method is the text before the first blank, and path the text up to the second blank; "GET
  // /echo HTTP/1.1" gives "GET" and "/echo". A query stays in the path, so "/echo?x" gets the
  // default page. An empty head yields an empty method and path.
  std::string method = head.substr(0, head.find(' '));
  size_t pathStart = head.find(' ') + 1;
  std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
  std::string type = "text/html";
  std::string content;
  if (path == "/close") {
    close(fd);
    return;
  }
  if (path == "/garbage") {
    SendAllBytes(fd, "nonsense without a status\r\n\r\n");
    close(fd);
    return;
  }
  // /slow only delays; it then falls through to the default page "<p>page /slow</p>".
  if (path == "/slow") std::this_thread::sleep_for(std::chrono::seconds(2));
  if (path == "/big") {
    type = "application/octet-stream";
    content = BigBody();
  } else if (path == "/image.gif") {
    type = "image/gif";
    content = "GIF89a-image-bytes";
  } else if (path == "/echo") {
    type = "text/plain";
    content = method + " " + body;
  } else {
    content = "<p>page " + path + "</p>";
  }
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                       "\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(content.size()) +
                       "\r\n\r\n";
  // A HEAD answer keeps the full Content-Length but carries no body. The socket is closed after
  // sending, which is what ExchangeWith waits for.
  if (method != "HEAD") answer += content;
  SendAllBytes(fd, answer);
  close(fd);
}

int ConnectTo(uint16_t port, const char* source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The source address is bound with port zero, letting the kernel pick the local port. The same
  // struct is then reused as the destination, so its address and port are overwritten next.
  if (source != nullptr && (inet_pton(AF_INET, source, &address.sin_addr) != 1 ||
                            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)) {
    close(fd);
    return -1;
  }
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string ExchangeWith(uint16_t port, const std::string& bytes, const char* source) {
  int fd = ConnectTo(port, source);
  std::string answer;
  if (fd >= 0 && SendAllBytes(fd, bytes)) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      pollfd entry{fd, POLLIN, 0};
      // Reading ends at peer close, a receive error, or 30 s of silence. Whatever arrived is
      // returned, and the result is empty when the connection or send failed.
      if (poll(&entry, 1, 30000) <= 0) break;
      ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      answer.append(buffer.data(), static_cast<size_t>(n));
    }
  }
  if (fd >= 0) close(fd);
  return answer;
}

std::string TokenMessage(const std::string& token) {
  // The token goes out as an HTTP/1.0 POST body; a 5-byte token gives "Content-Length: 5".
  return "POST /velgrade HTTP/1.0\r\nContent-Type: application/x-Velgrade\r\nContent-Length: " +
         std::to_string(token.size()) + "\r\n\r\n" + token;
}

bool SplitAnswer(const std::string& bytes, HttpAnswer& answer) {
  size_t lineEnd = bytes.find("\r\n");
  size_t headEnd = bytes.find("\r\n\r\n");
  if (lineEnd == std::string::npos || headEnd == std::string::npos) return false;
  answer.statusLine = bytes.substr(0, lineEnd + 2);
  // The header runs from after the status line through the closing empty line. For "HTTP/1.0 200
  // X\r\nA: b\r\n\r\n", lineEnd is 14 and headEnd is 20, giving substr(16, 8) = "A: b\r\n\r\n".
  answer.header = bytes.substr(lineEnd + 2, headEnd + 2 - lineEnd);
  answer.body = bytes.substr(headEnd + 4);
  return true;
}

TestClient::TestClient(gss_cred_id_t credential, std::string serverName, uint16_t port)
    : credential_(credential), serverName_(std::move(serverName)), port_(port) {}

TestClient::~TestClient() { DropContext(); }

void TestClient::DropContext() {
  OM_uint32 minor = 0;
  // Resetting to null makes the next Handshake start a new context instead of continuing this one.
  if (context_ != nullptr) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
  context_ = nullptr;
}

// Each token uses a fresh connection.
std::string TestClient::PostToken(const std::string& token) { return ExchangeWith(port_, TokenMessage(token)); }

bool TestClient::Handshake(std::string& error) {
  OM_uint32 minor = 0;
  gss_buffer_desc target{serverName_.size(), const_cast<char*>(serverName_.data())};
  gss_name_t name = GSS_C_NO_NAME;
  if (gss_import_name(&minor, &target, gss_nt_ldap_dn, &name) != 0) {
    error = "import name";
    return false;
  }
  std::string incoming;
  bool ok = false;
  // Round one passes no input token; later rounds feed the previous answer body back in. If four
  // rounds pass without completion, the result is false and error is left unchanged.
  for (int round = 0; round < 4; ++round) {
    gss_buffer_desc input{incoming.size(), incoming.data()};
    gss_buffer_desc output{0, nullptr};
    OM_uint32 major = gss_init_sec_context(&minor, credential_, &context_, name, gss_mech_spkm1, 6, 0,
                                           GSS_C_NO_CHANNEL_BINDINGS, round == 0 ? GSS_C_NO_BUFFER : &input,
                                           nullptr, &output, nullptr, nullptr);
    std::string token(static_cast<char*>(output.value), output.length);
    // The token is copied before the buffer is released, which happens before any check so that no
    // path leaks it.
    gss_release_buffer(&minor, &output);
    if (GSS_ERROR(major) || token.empty()) {
      error = "init failed: " + std::to_string(major);
      break;
    }
    HttpAnswer answer;
    std::string raw = PostToken(token);
    if (!SplitAnswer(raw, answer) || answer.statusLine != "HTTP/1.0 200 Velgrade data follows\r\n") {
      error = "unexpected answer: " + raw.substr(0, 1000);
      break;
    }
    // After the final token, the server must answer with a wrapped message whose three parts are
    // all empty.
    if (major == GSS_S_COMPLETE) {
      HttpAnswer empty;
      ok = UnwrapAnswer(raw, empty) && empty.statusLine.empty() && empty.header.empty() && empty.body.empty();
      if (!ok) error = "the handshake did not end in an empty wrapped message";
      break;
    }
    incoming = answer.body;
  }
  gss_release_name(&minor, &name);
  return ok;
}

std::string TestClient::WrapPlain(const std::string& plain, int conf) {
  OM_uint32 minor = 0;
  gss_buffer_desc input{plain.size(), const_cast<char*>(plain.data())};
  gss_buffer_desc output{0, nullptr};
  int state = 0;
  if (gss_wrap(&minor, context_, conf, 0x500040, &input, &state, &output) != 0) return "";
  std::string token(static_cast<char*>(output.value), output.length);
  gss_release_buffer(&minor, &output);
  return token;
}

std::string TestClient::PostWrapped(const std::string& line, const std::string& header, const std::string& body,
                                    int conf) {
  std::string plain;
  SecureMessage::Build(line, header, body, plain);
  return PostToken(WrapPlain(plain, conf));
}

bool TestClient::UnwrapAnswer(const std::string& raw, HttpAnswer& answer) {
  HttpAnswer outer;
  if (!SplitAnswer(raw, outer) || outer.header.find("application/x-Velgrade") == std::string::npos) return false;
  OM_uint32 minor = 0;
  gss_buffer_desc input{outer.body.size(), outer.body.data()};
  gss_buffer_desc output{0, nullptr};
  int conf = 0;
  gss_qop_t qop = 0;
  // A failed unwrap leaves answer untouched.
  if (gss_unwrap(&minor, context_, &input, &output, &conf, &qop) != 0) return false;
  std::string_view part1;
  std::string_view part2;
  std::string_view body;
  // The qop test accepts the same bits as RequestClassifier::HasProperProtection in the unit test:
  // 0x1000 or 0x0800 passes, while 0x0400 does not.
  bool ok = conf != 0 && (qop & 0x1800) != 0 &&
            SecureMessage::Parse(static_cast<const uint8_t*>(output.value), output.length, part1, part2, body) ==
                SecureMessage::Result::kOk;
  if (ok) {
    // The views point into output, so the parts are copied here, before gss_release_buffer frees
    // it.
    answer.statusLine.assign(part1);
    answer.header.assign(part2);
    answer.body.assign(body);
  }
  gss_release_buffer(&minor, &output);
  return ok;
}
