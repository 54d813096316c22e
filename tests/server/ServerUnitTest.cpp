// The server's parsers and decisions, without sockets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/proxy/AcceptedContexts.h"
#include "server/proxy/RequestClassifier.h"
#include "server/proxy/ServerConfig.h"

using vserver::RequestClassifier;
using vserver::ServerConfig;

namespace {

const char* const kGoodConfig =
    "[Server]\nlistenPort=8443\nprofile=/p.epf\npasswordFile=/p.pw\noriginHost=127.0.0.1\n"
    "secureURL=/velgrade\ninsecureRedirectURL=http://example.com/\n";

}  // namespace

TEST(ServerConfigTest, ReadsAGoodFile) {
  ServerConfig config;
  std::string error;
  // Shows that ';' starts a comment, key names ignore case, and blanks around '=' are allowed.
  // Content types are lowercased, and each one is followed by a blank.
  std::string text = std::string(kGoodConfig) +
                     "; comment\nNoEncryptTypes = Image/GIF image/jpeg\nnoEncryptDir3=/pics/\n"
                     "logoffPaths=/bye /logout\ncontextIdleTimeout=5\n";
  ASSERT_TRUE(ServerConfig::Parse(text, "t.ini", config, error)) << error;
  EXPECT_EQ(8443, config.listenPort);
  // originPort was not set, so 80 is its default.
  EXPECT_EQ(80, config.originPort);
  EXPECT_EQ("image/gif image/jpeg ", config.noEncryptTypes);
  // Numbered directories are one-based: noEncryptDir3 lands at index 2.
  EXPECT_EQ("/pics/", config.noEncryptDirs[2]);
  EXPECT_EQ((std::vector<std::string>{"/bye", "/logout"}), config.logoffPaths);
  EXPECT_EQ(5u, config.contextIdleTimeout);
}

TEST(ServerConfigTest, RefusesBadSettingsWithTheirLine) {
  struct Case {
    const char* added;
    const char* expected;
  } cases[] = {
      {"listenPort=0\n", "line 8: the setting listenPort must be a port number"},
      {"listenPort=70000\n", "listenPort must be a port number"},
      {"listenPort=80x\n", "listenPort must be a port number"},
      {"listenAddress=localhost\n", "listenAddress must be an IPv4 address"},
      {"originPort=-1\n", "originPort must be a port number"},
      {"secureURL=/a b\n", "secureURL must be one URL without blanks"},
      {"noEncryptTypes=gif\n", "noEncryptTypes must list content types"},
      {"noEncryptDir9=/x/\n", "unknown setting \"noEncryptDir9\""},
      {"noEncryptDir1=images\n", "noEncryptDir1 must be a path"},
      {"logoffPaths=/a logout\n", "logoffPaths must list paths"},
      {"contextIdleTimeout=0\n", "contextIdleTimeout must be a whole number from 1"},
      {"workerThreads=5000\n", "workerThreads must be a whole number from 1 to 1024"},
      {"maxRequestBody=lots\n", "maxRequestBody must be a byte count"},
      {"signingKey=ECDSA\n", "signingKey must be RSA or DSA"},
      {"verbose=maybe\n", "verbose must be yes or no"},
      {"profile=\n", "profile must not be empty"},
      {"listenPort\n", "expected a setting written key=value"},
      {"[Other]\n", "unknown section [Other]"},
      {"[Server\n", "a section header must end with \"]\""},
  };
  for (const Case& c : cases) {
    ServerConfig config;
    std::string error;
    // A fresh config per case keeps one failure from leaking into the next; the appended text is
    // printed to name the failing case.
    EXPECT_FALSE(ServerConfig::Parse(std::string(kGoodConfig) + c.added, "t.ini", config, error)) << c.added;
    EXPECT_NE(std::string::npos, error.find(c.expected)) << c.added << " gave: " << error;
  }
}

TEST(ServerConfigTest, RefusesMissingRequiredSettings) {
  for (const char* key :
       {"listenPort", "profile", "passwordFile", "originHost", "secureURL", "insecureRedirectURL"}) {
    std::string text = kGoodConfig;
    size_t at = text.find(std::string("\n") + key + "=");
    // at is the newline before the key, so erasing from at + 1 for (next newline - at) characters
    // removes the key's line together with its own newline. For "\nprofile=/p.epf\n" that is 15
    // characters.
    text.erase(at + 1, text.find('\n', at + 1) - at);
    ServerConfig config;
    std::string error;
    EXPECT_FALSE(ServerConfig::Parse(text, "t.ini", config, error));
    // The message is exact here: file name, the key, and the section.
    EXPECT_EQ(std::string("t.ini: the setting ") + key + " is missing from section [Server]", error);
  }
  ServerConfig config;
  std::string error;
  // The file name is what Load passes on, so a missing file is reported as "cannot read".
  EXPECT_FALSE(ServerConfig::Parse("listenPort=1\n", "t.ini", config, error));
  EXPECT_FALSE(ServerConfig::Load("/nonexistent/velgrade.ini", config, error));
  EXPECT_NE(std::string::npos, error.find("cannot read"));
}

