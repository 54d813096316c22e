// The secure channel against a real session library: contexts, the secure
// message, and transactions talking to a scripted server proxy in the same
// process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/Base64.h"
#include "common/SealedRecordReader.h"
#include "common/SecureMessage.h"
#include "engine/Velgrade.h"
#include "secure/ProtectionLevel.h"
#include "secure/ProxyInfo.h"
#include "secure/SecureSiteTable.h"
#include "secure/SecurityContext.h"
#include "secure/SecurityContextTable.h"
#include "session/CvsApi.h"
#include "session/GssApi.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/secure/ProxyHarness.h"
#include "tests/support/PlaintextHeader.h"

using common::Base64Encode;
using common::SealedRecord;
using common::SealedRecordReader;
using common::SecureMessage;
using engine::Velgrade;
using secure::ProtectionLevel;
using secure::ProxyInfo;
using secure::SecureSiteTable;
using secure::SecurityContext;
using secure::SecurityContextTable;

namespace {

using securetest::ProxyHarness;

// Copies by length, so embedded NULs and binary tokens survive.
std::string Text(const BinData& data) {
  return std::string(reinterpret_cast<const char*>(data.GetData()), data.GetLength());
}

// The reverse of Text.
BinData Bytes(const std::string& text) { return BinData(text.data(), text.size()); }

// ---------------------------------------------------------------------------
// Pure rules.

TEST(ProtectionLevelTest, CipherNamesAndSigningKeys) {
  // Both spellings of triple DES give one value, and a null cipher gets the same value as rc2-40
  // and Blowfish. CAST128 with dsa set and Cast-128 without it give different values.
  struct Row {
    const char* cipher;
    bool dsa;
    uint32_t qop;
  } rows[] = {
      {"Triple DES", false, 0x400040}, {"triple-des", false, 0x400040}, {"rc2-40", false, 0x300040},
      {"Blowfish", false, 0x300040},   {"DES-CBC", false, 0x10040},     {"cast-64", false, 0x100040},
      {"CAST128", true, 0x500030},     {"Cast-128", false, 0x500040},   {nullptr, false, 0x300040},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ProtectionLevel::QopFor(row.cipher, row.dsa), row.qop) << (row.cipher ? row.cipher : "(none)");
  }
}