// Only POST qualifies. The header name and the type value match without regard to case.
TEST(RequestClassifierTest, RecognisesTokenMessages) {
  EXPECT_TRUE(
      RequestClassifier::IsTokenMessage("POST /v HTTP/1.0\r\n", "content-type: Application/X-Velgrade\r\n\r\n"));
  EXPECT_FALSE(
      RequestClassifier::IsTokenMessage("GET /v HTTP/1.0\r\n", "Content-Type: application/x-Velgrade\r\n\r\n"));
  EXPECT_FALSE(RequestClassifier::IsTokenMessage("POST /v HTTP/1.0\r\n", "Content-Type: text/plain\r\n\r\n"));
  EXPECT_FALSE(RequestClassifier::IsTokenMessage("POST /v HTTP/1.0\r\n", "\r\n"));
}

TEST(RequestClassifierTest, WrapsUnlessExempt) {
  ServerConfig config;
  config.noEncryptTypes = "image/gif application/pdf ";
  config.noEncryptDirs[4] = "/pub/";
  std::string gif = "IMAGE/GIF";
  std::string html = "text/html";
  std::string png = "image/png";
  std::string pdfPart = "application/pd";
  // A null content type is always wrapped, even under an exempt directory.
  EXPECT_TRUE(RequestClassifier::MustWrap(nullptr, "GET /pub/a HTTP/1.0\r\n", config));
  // text/html under /pub/ is still wrapped, while image/png there is not.
  EXPECT_TRUE(RequestClassifier::MustWrap(&html, "GET /pub/a HTTP/1.0\r\n", config));
  // Type matching ignores case ("IMAGE/GIF" matches "image/gif") but needs the whole type:
  // "application/pd" does not match "application/pdf".
  EXPECT_FALSE(RequestClassifier::MustWrap(&gif, "GET /a HTTP/1.0\r\n", config));
  EXPECT_TRUE(RequestClassifier::MustWrap(&png, "GET /a HTTP/1.0\r\n", config));
  // Extra blanks after the method still find the path, but directory matching is case sensitive,
  // so /PUB/ is not exempt.
  EXPECT_FALSE(RequestClassifier::MustWrap(&png, "GET   /pub/x.png HTTP/1.0\r\n", config));
  EXPECT_TRUE(RequestClassifier::MustWrap(&png, "GET /PUB/x.png HTTP/1.0\r\n", config));
  EXPECT_TRUE(RequestClassifier::MustWrap(&pdfPart, "GET /a HTTP/1.0\r\n", config));
}

TEST(RequestClassifierTest, QopFollowsTheCipherName) {
  EXPECT_EQ(0x400040u, RequestClassifier::QopFor("Triple DES", "RSA"));
  // rc2-40 and Blowfish share one value.
  EXPECT_EQ(0x300040u, RequestClassifier::QopFor("rc2-40", "RSA"));
  EXPECT_EQ(0x300040u, RequestClassifier::QopFor("Blowfish", "RSA"));
  EXPECT_EQ(0x10040u, RequestClassifier::QopFor("DES-CBC", "RSA"));
  EXPECT_EQ(0x500030u, RequestClassifier::QopFor("CAST128", "DSA"));
  // Both a nonzero conf and one of the accepted qop bits are needed: conf 0 fails even with
  // 0x1000.
  EXPECT_TRUE(RequestClassifier::HasProperProtection(1, 0x1000));
  EXPECT_TRUE(RequestClassifier::HasProperProtection(1, 0x0800));
  EXPECT_FALSE(RequestClassifier::HasProperProtection(0, 0x1000));
  EXPECT_FALSE(RequestClassifier::HasProperProtection(1, 0x0400));
}

TEST(RequestClassifierTest, BuildsTheOriginRequest) {
  std::string head;
  std::string error;
  ASSERT_TRUE(RequestClassifier::OriginRequestHead(
      "POST /form?a=1 HTTP/1.0\r\n",
      "Corvask-Client-IP: 10.0.0.1\r\nConnection: keep-alive\r\nContent-Length: 99\r\nHost: h\r\n"
      "X-Split: a\rInjected: b\r\nX-Nul: \x01\r\n\r\n",
      3, head, error));
  // Connection and the client's Content-Length are dropped. The line with a lone CR and the line
  // with a control byte vanish whole, so "Injected" never appears. Content-Length is rebuilt from
  // the body size (3, not 99), and Connection: close is appended.
  EXPECT_EQ(
      "POST /form?a=1 HTTP/1.0\r\nCorvask-Client-IP: 10.0.0.1\r\nHost: h\r\n"
      "Content-Length: 3\r\nConnection: close\r\n\r\n",
      head);
  ASSERT_TRUE(RequestClassifier::OriginRequestHead("GET /old\r\n", "", 0, head, error));
  // A request line without a version gets " HTTP/1.0", and a zero body size adds no
  // Content-Length.
  EXPECT_EQ("GET /old HTTP/1.0\r\nConnection: close\r\n\r\n", head);
  // Rejected forms: an absolute URL, a missing path, a missing method, a bad method character, a
  // control byte in the path, and an empty path between two blanks.
  for (const char* bad : {"GET http://elsewhere/ HTTP/1.0\r\n", "GET\r\n", " /a HTTP/1.0\r\n",
                          "G(T /a HTTP/1.0\r\n", "GET /a\x01 HTTP/1.0\r\n", "GET  HTTP/1.0\r\n"}) {
    EXPECT_FALSE(RequestClassifier::OriginRequestHead(bad, "", 0, head, error)) << bad;
  }
}

TEST(RequestClassifierTest, ShapesTheAnswerHead) {
  std::string line;
  std::string header;
  RequestClassifier::ClientResponseHead(
      "HTTP/1.1 200 OK\r\n",
      "Content-Type: text/html\r\nConnection: keep-alive\r\nContent-Length: 7\r\nCorvask-ID: x\r\n\r\n", 5, false,
      "Corvask-Logoff: yes\r\n", line, header);
  // The status line is downgraded to HTTP/1.0. Connection and Corvask-ID are dropped,
  // Content-Length becomes the given 5, and the extra header goes before the closing empty line.
  EXPECT_EQ("HTTP/1.0 200 OK\r\n", line);
  EXPECT_EQ("Content-Type: text/html\r\nContent-Length: 5\r\nCorvask-Logoff: yes\r\n\r\n", header);
  RequestClassifier::ClientResponseHead("HTTP/1.0 200 OK\r\n", "Content-Length: 7\r\n\r\n", 0, true, "", line,
                                        header);
  // With the flag true and size 0, the origin's Content-Length: 7 is passed on unchanged.
  EXPECT_EQ("Content-Length: 7\r\n\r\n", header);
  // A query after the path still matches, but only a match at the start of the path counts.
  EXPECT_TRUE(RequestClassifier::MatchesPath("GET /logoff?x HTTP/1.0\r\n", {"/logoff"}));
  EXPECT_FALSE(RequestClassifier::MatchesPath("GET /a/logoff HTTP/1.0\r\n", {"/logoff"}));
}

TEST(AcceptedContextsTest, HandshakesHaveTheirOwnQuotaAndNeverPushOutUsers) {
  using vserver::AcceptedContexts;
  // Handles no context of the library has: deleting them is harmless.
  auto entry = [](uintptr_t handle, const char* address) {
    return std::make_shared<AcceptedContexts::Entry>(reinterpret_cast<gss_ctx_id_t>(handle), address);
  };
  auto present = [](AcceptedContexts& table, uintptr_t handle) {
    return table.Find(reinterpret_cast<gss_ctx_id_t>(handle)) != nullptr;
  };
  AcceptedContexts table;
  // From the cases below: at most 2 handshakes per address and 3 in all.
  AcceptedContexts::HandshakeQuota quota{2, 3};
  size_t pushedOut = 0;
  auto user = entry(0x1001, "10.0.0.1");
  ASSERT_TRUE(table.AddHandshake(user, quota, pushedOut));
  // An established entry does not count against the handshake quota.
  ASSERT_TRUE(table.Establish(user, 10));
  // One address floods: only its two newest stay.
  for (uintptr_t h = 0x2000; h < 0x2010; ++h)
    ASSERT_TRUE(table.AddHandshake(entry(h, "10.0.0.9"), quota, pushedOut));
  EXPECT_EQ(1u, pushedOut);
  EXPECT_EQ(2u, table.HandshakeCount());
  EXPECT_TRUE(present(table, 0x200e) && present(table, 0x200f) && !present(table, 0x2000));
  // Another address at the total: the flood's oldest gives way.
  ASSERT_TRUE(table.AddHandshake(entry(0x3000, "10.0.0.2"), quota, pushedOut));
  auto second = entry(0x3001, "10.0.0.2");
  // A fourth handshake would exceed the total of 3, so 0x200e, the oldest of the flooding address,
  // is removed.
  ASSERT_TRUE(table.AddHandshake(second, quota, pushedOut));
  EXPECT_TRUE(present(table, 0x3000) && present(table, 0x3001) && present(table, 0x200f) &&
              !present(table, 0x200e));
  EXPECT_TRUE(present(table, 0x1001));
  EXPECT_EQ(1u, table.EstablishedCount());
  // A handshake completing beyond the established limit is taken out.
  EXPECT_FALSE(table.Establish(second, 1));
  EXPECT_FALSE(present(table, 0x3001));
  EXPECT_FALSE(table.AddHandshake(entry(0x3000, "10.0.0.2"), quota, pushedOut));  // already present
  table.Remove(reinterpret_cast<gss_ctx_id_t>(0x1001));
  EXPECT_EQ(0u, table.EstablishedCount());
  // After the user is removed, 0x3000 and 0x200f are the two handshakes left.
  EXPECT_EQ(2u, table.HandshakeCount());
}