// A name is accepted only when its first component begins with cn=Server in exactly that case. A
// later cn, lowercase "server", another cn with o=Server, and the empty name are refused.
TEST(SecureRulesTest, ServerNames) {
  struct Row {
    const char* name;
    bool accepted;
  } rows[] = {
      {"cn=Server Two,o=X", true},  {"cn=Server", true},          {"o=X,cn=Server", false},
      {"cn=server two,o=X", false}, {"cn=Alice,o=Server", false}, {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(Velgrade::CheckServerDN(row.name), row.accepted) << row.name;
}

// An image passes only when its leading bytes fit the declared type, which is compared ignoring
// case. GIF87a or GIF89a pass as image/gif, FF D8 FF followed by E0 or EE passes as image/jpeg,
// and a GIF body declared as image/png fails. A body shorter than the signature fails too.
TEST(SecureRulesTest, ClearImages) {
  struct Row {
    std::string body;
    const char* type;
    bool passes;
  } rows[] = {
      {"GIF87a...", "image/gif", true},
      {"GIF89a...", "IMAGE/GIF", true},
      {"GIF88a...", "image/gif", false},
      {"GIF8", "image/gif", false},
      {"\xFF\xD8\xFF\xE0rest", "image/jpeg", true},
      {"\xFF\xD8\xFF\xEErest", "image/jpeg", true},
      {"\xFF\xD8\xFF\xE1rest", "image/jpeg", false},
      {"%PDF-1.4", "application/pdf", false},
      {"GIF87a", "image/png", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ProxyInfo::SniffImage(Bytes(row.body), row.type), row.passes) << row.body << " " << row.type;
  }
}

// Without a chain proxy, a path is used as given and a full URL is reduced to its path. With one,
// a path becomes an absolute URL on the site, naming the port only when it is not 80, and a full
// URL is kept unchanged.
TEST(SecureRulesTest, ContextCommands) {
  struct Row {
    const char* url;
    bool chain;
    int port;
    const char* command;
  } rows[] = {
      {"/velgrade", false, 80, "POST /velgrade HTTP/1.0\r\n"},
      {"http://s.example:81/in/here", false, 80, "POST /in/here HTTP/1.0\r\n"},
      {"http://s.example", false, 80, "POST s.example HTTP/1.0\r\n"},
      {"/velgrade", true, 80, "POST http://site/velgrade HTTP/1.0\r\n"},
      {"/velgrade", true, 8081, "POST http://site:8081/velgrade HTTP/1.0\r\n"},
      {"http://other/x", true, 8081, "POST http://other/x HTTP/1.0\r\n"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(ProxyInfo::BuildContextCommand(row.url, row.chain, "site", row.port).Text(), row.command)
        << row.url;
  }
}

// ---------------------------------------------------------------------------
// A real organisation: made once with velgrade-admin.

class Organisation {
 public:
  // Made on first use and shared by every test in the process, since making it runs velgrade-admin
  // three times.
  static Organisation& Get() {
    static Organisation organisation;
    return organisation;
  }
  const std::string& UserProfile() const { return user_; }
  const std::string& ServerProfile() const { return server_; }
  bool Made() const { return made_; }

  // Acquires a credential from a profile file with the shared password. usage selects
  // GSS_C_INITIATE for the user or GSS_C_ACCEPT for the server. Any failure returns
  // GSS_C_NO_CREDENTIAL, so callers test a single value.
  static gss_cred_id_t Acquire(const std::string& profile, int usage) {
    std::string password = "Secret-pass-1";
    // The buffer points into password, which outlives the acquire call below.
    gss_buffer_desc secret{password.size(), password.data()};
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    OM_uint32 minor = 0;
    GString path(profile.c_str());
    // The library takes the profile from the configuration's last one or by
    // name; the name form is the profile path.
    gss_buffer_desc name{path.Size(), const_cast<char*>(path.Text())};
    gss_name_t desired = GSS_C_NO_NAME;
    if (gss_import_name(&minor, &name, GSS_SPKM_NT_USER_NAME, &desired) != 0) return GSS_C_NO_CREDENTIAL;
    OM_uint32 major = cvs_acquire_cred(&minor, desired, 0, GSS_C_NO_OID_SET, usage, &credential, &secret);
    // The imported name is released whether or not acquisition succeeded.
    gss_release_name(&minor, &desired);
    return major == 0 ? credential : GSS_C_NO_CREDENTIAL;
  }

 private:
  // Creates a CA for o=Example and issues a server profile named cn=Server One, the name the tests
  // expect of the server, plus a user profile. Both profiles use the password file. Each step runs
  // only if the one before succeeded, and output is discarded. made_ tells SetUp whether the tests
  // can run.
  Organisation() {
    std::string admin = VELGRADE_ADMIN;
    std::string dir = folder_.Path();
    folder_.Write("password", "Secret-pass-1\n");
    user_ = dir + "alice.epf";
    server_ = dir + "server.epf";
    std::string quiet = " >/dev/null 2>&1";
    made_ = std::system((admin + " create-ca --dir " + dir + "ca --name o=Example" + quiet).c_str()) == 0 &&
            std::system((admin + " issue --ca " + dir + "ca --name 'cn=Server One,o=Example' --password-file " +
                         dir + "password --server --out " + server_ + quiet)
                            .c_str()) == 0 &&
            std::system((admin + " issue --ca " + dir + "ca --name 'cn=Alice Smith,o=Example' --password-file " +
                         dir + "password --out " + user_ + quiet)
                            .c_str()) == 0;
  }

  // The folder holds the profiles for the whole run, because it lives as long as the static
  // instance.
  enginetest::TempFolder folder_;
  std::string user_;
  std::string server_;
  bool made_ = false;
};

// A server proxy in this process: accepts each connection on its own
// thread, reads one request and answers with what respond makes of it.
class ScriptedServer {
 public:
  using Responder = std::function<std::string(int index, const std::string& request)>;

  // Port 0 lets the kernel pick a free port, which getsockname reads back before the thread
  // starts.
  explicit ScriptedServer(Responder respond) : respond_(std::move(respond)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is checked every 20 ms by Serve, so join returns soon.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int Port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  // Reads until the head and its Content-Length body have arrived. wanted stays npos until the
  // blank line appears.
  static std::string ReadRequest(int fd) {
    std::string data;
    char buffer[65536];
    size_t wanted = std::string::npos;
    // Up to 2000 polls of 10 ms, about 20 s in all. A timed-out poll continues the loop; only a
    // closed or failed socket ends it early.
    for (int i = 0; i < 2000 && data.size() != wanted; ++i) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 10) <= 0) continue;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos && wanted == std::string::npos) {
        size_t field = data.find("Content-Length: ");
        size_t length =
            field != std::string::npos && field < end ? std::strtoul(data.c_str() + field + 16, nullptr, 10) : 0;
        wanted = end + 4 + length;
      }
    }
    return data;
  }
  // index counts connections from 0, which lets a responder script a conversation: the first plain
  // request, then each handshake or wrapped request in turn.
  void Serve() {
    int index = 0;
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request = ReadRequest(fd);
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
      }
      // The responder runs on the server thread. Anything it shares with the test thread is
      // guarded, as the upload test does with its mutex, or atomic, like confidentiality.
      std::string answer = respond_(index++, request);
      for (size_t sent = 0; sent < answer.size();) {
        ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(fd);
    }
  }

  Responder respond_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The token is the body after the first blank line, or empty when there is none.
std::string TokenOf(const std::string& message) {
  size_t end = message.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : message.substr(end + 4);
}

// The 200 answer a server proxy gives: content type application/x-Velgrade and the token's exact
// length.
std::string TokenMessage(const std::string& token) {
  return "HTTP/1.0 200 Velgrade data follows\r\nContent-Type: application/x-Velgrade\r\nContent-Length: " +
         std::to_string(token.size()) + "\r\n\r\n" + token;
}

// The acceptor's side of one context.
class Acceptor {
 public:
  // Acquires the server's credential for accepting. Ready reports whether that worked.
  Acceptor() : credential_(Organisation::Acquire(Organisation::Get().ServerProfile(), GSS_C_ACCEPT)) {}
  // Deletes the context and releases the credential, each only if it exists.
  ~Acceptor() {
    OM_uint32 minor = 0;
    if (context_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
    if (credential_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credential_);
  }
  bool Ready() const { return credential_ != GSS_C_NO_CREDENTIAL; }

  // Accepts token; returns the answer token (empty when complete).
  std::string Accept(const std::string& token, OM_uint32* majorOut = nullptr) {
    OM_uint32 minor = 0;
    gss_buffer_desc input{token.size(), const_cast<char*>(token.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    // context_ starts as GSS_C_NO_CONTEXT and is filled on the first call, and later calls
    // continue the same handshake. majorOut lets Establish check that the final step completed.
    OM_uint32 major = gss_accept_sec_context(&minor, &context_, credential_, &input, GSS_C_NO_CHANNEL_BINDINGS,
                                             nullptr, nullptr, &output, nullptr, nullptr, nullptr);
    if (majorOut != nullptr) *majorOut = major;
    // A null output value gives an empty answer.
    std::string answer(static_cast<const char*>(output.value), output.value ? output.length : 0);
    gss_release_buffer(&minor, &output);
    return answer;
  }
  // conf selects confidentiality; tests pass 0 to produce an answer without it.
  std::string Wrap(const std::string& plain, int conf) {
    OM_uint32 minor = 0;
    gss_buffer_desc input{plain.size(), const_cast<char*>(plain.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    int state = 0;
    // The status is ignored, so a failed wrap gives an empty token.
    gss_wrap(&minor, context_, conf, 0, &input, &state, &output);
    std::string token(static_cast<const char*>(output.value), output.value ? output.length : 0);
    gss_release_buffer(&minor, &output);
    return token;
  }
  // The confidentiality and qop that unwrap reports are dropped; only the plaintext is returned.
  std::string Unwrap(const std::string& token) {
    OM_uint32 minor = 0;
    gss_buffer_desc input{token.size(), const_cast<char*>(token.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    int conf = 0;
    gss_qop_t qop = 0;
    gss_unwrap(&minor, context_, &input, &output, &conf, &qop);
    std::string plain(static_cast<const char*>(output.value), output.value ? output.length : 0);
    gss_release_buffer(&minor, &output);
    return plain;
  }
  // Builds the secure message from a status line, header and body, then wraps it, as a server
  // proxy's answer.
  std::string WrapMessage(const std::string& line, const std::string& header, const std::string& body, int conf) {
    BinData message;
    SecureMessage::Build(line.c_str(), header.c_str(), Bytes(body), message);
    return Wrap(Text(message), conf);
  }

 private:
  gss_cred_id_t credential_ = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
};

// Each test gets a fresh harness whose engine already holds the user's credential.
class SecureChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test at once when the organisation could not be made, rather than failing at every
    // later step.
    ASSERT_TRUE(Organisation::Get().Made()) << "velgrade-admin could not make the organisation";
    harness_ = std::make_unique<ProxyHarness>();
    SignOn();
  }

  // Gives the harness's engine the user's credential.
  void SignOn() {
    gss_cred_id_t user = Organisation::Acquire(Organisation::Get().UserProfile(), GSS_C_INITIATE);
    ASSERT_NE(user, GSS_C_NO_CREDENTIAL);
    harness_->Engine().GetCredentialState().credential = user;
    harness_->Engine().GetCredentialState().profileName = Organisation::Get().UserProfile().c_str();
  }

  // A context for host and port, established with acceptor.
  std::shared_ptr<SecurityContext> Establish(Acceptor& acceptor, const char* host, int port) {
    // The context is made for the server name and the handshake command. SetSite ties it to the
    // host and port that table lookups use.
    std::shared_ptr<SecurityContext> ctx =
        SecurityContext::Create("cn=Server One,o=Example", "POST /velgrade HTTP/1.0\r\n");
    ctx->SetSite(host, port);
    BinData token;
    GString error;
    // Init with no input gives the first token, the acceptor answers it, and Init with that answer
    // gives the last token. The acceptor then returns nothing with status 0, which means complete
    // on its side.
    EXPECT_TRUE(ctx->Init(BinData(), token, error)) << error.Text();
    std::string answer = acceptor.Accept(Text(token));
    EXPECT_TRUE(ctx->Init(Bytes(answer), token, error)) << error.Text();
    // Starts non-zero, so only a real 0 from Accept passes.
    OM_uint32 major = 1;
    EXPECT_TRUE(acceptor.Accept(Text(token), &major).empty());
    EXPECT_EQ(major, 0u);
    EXPECT_TRUE(ctx->IsEstablished());
    return ctx;
  }

  std::unique_ptr<ProxyHarness> harness_;
};

// Each row pairs a plaintext that the acceptor wraps with the error Unwrap must report, or null
// for success. The plaintexts are too short, carry an incompatible version, have lengths that do
// not fit the bytes after them, or form a valid empty message.
TEST_F(SecureChannelTest, UnwrapRefusesBadPlaintexts) {
  Acceptor acceptor;
  ASSERT_TRUE(acceptor.Ready());
  std::shared_ptr<SecurityContext> ctx = Establish(acceptor, "alpha", 1);
  struct Row {
    std::string plain;
    const char* error;
  } rows[] = {
      {std::string(11, '\0'), "Received security token contains no data."},
      {PlaintextHeader(12, 1, 0, 0), "Incompatible Velgrade version used."},
      {PlaintextHeader(12, 0, 3, 3) + "abcde", "Received security token contains corrupted data."},
      {PlaintextHeader(12, 0, 0, 0), nullptr},
  };
  for (const Row& row : rows) {
    GString part1;
    GString part2;
    BinData body;
    int conf = 0;
    uint32_t qop = 0;
    GString error;
    // The acceptor wraps with confidentiality, so the valid row must come back with conf 1 and bit
    // 0x1000 set in qop.
    bool ok = ctx->Unwrap(Bytes(acceptor.Wrap(row.plain, 1)), part1, part2, body, conf, qop, error);
    EXPECT_EQ(ok, row.error == nullptr) << row.plain.size();
    if (row.error != nullptr) {
      EXPECT_STREQ(error.Text(), row.error);
    } else {
      EXPECT_TRUE(part1.IsEmpty() && part2.IsEmpty() && body.IsEmpty() && conf == 1 && (qop & 0x1000));
    }
  }
  BinData token;
  GString error;
  ASSERT_TRUE(ctx->Wrap("GET / HTTP/1.0\r\n", "A: b\r\n\r\n", Bytes("body"), 1, 0x500040, token, error));
  // 16 and 8 are the lengths of the request line "GET / HTTP/1.0\r\n" and of the header "A:
  // b\r\n\r\n". The header written by Wrap therefore records where each part ends before the parts
  // follow.
  EXPECT_EQ(acceptor.Unwrap(Text(token)), PlaintextHeader(12, 0, 16, 8) + "GET / HTTP/1.0\r\nA: b\r\n\r\nbody");
  // Removes the context from the table and resets the caller's pointer, leaving the table empty.
  SecurityContextTable::RemoveContext(ctx);
  EXPECT_TRUE(SecurityContextTable::IsContextTableEmpty());
}

TEST_F(SecureChannelTest, TableFindsReleasesAndPurges) {
  Acceptor first;
  Acceptor second;
  ASSERT_TRUE(first.Ready() && second.Ready());
  std::shared_ptr<SecurityContext> alpha = Establish(first, "alpha", 81);
  std::shared_ptr<SecurityContext> beta = Establish(second, "beta", 82);

  // Client lookup ignores the host's letter case: ALPHA finds alpha.
  std::shared_ptr<SecurityContext> found = SecurityContextTable::FindClientContext("ALPHA", 81);
  EXPECT_EQ(found, alpha);
  EXPECT_EQ(alpha.use_count(), 3);  // the table's, the creator's and the finder's
  found.reset();
  // The port must match too.
  EXPECT_EQ(SecurityContextTable::FindClientContext("alpha", 80), nullptr);
  SecureSiteTable::RememberSecureSite("alpha", 81, "/velgrade", "cn=Server One,o=Example");
  SecureSiteTable::SecureSite site;
  EXPECT_TRUE(SecureSiteTable::FindSecureSite("alpha", 81, site));
  // Unlike contexts, secure sites are found only with the host's exact case.
  EXPECT_FALSE(SecureSiteTable::FindSecureSite("ALPHA", 81, site));

  // Released by every holder but still in the table: alive until it has
  // been idle long enough; beta stays in use and is never stale.
  std::weak_ptr<SecurityContext> alphaEntry = alpha;
  gss_ctx_id_t alphaHandle = alpha->GetGssContext();
  alpha.reset();
  EXPECT_EQ(alphaEntry.use_count(), 1);
  // Found by its GSS handle although only the table holds it.
  std::shared_ptr<SecurityContext> again = SecurityContextTable::FindContextByHandle(alphaHandle);
  ASSERT_EQ(again, alphaEntry.lock());
  again.reset();
  EXPECT_EQ(alphaEntry.use_count(), 1);
  // Neither context has been idle for 60 s yet, so nothing is purged.
  SecurityContextTable::PurgeStaleContexts(60);
  EXPECT_EQ(SecurityContextTable::FindClientContext("beta", 82), beta);
  // Both are backdated by 600 s, past the 60 s limit. Only alpha is purged, because beta is still
  // held here.
  alphaEntry.lock()->SetLastUsed(time(nullptr) - 600);
  beta->SetLastUsed(time(nullptr) - 600);
  SecurityContextTable::PurgeStaleContexts(60);
  EXPECT_EQ(SecurityContextTable::FindClientContext("alpha", 81), nullptr);
  EXPECT_TRUE(alphaEntry.expired());
  EXPECT_TRUE(harness_->Recorder().Logged("is stale."));
  // beta is still in the table.
  EXPECT_FALSE(SecurityContextTable::IsContextTableEmpty());

  // Sign-off removes contexts in use too: their session library context
  // goes at once; the holder keeps a context whose steps fail.
  SecurityContextTable::PurgeStaleContexts(0);
  EXPECT_TRUE(SecurityContextTable::IsContextTableEmpty());
  EXPECT_TRUE(harness_->Recorder().Logged("Internal error - deleting in-use security context"));
  EXPECT_EQ(beta->GetGssContext(), GSS_C_NO_CONTEXT);
  BinData token;
  GString error;
  // A context without its GSS context fails both Wrap and Init.
  EXPECT_FALSE(beta->Wrap("GET / HTTP/1.0\r\n", "A: b\r\n\r\n", Bytes("body"), 1, 0x500040, token, error));
  EXPECT_FALSE(beta->Init(BinData(), token, error));
  EXPECT_TRUE(SecurityContextTable::IsContextTableEmpty());
}

// A context two transactions share lives until the second lets it go, also
// once it has been taken out of the table.
TEST_F(SecureChannelTest, ASharedContextLivesUntilItsLastHolderGoes) {
  Acceptor acceptor;
  ASSERT_TRUE(acceptor.Ready());
  std::shared_ptr<SecurityContext> first = Establish(acceptor, "alpha", 83);
  // A second holder, as a second transaction for the same site would be.
  std::shared_ptr<SecurityContext> second = SecurityContextTable::FindClientContext("alpha", 83);
  ASSERT_EQ(second, first);
  std::weak_ptr<SecurityContext> shared = first;
  // Removal resets only the caller's pointer; the other holder keeps the context alive.
  SecurityContextTable::RemoveContext(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(SecurityContextTable::IsContextTableEmpty());
  ASSERT_FALSE(shared.expired());
  // No deletion is logged while a holder remains.
  EXPECT_FALSE(harness_->Recorder().Logged("Deleting security context"));
  BinData token;
  GString error;
  // The remaining holder can still wrap with the removed context.
  EXPECT_TRUE(second->Wrap("GET / HTTP/1.0\r\n", "A: b\r\n\r\n", Bytes("body"), 1, 0x500040, token, error))
      << error.Text();
  second.reset();
  // The last release deletes the context and logs it with the peer's name.
  EXPECT_TRUE(shared.expired());
  EXPECT_TRUE(
      harness_->Recorder().Logged("Deleting security context for peer <cn=Server One,o=Example> with GSS"));
}

TEST_F(SecureChannelTest, InitFailuresAreReported) {
  BinData token;
  GString error;
  // An empty server name makes Init fail with the target name error.
  std::shared_ptr<SecurityContext> unnamed = SecurityContext::Create("", "POST / HTTP/1.0\r\n");
  EXPECT_FALSE(unnamed->Init(BinData(), token, error));
  EXPECT_STREQ(error.Text(), "Target name not initialized.");
  unnamed.reset();
  // A name the library refuses stops before any context exists.
  std::shared_ptr<SecurityContext> misnamed = SecurityContext::Create("not a name", "POST / HTTP/1.0\r\n");
  EXPECT_FALSE(misnamed->Init(BinData(), token, error));
  EXPECT_FALSE(error.IsEmpty());
  EXPECT_EQ(misnamed->GetGssContext(), GSS_C_NO_CONTEXT);
  // Only the test holds it.
  EXPECT_EQ(misnamed.use_count(), 1);  // not entered in the table
  misnamed.reset();
  EXPECT_TRUE(SecurityContextTable::IsContextTableEmpty());
}

// A site that already has a context: the request goes out wrapped at once
// and the answer is judged by its protection.
TEST_F(SecureChannelTest, WrappedAnswersMustBeConfidential) {
  Acceptor acceptor;
  ASSERT_TRUE(acceptor.Ready());
  // Atomic because the responder reads it on the server thread while the test thread changes it.
  std::atomic<int> confidentiality{1};
  ScriptedServer server([&](int, const std::string& request) {
    // The server answers "the page" only when the wrapped request line has been rewritten for the
    // origin, as in GET /page HTTP/1.0.
    std::string plain = acceptor.Unwrap(TokenOf(request));
    std::string body = plain.find("GET /page HTTP/1.0\r\n") != std::string::npos ? "the page" : "wrong request";
    return TokenMessage(
        acceptor.WrapMessage("HTTP/1.0 200 OK\r\n", "Content-Type: text/html\r\n\r\n", body, confidentiality));
  });
  Establish(acceptor, "127.0.0.1", server.Port());  // the table keeps it; transactions take their own
  std::string request =
      "GET http://127.0.0.1:" + std::to_string(server.Port()) + "/page HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string answer = harness_->Exchange(request);
  EXPECT_EQ(answer.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_NE(answer.find("\r\n\r\nthe page"), std::string::npos);
  ASSERT_EQ(server.Requests().size(), 1u);
  // The browser's GET goes out as a POST of the context's command with the secure content type.
  EXPECT_EQ(server.Requests()[0].rfind("POST /velgrade HTTP/1.0\r\nContent-Type: application/x-Velgrade\r\n", 0),
            0u);

  // The next answer is wrapped without confidentiality.
  confidentiality = 0;
  answer = harness_->Exchange(request);
  EXPECT_EQ(answer.rfind("HTTP/1.0 500 Velgrade Security Error\r\n", 0), 0u);
  EXPECT_NE(answer.find("Received security token did not use proper security facilities."), std::string::npos);
  // After the refusal the context is no longer in the table.
  EXPECT_TRUE(SecurityContextTable::IsContextTableEmpty());
  EXPECT_TRUE(harness_->DrainTransactions(200));
}

// A context still being built by another transaction is not used: the
// request goes its own way instead of failing to wrap.
TEST_F(SecureChannelTest, HalfBuiltContextsAreLeftToTheirHandshake) {
  securetest::FakeOrigin origin("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nplain");
  std::shared_ptr<SecurityContext> building =
      SecurityContext::Create("cn=Server One,o=Example", "POST /velgrade HTTP/1.0\r\n");
  // Registered for the origin's site but left after its first step, so it is not established.
  building->SetSite("127.0.0.1", origin.Port());
  BinData token;
  GString error;
  ASSERT_TRUE(building->Init(BinData(), token, error)) << error.Text();
  ASSERT_FALSE(building->IsEstablished());
  std::string answer =
      harness_->Exchange("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.0\r\n\r\n");
  EXPECT_NE(answer.find("\r\n\r\nplain"), std::string::npos) << answer;
  // Only the table and the creator hold it: the transaction did not take the half-built context.
  EXPECT_EQ(building.use_count(), 2);  // the table's and the creator's: no transaction kept it
  SecurityContextTable::RemoveContext(building);
}

// An announcement with the name only: the tokens go to the URL the browser
// asked for; a name that is no server's is refused.
TEST_F(SecureChannelTest, AnnouncementsAreCheckedAndFollowed) {
  Acceptor acceptor;
  ASSERT_TRUE(acceptor.Ready());
  std::string name = "cn=Server One,o=Example";
  // Index 0 answers the plain GET with the announcement, a base64 server name and no URL. Indexes
  // 1 and 2 complete the handshake, and 2 also gets an empty wrapped message. Any later request is
  // unwrapped and answered with the page. Accept runs on every token, and its empty answer lets
  // the flow move on.
  ScriptedServer server([&](int index, const std::string& request) -> std::string {
    if (index == 0) {
      // A Location is given, but with no URL in the announcement the tokens go to the URL the
      // browser asked for.
      return "HTTP/1.0 302 Velgrade Required\r\nLocation: http://elsewhere/\r\nContent-Type: text/plain\r\n"
             "Corvask-ID: " +
             std::string(Base64Encode(name.data(), name.size()).Text()) + "\r\n\r\n";
    }
    std::string answer = acceptor.Accept(TokenOf(request));
    if (!answer.empty()) return TokenMessage(answer);
    if (index == 2) return TokenMessage(acceptor.WrapMessage("", "", "", 1));
    acceptor.Unwrap(TokenOf(request));
    return TokenMessage(
        acceptor.WrapMessage("HTTP/1.0 200 OK\r\n", "Content-Type: text/html\r\n\r\n", "hello", 1));
  });
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/asked?q=1";
  std::string answer = harness_->Exchange("GET " + url + " HTTP/1.0\r\n\r\n");
  EXPECT_NE(answer.find("\r\n\r\nhello"), std::string::npos) << answer;
  std::vector<std::string> requests = server.Requests();
  // The plain request, two handshake posts and the wrapped request, all to the asked-for URL.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].rfind("GET /asked?q=1 HTTP/1.0\r\n", 0), 0u);
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].rfind("POST /asked?q=1 HTTP/1.0\r\n", 0), 0u) << requests[i].substr(0, 40);
  }
  SecureSiteTable::SecureSite site;
  // The announced site is remembered after the exchange.
  EXPECT_TRUE(SecureSiteTable::FindSecureSite("127.0.0.1", server.Port(), site));

  // name is captured by reference, so the new server announces this reordered name, which
  // CheckServerDN refuses.
  name = "o=Example,cn=Server One";
  ScriptedServer impostor([&](int, const std::string&) {
    return "HTTP/1.0 302 Velgrade Required\r\nContent-Type: text/plain\r\nCorvask-ID: " +
           std::string(Base64Encode(name.data(), name.size()).Text()) + " /velgrade\r\n\r\n";
  });
  answer = harness_->Exchange("GET http://127.0.0.1:" + std::to_string(impostor.Port()) + "/ HTTP/1.0\r\n\r\n");
  EXPECT_NE(answer.find("Invalid Corvask name <I>o=Example,cn=Server One</I> supplied by remote system."),
            std::string::npos);
  // Only the announcing request reached it; no handshake followed.
  EXPECT_EQ(impostor.Requests().size(), 1u);
}

// A site that announced itself is pinned beside corvask.ini: after a restart
// the first request to it goes straight into a handshake, never in the clear.
TEST_F(SecureChannelTest, AnnouncedSitesStayPinnedAcrossARestart) {
  Acceptor first;
  Acceptor second;
  ASSERT_TRUE(first.Ready() && second.Ready());
  std::string name = "cn=Server One,o=Example";
  // Index 0 announces URL /velgrade and a 600 s pin. Indexes 1 to 3 are the first engine's
  // handshake and request, answered with the first acceptor. Indexes 4 to 6 come after the restart
  // and use the second acceptor. Each handshake ends with an empty wrapped message, at 2 and at 5.
  ScriptedServer server([&](int index, const std::string& request) -> std::string {
    if (index == 0) {
      return "HTTP/1.0 302 Velgrade Required\r\nContent-Type: text/plain\r\nCorvask-ID: " +
             std::string(Base64Encode(name.data(), name.size()).Text()) +
             " /velgrade\r\nCorvask-Pin: max-age=600\r\n\r\n";
    }
    Acceptor& acceptor = index < 4 ? first : second;
    std::string answer = acceptor.Accept(TokenOf(request));
    if (!answer.empty()) return TokenMessage(answer);
    if (index == 2 || index == 5) return TokenMessage(acceptor.WrapMessage("", "", "", 1));
    acceptor.Unwrap(TokenOf(request));
    return TokenMessage(
        acceptor.WrapMessage("HTTP/1.0 200 OK\r\n", "Content-Type: text/html\r\n\r\n", "hello", 1));
  });
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/page";
  // Taken before the exchange, so the written expiry must fall between before + 600 and the time
  // after it + 600.
  time_t before = time(nullptr);
  EXPECT_NE(harness_->Exchange("GET " + url + " HTTP/1.0\r\n\r\n").find("\r\n\r\nhello"), std::string::npos);
  std::ifstream file(harness_->FolderPath() + "pinned-sites.txt");
  std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The file line starts with the host and port, tab-separated.
  EXPECT_EQ(kept.rfind("127.0.0.1\t" + std::to_string(server.Port()) + "\t", 0), 0u) << kept;
  EXPECT_NE(kept.find("\t/velgrade\tcn=Server One,o=Example\n"), std::string::npos) << kept;
  // Skips host and port by finding the second tab, then reads the expiry as a number.
  long expiry = std::atol(kept.c_str() + kept.find('\t', kept.find('\t') + 1) + 1);
  EXPECT_GE(expiry, before + 600);
  EXPECT_LE(expiry, time(nullptr) + 600);

  // The new engine loads the pin file from the same folder. It also needs the credential again,
  // since SignOn set it on the old engine.
  harness_->Restart();
  SignOn();
  EXPECT_NE(harness_->Exchange("GET " + url + " HTTP/1.0\r\n\r\n").find("\r\n\r\nhello"), std::string::npos);
  std::vector<std::string> requests = server.Requests();
  // Three more requests, all secure posts: no plain GET went first.
  ASSERT_EQ(requests.size(), 7u);
  for (size_t i = 4; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].rfind("POST /velgrade HTTP/1.0\r\n", 0), 0u) << requests[i].substr(0, 40);
    EXPECT_NE(requests[i].find("application/x-Velgrade"), std::string::npos);
  }
}

// One who answers for a pinned site without its protection, be it with a
// page, an image or an unmarked answer, is refused with the security page,
// and the browser's request never reached him in the clear.
TEST_F(SecureChannelTest, PlainAnswersFromAPinnedSiteAreRefused) {
  // Three plain answers: a page, a body that would pass SniffImage as a GIF, and an answer with no
  // content type.
  const std::string answers[] = {
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<h1>sign in here</h1>",
      "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a....",
      "HTTP/1.0 200 OK\r\n\r\nplain",
  };
  for (const std::string& plain : answers) {
    // Every request gets the same plain answer.
    ScriptedServer attacker([&](int, const std::string&) { return plain; });
    std::string site = "127.0.0.1:" + std::to_string(attacker.Port());
    // One engine at a time: the old one forgets the pins as it ends.
    harness_.reset();
    // Listing the site under Protected Sites pins it from the start, without any announcement.
    harness_ = std::make_unique<ProxyHarness>("[Protected Sites]\nportal=" + site +
                                              " /velgrade cn=Server One,o=Example\n");
    SignOn();
    std::string answer = harness_->Exchange("GET http://" + site + "/account?secret=1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.0 500 Velgrade Security Error\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("is pinned as a protected site, but it answered without protection."),
              std::string::npos)
        << answer;
    std::vector<std::string> requests = attacker.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The only request is the handshake POST to the pinned URL, and the browser's query never went
    // out.
    EXPECT_EQ(requests[0].rfind("POST /velgrade HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(requests[0].find("secret"), std::string::npos);
  }
}

}  // namespace

namespace {

// What a request in sealed records carried: the secure message of its
// payloads, whether every record but the final one was full, and whether
// the stream ended with its final record.
struct Unsealed {
  std::string message;
  bool recordsFull = true;
  bool complete = false;
};

// Reads frames until the reader stops, unwraps each token, and gives the plaintext to the reader,
// which returns its payload. A record that is not the last and is shorter than kMaxPayload clears
// recordsFull. The message counts as complete only when Finish accepts the bytes left after the
// last frame.
Unsealed Unseal(Acceptor& acceptor, const std::string& frames) {
  SealedRecordReader reader;
  Unsealed out;
  size_t at = 0;
  for (;;) {
    const uint8_t* token = nullptr;
    size_t length = 0;
    size_t frame = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(frames.data());
    // Anything but kOk ends the loop, which includes running out of frames.
    if (reader.NextToken(bytes + at, frames.size() - at, token, length, frame) != SealedRecordReader::Result::kOk)
      break;
    std::string plain = acceptor.Unwrap(std::string(reinterpret_cast<const char*>(token), length));
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
    if (reader.Accept(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), payload, payloadLength) !=
        SealedRecordReader::Result::kOk) {
      break;
    }
    if (!reader.IsComplete() && payloadLength != SealedRecord::kMaxPayload) out.recordsFull = false;
    out.message.append(reinterpret_cast<const char*>(payload), payloadLength);
    // frame is the size of the whole frame the reader consumed, so at moves on to the next one.
    at += frame;
  }
  out.complete = reader.Finish(frames.size() - at) == SealedRecordReader::Result::kOk;
  return out;
}

}  // namespace

// A body of more than a megabyte goes to a server proxy that has answered in
// sealed records as records while the browser sends it, the last body bytes
// in the final record; to one that has not, as one token, no larger than
// maxProtectedRequest. A form to be signed cannot be streamed: it is
// refused, and the server never gets its final record.
TEST_F(SecureChannelTest, LargeUploadsGoInSealedRecordsOnlyToServersThatKnowThem) {
  // 2 MiB plus 5 bytes, over the one-megabyte limit, filled with a 23-letter cycle so misplaced
  // bytes change the content.
  std::string body(2 * 1024 * 1024 + 5, 'u');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  std::string signable = body;
  // Writes the 17 characters of "&CorvaskSigClient" at 1536 KiB minus 7, past the first megabyte.
  // This makes the body a form to be signed, which the answer says may hold at most 1048576 bytes.
  signable.replace(1536 * 1024 - 7, 17, "&CorvaskSigClient");
  struct Row {
    const char* name;
    bool knowsRecords;
    const char* ini;
    const std::string& body;
    const char* contentType;  // of the request the server got; null: none came
    bool whole;               // the server got the whole request
    const char* answer;       // in what the browser got
  } rows[] = {
      {"records", true, "", body, "application/x-Velgrade-records", true, "\r\n\r\nreceived"},
      {"one token", false, "", body, "application/x-Velgrade", true, "\r\n\r\nreceived"},
      {"signable form", true, "", signable, "application/x-Velgrade-records", false,
       "may hold at most 1048576 bytes"},
      {"too large for one token", false, "maxProtectedRequest=1\n", body, nullptr, false,
       "see the maxProtectedRequest setting"},
  };
  for (const Row& row : rows) {
    // A row with settings gets its own harness; the others reuse the fixture's.
    if (*row.ini != '\0') {
      harness_.reset();
      harness_ = std::make_unique<ProxyHarness>(row.ini);
      SignOn();
    }
    Acceptor acceptor;
    ASSERT_TRUE(acceptor.Ready());
    // Guards the results the server thread writes and this thread reads after the exchange.
    std::mutex lock;
    GString line;
    GString header;
    BinData received;
    bool whole = false;
    bool recordsFull = false;
    ScriptedServer server([&](int, const std::string& request) {
      std::string frames = TokenOf(request);
      std::string message;
      std::lock_guard<std::mutex> guard(lock);
      if (request.find("Content-Type: application/x-Velgrade-records\r\n") != std::string::npos) {
        Unsealed unsealed = Unseal(acceptor, frames);
        message = unsealed.message;
        whole = unsealed.complete;
        recordsFull = unsealed.recordsFull;
      } else {
        message = acceptor.Unwrap(frames);
        // For a single token, the request counts as whole when unwrapping yielded anything.
        whole = !message.empty();
      }
      SecureMessage::Parse(reinterpret_cast<const uint8_t*>(message.data()), message.size(), line, header,
                           received);
      return TokenMessage(
          acceptor.WrapMessage("HTTP/1.0 200 OK\r\n", "Content-Type: text/plain\r\n\r\n", "received", 1));
    });
    // The context is established with this row's acceptor. The test then lets go of it, leaving it
    // to the table for the transaction to find.
    std::shared_ptr<SecurityContext> ctx = Establish(acceptor, "127.0.0.1", server.Port());
    if (row.knowsRecords) ctx->SetPeerKnowsRecords();
    ctx.reset();
    std::string answer = harness_->Exchange(
        "POST http://127.0.0.1:" + std::to_string(server.Port()) +
        "/upload HTTP/1.1\r\nContent-Length: " + std::to_string(row.body.size()) + "\r\n\r\n" + row.body);
    EXPECT_NE(answer.find(row.answer), std::string::npos) << row.name << ": " << answer.substr(0, 300);
    std::vector<std::string> requests = server.Requests();
    // A null content type means the request was refused before anything reached the server.
    if (row.contentType == nullptr) {
      EXPECT_TRUE(requests.empty()) << row.name;
    } else {
      ASSERT_EQ(requests.size(), 1u) << row.name;
      // The content type must be the first header: its offset is the length of the POST line.
      EXPECT_EQ(requests[0].find(std::string("Content-Type: ") + row.contentType + "\r\n"),
                std::string("POST /velgrade HTTP/1.0\r\n").size())
          << row.name;
    }
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(whole, row.whole) << row.name;
    if (row.whole) {
      EXPECT_STREQ(line.Text(), "POST /upload HTTP/1.0\r\n") << row.name;
      EXPECT_NE(std::string(header.Text()).find("Content-Length: " + std::to_string(row.body.size())),
                std::string::npos)
          << row.name;
      EXPECT_TRUE(received == Bytes(row.body)) << row.name;
    }
    // In records, every record but the last must have been full.
    if (row.knowsRecords && row.whole) {
      EXPECT_TRUE(recordsFull) << row.name;
    }
    EXPECT_TRUE(harness_->DrainTransactions(200)) << row.name;
    // A limit of 0 empties the table, so the next row's context is the only one for its site.
    SecurityContextTable::PurgeStaleContexts(0);
  }
}
