// Context establishment and per-message protection through the exported
// calls, both sides in one process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <openssl/x509.h>

#include "session/CvsApi.h"
#include "tests/session/TestPki.h"

using session::CertificateAuthority;

namespace {

// LDAP-form distinguished names. kServerName is both the server profile's subject and the target
// the client imports, and the refusal case with a different server name shows that a mismatch is
// refused.
constexpr char kServerName[] = "cn=Server One,o=Example";
constexpr char kUserName[] = "cn=Alice Smith,o=Example";
// One password both locks each profile when it is written and unlocks it in Acquire.
constexpr char kPassword[] = "correct horse";

// Credentials shared by the tests of this file.
struct Parties {
  // Acquired with GSS_C_INITIATE; server is acquired with GSS_C_ACCEPT.
  gss_cred_id_t client;
  gss_cred_id_t server;
};

// Builds both credentials on the first call only. The function-local static is initialized once,
// even when the threaded tests call this concurrently. No test here releases the handles, so every
// test shares the same two credentials.
const Parties& GetParties() {
  static Parties parties = [] {
    TestPki& pki = TestPki::Instance();
    Parties made;
    made.client = pki.Acquire(pki.WriteProfile(kUserName, CertificateAuthority::Role::kUser, kPassword),
                              kPassword, GSS_C_INITIATE);
    made.server = pki.Acquire(pki.WriteProfile(kServerName, CertificateAuthority::Role::kServer, kPassword),
                              kPassword, GSS_C_ACCEPT);
    return made;
  }();
  return parties;
}

// Copies a buffer the library allocated and then releases it, so callers hold an owned vector and
// never touch the descriptor's storage afterwards.
std::vector<uint8_t> TakeBuffer(gss_buffer_desc& buffer) {
  const auto* bytes = static_cast<const uint8_t*>(buffer.value);
  std::vector<uint8_t> copy(bytes, bytes + buffer.length);
  OM_uint32 minor = 0;
  gss_release_buffer(&minor, &buffer);
  return copy;
}

// Returns the type spkm_parse_token finds and passes its major status out through major. When
// context is non-null, it also receives the local context the token is addressed to, or
// GSS_C_NO_CONTEXT when none owns it. The const_cast only fits the descriptor's non-const pointer;
// the token is only read.
int TokenType(const std::vector<uint8_t>& token, gss_ctx_id_t* context, OM_uint32* major) {
  OM_uint32 minor = 0;
  gss_buffer_desc buffer{token.size(), const_cast<uint8_t*>(token.data())};
  int type = 0;
  gss_ctx_id_t found = GSS_C_NO_CONTEXT;
  *major = spkm_parse_token(&minor, &buffer, &type, &found);
  if (context != nullptr) *context = found;
  return type;
}

// Wraps text with the requested confidentiality and the fixed qop value, and checks that
// conf_state matches the request. EXPECT rather than ASSERT keeps the caller running, so later
// checks still report.
std::vector<uint8_t> Wrap(gss_ctx_id_t context, const std::string& text, int confidential = 1) {
  OM_uint32 minor = 0;
  gss_buffer_desc in{text.size(), const_cast<char*>(text.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  int confState = -1;
  EXPECT_EQ(0u, gss_wrap(&minor, context, confidential, 0x500040, &in, &confState, &out));
  EXPECT_EQ(confidential, confState);
  return TakeBuffer(out);
}

// Everything gss_unwrap reports. conf starts at -1 so a call that leaves it unset shows up in the
// checks.
struct Unwrapped {
  OM_uint32 major = 0;
  OM_uint32 minor = 0;
  std::string text;
  int conf = -1;
  gss_qop_t qop = 0;
};

Unwrapped Unwrap(gss_ctx_id_t context, const std::vector<uint8_t>& token) {
  Unwrapped result;
  gss_buffer_desc in{token.size(), const_cast<uint8_t*>(token.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  result.major = gss_unwrap(&result.minor, context, &in, &out, &result.conf, &result.qop);
  // On success the plaintext is copied out and the library buffer is released. On failure the
  // output descriptor must stay empty, so a refused token never yields partial plaintext.
  if (result.major == 0) {
    std::vector<uint8_t> bytes = TakeBuffer(out);
    result.text.assign(bytes.begin(), bytes.end());
  } else {
    EXPECT_EQ(0u, out.length);
    EXPECT_EQ(nullptr, out.value);
  }
  return result;
}

TEST(ContextTest, EstablishesInThreeTokensAndWrapsBothWays) {
  // Runs the handshake by hand: INIT from the client, ACCEPT from the server, a closing INIT from
  // the client, after which the server sends nothing. Between legs, spkm_parse_token checks each
  // token's type and owning context.
  const Parties& parties = GetParties();
  OM_uint32 minor = 0;
  gss_buffer_desc target{std::strlen(kServerName), const_cast<char*>(kServerName)};
  gss_name_t targetName = GSS_C_NO_NAME;
  // Imported as an LDAP distinguished name so it can be compared with the server certificate's
  // subject.
  ASSERT_EQ(0u, gss_import_name(&minor, &target, gss_nt_ldap_dn, &targetName));
  ContextPair pair;

  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 flags = 0;
  ASSERT_EQ(GSS_S_CONTINUE_NEEDED,
            gss_init_sec_context(&minor, parties.client, &pair.client, targetName, gss_mech_spkm1, 6, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out, &flags, nullptr));
  // The first call must already create the client context, because the coming ACCEPT token is
  // routed to it.
  ASSERT_NE(nullptr, pair.client);
  std::vector<uint8_t> first = TakeBuffer(out);
  OM_uint32 parsed = 0;
  gss_ctx_id_t owner = GSS_C_NO_CONTEXT;
  // The first INIT token has no local owner; its type is still returned even though the parse
  // status is an error.
  EXPECT_EQ(CVS_TOKEN_INIT, TokenType(first, &owner, &parsed));
  EXPECT_EQ(GSS_S_NO_CONTEXT, parsed);  // the server has no context yet

  gss_buffer_desc in{first.size(), first.data()};
  ASSERT_EQ(GSS_S_CONTINUE_NEEDED,
            gss_accept_sec_context(&minor, &pair.server, parties.server, &in, GSS_C_NO_CHANNEL_BINDINGS, nullptr,
                                   nullptr, &out, nullptr, nullptr, nullptr));
  std::vector<uint8_t> second = TakeBuffer(out);
  EXPECT_EQ(CVS_TOKEN_ACCEPT, TokenType(second, &owner, &parsed));
  EXPECT_EQ(0u, parsed);
  // The ACCEPT token maps to the client context that started the exchange; with both sides in one
  // process, both handles are known to the parser.
  EXPECT_EQ(pair.client, owner);

  in = {second.size(), second.data()};
  // The ACCEPT token completes the client side, returning 0 and a third token; minor goes into the
  // failure message so a refusal can be identified.
  ASSERT_EQ(0u, gss_init_sec_context(&minor, parties.client, &pair.client, targetName, gss_mech_spkm1, 6, 0,
                                     GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &out, &flags, nullptr))
      << minor;
  // Mutual authentication is reported once the server's token has been verified.
  EXPECT_NE(0u, flags & GSS_C_MUTUAL_FLAG);
  std::vector<uint8_t> third = TakeBuffer(out);
  EXPECT_EQ(CVS_TOKEN_INIT, TokenType(third, &owner, &parsed));
  // The closing INIT token is addressed to the server context created by the previous accept.
  EXPECT_EQ(pair.server, owner);

  in = {third.size(), third.data()};
  gss_name_t source = GSS_C_NO_NAME;
  ASSERT_EQ(0u, gss_accept_sec_context(&minor, &pair.server, parties.server, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                       &source, nullptr, &out, nullptr, nullptr, nullptr))
      << minor;
  // The third leg completes the server, which sends nothing back, so establishment takes exactly
  // three tokens.
  EXPECT_EQ(0u, out.length);
  gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
  ASSERT_EQ(0u, gss_display_name(&minor, source, &shown, nullptr));
  // The authenticated initiator displays as the user's DN exactly as the profile was written.
  EXPECT_EQ(kUserName, std::string(static_cast<char*>(shown.value), shown.length));
  gss_release_buffer(&minor, &shown);
  gss_release_name(&minor, &source);
  gss_release_name(&minor, &targetName);

  std::vector<uint8_t> request = Wrap(pair.client, "GET / HTTP/1.0\r\n");
  EXPECT_EQ(CVS_TOKEN_WRAP, TokenType(request, &owner, &parsed));
  EXPECT_EQ(pair.server, owner);
  // With confidentiality on, the plaintext must not appear anywhere in the token.
  EXPECT_EQ(std::string::npos, std::string(request.begin(), request.end()).find("GET /"));
  Unwrapped got = Unwrap(pair.server, request);
  EXPECT_EQ(0u, got.major);
  EXPECT_EQ("GET / HTTP/1.0\r\n", got.text);
  EXPECT_EQ(1, got.conf);
  // Integrity is reported as applied alongside confidentiality.
  EXPECT_NE(0u, got.qop & CVS_QOP_INTEGRITY_APPLIED);

  Unwrapped answer = Unwrap(pair.client, Wrap(pair.server, "HTTP/1.0 200 OK\r\n"));
  EXPECT_EQ(0u, answer.major);
  EXPECT_EQ("HTTP/1.0 200 OK\r\n", answer.text);

  // A zero-length message must round-trip to an empty string, not fail.
  Unwrapped empty = Unwrap(pair.client, Wrap(pair.server, ""));
  EXPECT_EQ(0u, empty.major);
  EXPECT_EQ("", empty.text);
}

TEST(ContextTest, ClearMessagesAreAuthenticatedAndReportNoConfidentiality) {
  ContextPair pair;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor));
  // A clear wrap leaves the message readable in the token, yet the token is still authenticated.
  std::vector<uint8_t> token = Wrap(pair.client, "visible text", 0);
  EXPECT_NE(std::string::npos, std::string(token.begin(), token.end()).find("visible text"));
  std::vector<uint8_t> forged = token;
  forged[forged.size() - 17] ^= 1;  // the last byte of the message
  // One flipped bit in the clear text is caught as a bad signature, so integrity covers the
  // message even without encryption.
  EXPECT_EQ(GSS_S_BAD_SIG, Unwrap(pair.server, forged).major);
  // The untouched token still unwraps afterwards, so the refused forgery did not use up its
  // sequence number.
  Unwrapped got = Unwrap(pair.server, token);
  EXPECT_EQ(0u, got.major);
  EXPECT_EQ(0, got.conf);
  EXPECT_EQ("visible text", got.text);
}

TEST(ContextTest, AcceptsReorderedTokensAndRefusesReplays) {
  ContextPair pair;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor));
  std::vector<std::vector<uint8_t>> tokens;
  for (int i = 0; i < 5; ++i) tokens.push_back(Wrap(pair.client, "message " + std::to_string(i)));
  // Order 3, 0, 4, 1, 2: every token lies inside the replay window, so each is accepted out of
  // order. Feeding all five again then refuses every one.
  for (int i : {3, 0, 4, 1, 2}) {
    Unwrapped got = Unwrap(pair.server, tokens[i]);
    EXPECT_EQ(0u, got.major) << i;
    EXPECT_EQ("message " + std::to_string(i), got.text);
  }
  for (const auto& token : tokens) {
    Unwrapped again = Unwrap(pair.server, token);
    EXPECT_TRUE(GSS_ERROR(again.major));
    // A replay is a fatal error that also carries the duplicate-token supplementary bit, and it
    // has its own minor code.
    EXPECT_NE(0u, again.major & GSS_S_DUPLICATE_TOKEN);
    EXPECT_EQ(CVS_MINOR_REPLAYED_TOKEN, again.minor);
  }
}

TEST(ContextTest, RefusesTokensOlderThanTheWindow) {
  ContextPair pair;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor));
  std::vector<uint8_t> early = Wrap(pair.client, "early");
  std::vector<uint8_t> late;
  // Seventy later tokens advance the sender's sequence. Unwrapping only the newest moves the
  // receiver's window past "early", so the test relies on the window being narrower than 70
  // messages.
  for (int i = 0; i < 70; ++i) late = Wrap(pair.client, "late");
  EXPECT_EQ(0u, Unwrap(pair.server, late).major);
  Unwrapped old = Unwrap(pair.server, early);
  EXPECT_TRUE(GSS_ERROR(old.major));
  EXPECT_EQ(CVS_MINOR_OLD_TOKEN, old.minor);
}

TEST(ContextTest, RefusesEverySingleByteChange) {
  ContextPair pair;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor));
  std::vector<uint8_t> token = Wrap(pair.client, "a short secret request");
  // Flips the lowest and then the highest bit of every byte, header included. Each try starts from
  // a fresh copy of the original, so exactly one byte differs.
  for (size_t at = 0; at < token.size(); ++at) {
    for (uint8_t change : {0x01, 0x80}) {
      std::vector<uint8_t> changed = token;
      changed[at] ^= change;
      Unwrapped got = Unwrap(pair.server, changed);
      EXPECT_TRUE(GSS_ERROR(got.major)) << "byte " << at;
    }
  }
  std::vector<uint8_t> shorter(token.begin(), token.end() - 1);
  // Dropping the last byte is reported as a bad signature.
  EXPECT_EQ(GSS_S_BAD_SIG, Unwrap(pair.server, shorter).major);
  EXPECT_EQ(0u, Unwrap(pair.server, token).major);  // the original still passes
}

// Unwraps a copy of token in place; text receives the message found there,
// or, on failure, the token's bytes where the message was.
Unwrapped UnwrapInPlace(gss_ctx_id_t context, std::vector<uint8_t> token) {
  Unwrapped result;
  size_t offset = 0;
  size_t length = 0;
  // Reports where the plaintext lies through offset and length instead of allocating; the bounds
  // check keeps the assign below inside the vector.
  result.major = cvs_unwrap_in_place(&result.minor, context, token.data(), token.size(), &offset, &length,
                                     &result.conf, &result.qop);
  if (result.major == 0) {
    EXPECT_LE(offset + length, token.size());
    result.text.assign(token.begin() + static_cast<long>(offset),
                       token.begin() + static_cast<long>(offset + length));
  } else {
    // On failure the whole buffer is kept, so callers can check that no plaintext was left behind.
    result.text.assign(token.begin(), token.end());
  }
  return result;
}

TEST(ContextTest, UnwrapsInPlaceWithTheChecksOfUnwrap) {
  ContextPair pair;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor));
  const std::string secret = "a secret record, decrypted where it lies";
  // The sealed and the clear form both go through the in-place path. Each must report the same
  // conf, qop and replay refusal as gss_unwrap does.
  for (int confidential : {1, 0}) {
    std::vector<uint8_t> token = Wrap(pair.client, secret, confidential);
    Unwrapped got = UnwrapInPlace(pair.server, token);
    EXPECT_EQ(0u, got.major) << confidential;
    EXPECT_EQ(secret, got.text);
    EXPECT_EQ(confidential, got.conf);
    EXPECT_NE(0u, got.qop & CVS_QOP_INTEGRITY_APPLIED);
    // token is still the unmodified wrapped bytes, because UnwrapInPlace worked on its own copy,
    // so this is a true replay.
    Unwrapped again = UnwrapInPlace(pair.server, token);
    EXPECT_EQ(CVS_MINOR_REPLAYED_TOKEN, again.minor) << confidential;
  }
  // A changed byte is refused, and no decrypted byte is left in the token.
  std::vector<uint8_t> token = Wrap(pair.client, secret);
  token[token.size() - 1] ^= 1;  // the tag
  Unwrapped forged = UnwrapInPlace(pair.server, token);
  EXPECT_EQ(GSS_S_BAD_SIG, forged.major);
  // After the failure, forged.text holds the whole buffer; "secret" being absent means no
  // decrypted bytes stayed in place.
  EXPECT_EQ(std::string::npos, forged.text.find("secret"));
  // The refused forgery leaves the context usable for the next message.
  EXPECT_EQ(0u, Unwrap(pair.server, Wrap(pair.client, "next")).major);
  // A handle value that no call here returned is refused as no context.
  EXPECT_EQ(GSS_S_NO_CONTEXT, UnwrapInPlace(reinterpret_cast<gss_ctx_id_t>(0x12345), token).major);
}

TEST(ContextTest, WrapsInPlaceAsGssWrapDoes) {
  ContextPair pair;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor));
  const std::string message = "a record sealed where it lies";
  for (int confidential : {1, 0}) {
    // Layout: five filler bytes, CVS_WRAP_PREFIX bytes of room, the message, then CVS_WRAP_SUFFIX
    // bytes. All filler is 0xEE so stray writes show. The token runs from offset 5 to the end, so
    // its length is buffer.size() - 5.
    std::vector<uint8_t> buffer(5 + CVS_WRAP_PREFIX + message.size() + CVS_WRAP_SUFFIX, 0xEE);
    std::memcpy(buffer.data() + 5 + CVS_WRAP_PREFIX, message.data(), message.size());
    size_t tokenLength = 0;
    int conf = -1;
    ASSERT_EQ(0u, cvs_wrap_in_place(&minor, pair.client, confidential, 0, buffer.data(), buffer.size(),
                                    5 + CVS_WRAP_PREFIX, message.size(), &tokenLength, &conf));
    EXPECT_EQ(confidential, conf);
    EXPECT_EQ(buffer.size() - 5, tokenLength);
    // The byte just before the token's start must still be filler.
    EXPECT_EQ(0xEE, buffer[4]);  // nothing written before the token
    std::vector<uint8_t> token(buffer.begin() + 5, buffer.end());
    // The message can be found in the token exactly when confidentiality was off.
    EXPECT_EQ(confidential == 0, std::string(token.begin(), token.end()).find(message) != std::string::npos);
    // gss_unwrap accepting it shows that in-place tokens are ordinary wrap tokens.
    Unwrapped got = Unwrap(pair.server, token);
    EXPECT_EQ(0u, got.major);
    EXPECT_EQ(message, got.text);
  }
  // Too little room around the message is refused before anything is written.
  struct Room {
    size_t before, after;
  };
  // Each room is one byte short on one side only.
  for (Room room : {Room{CVS_WRAP_PREFIX - 1, CVS_WRAP_SUFFIX}, Room{CVS_WRAP_PREFIX, CVS_WRAP_SUFFIX - 1}}) {
    std::vector<uint8_t> buffer(room.before + message.size() + room.after, 0xEE);
    std::memcpy(buffer.data() + room.before, message.data(), message.size());
    std::vector<uint8_t> before = buffer;
    // tokenLength starts non-zero so the test sees the call reset it to 0 on refusal; the conf
    // output is passed as null.
    size_t tokenLength = 1;
    EXPECT_EQ(GSS_S_FAILURE, cvs_wrap_in_place(&minor, pair.client, 1, 0, buffer.data(), buffer.size(),
                                               room.before, message.size(), &tokenLength, nullptr));
    EXPECT_EQ(CVS_MINOR_BAD_ARGUMENT, minor);
    EXPECT_EQ(0u, tokenLength);
    // Equal to the saved copy: the refused call wrote nothing into the buffer.
    EXPECT_EQ(before, buffer);
  }
}

// Starts a context pair and returns the server's ACCEPT token, leaving the
// client waiting for it.
std::vector<uint8_t> StartPair(ContextPair& pair, gss_name_t target) {
  // Uses EXPECT so a failed leg still returns whatever token came out; the caller then alters it.
  OM_uint32 minor = 0;
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  EXPECT_EQ(GSS_S_CONTINUE_NEEDED,
            gss_init_sec_context(&minor, GetParties().client, &pair.client, target, gss_mech_spkm1, 6, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out, nullptr, nullptr));
  std::vector<uint8_t> first = TakeBuffer(out);
  gss_buffer_desc in{first.size(), first.data()};
  EXPECT_EQ(GSS_S_CONTINUE_NEEDED,
            gss_accept_sec_context(&minor, &pair.server, GetParties().server, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                   nullptr, nullptr, &out, nullptr, nullptr, nullptr));
  return TakeBuffer(out);
}

TEST(ContextTest, HandshakeTokensWithAChangedByteAreRefused) {
  OM_uint32 minor = 0;
  gss_buffer_desc target{std::strlen(kServerName), const_cast<char*>(kServerName)};
  gss_name_t targetName = GSS_C_NO_NAME;
  ASSERT_EQ(0u, gss_import_name(&minor, &target, gss_nt_ldap_dn, &targetName));
  // Every header byte, then a sample of the handshake bytes (whose length
  // varies a little with the signature).
  size_t length = 1000;
  // at steps by 1 through byte 18, then by 23, giving 0..18, 19, 42, 65 and so on. length starts
  // at 1000 only to enter the loop; the first pass sets it to the real ACCEPT token length, which
  // bounds later steps.
  for (size_t at = 0; at < length; at += at < 19 ? 1 : 23) {
    // A fresh pair on each pass, so every altered token meets a client that has not yet seen any
    // ACCEPT token.
    ContextPair pair;
    std::vector<uint8_t> accept = StartPair(pair, targetName);
    length = accept.size();
    accept[at] ^= 0x04;
    gss_buffer_desc in{accept.size(), accept.data()};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    OM_uint32 major = gss_init_sec_context(&minor, GetParties().client, &pair.client, targetName, gss_mech_spkm1,
                                           6, 0, GSS_C_NO_CHANNEL_BINDINGS, &in, nullptr, &out, nullptr, nullptr);
    EXPECT_TRUE(GSS_ERROR(major)) << "byte " << at;
    // A refused ACCEPT token must produce no reply token.
    EXPECT_EQ(0u, out.length);
    gss_release_buffer(&minor, &out);
  }
  gss_release_name(&minor, &targetName);
}

TEST(ContextTest, TokensOfAnotherContextAreUnknown) {
  ContextPair first;
  ContextPair second;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, first, minor));
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, second, minor));
  std::vector<uint8_t> token = Wrap(first.client, "for the first");
  // first's token has no owner among second's contexts, so it is refused as no context rather than
  // checked as a bad signature.
  Unwrapped crossed = Unwrap(second.server, token);
  EXPECT_EQ(GSS_S_NO_CONTEXT, crossed.major);

  // After deletion the context's tokens belong to nothing.
  OM_uint32 parsed = 0;
  gss_ctx_id_t owner = GSS_C_NO_CONTEXT;
  gss_ctx_id_t deleted = first.server;
  // Deleting the server context leaves its tokens without an owner.
  ASSERT_EQ(0u, gss_delete_sec_context(&minor, &first.server, GSS_C_NO_BUFFER));
  // The parse still recognizes the wrap type but finds no owner, and reports that through the
  // non-zero status checked next.
  EXPECT_EQ(CVS_TOKEN_WRAP, TokenType(token, &owner, &parsed));
  EXPECT_EQ(0x80000u, parsed);
  EXPECT_EQ(GSS_C_NO_CONTEXT, owner);
  // The deleted handle value no longer names a context.
  EXPECT_EQ(GSS_S_NO_CONTEXT, Unwrap(deleted, token).major);
}

TEST(ContextTest, ReflectedTokensAreRefused) {
  ContextPair pair;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor));
  // A client unwrapping its own token is refused, so each direction's tokens are only accepted by
  // the peer.
  EXPECT_TRUE(GSS_ERROR(Unwrap(pair.client, Wrap(pair.client, "to myself")).major));
}

TEST(ContextTest, ReplayedFirstTokenMakesNoSecondContext) {
  const Parties& parties = GetParties();
  OM_uint32 minor = 0;
  gss_buffer_desc target{std::strlen(kServerName), const_cast<char*>(kServerName)};
  gss_name_t targetName = GSS_C_NO_NAME;
  ASSERT_EQ(0u, gss_import_name(&minor, &target, gss_nt_ldap_dn, &targetName));
  ContextPair pair;
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  ASSERT_EQ(GSS_S_CONTINUE_NEEDED,
            gss_init_sec_context(&minor, parties.client, &pair.client, targetName, gss_mech_spkm1, 6, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out, nullptr, nullptr));
  // The name is no longer needed once the first token exists.
  gss_release_name(&minor, &targetName);
  std::vector<uint8_t> first = TakeBuffer(out);
  gss_buffer_desc in{first.size(), first.data()};
  ASSERT_EQ(GSS_S_CONTINUE_NEEDED,
            gss_accept_sec_context(&minor, &pair.server, parties.server, &in, GSS_C_NO_CHANNEL_BINDINGS, nullptr,
                                   nullptr, &out, nullptr, nullptr, nullptr));
  // The ACCEPT token is discarded; only the server's state matters here.
  TakeBuffer(out);
  gss_ctx_id_t again = GSS_C_NO_CONTEXT;
  // in still describes the first INIT token, so this replays it into a fresh accept. The accept
  // must refuse it as a replay, create no context and produce no token.
  OM_uint32 major = gss_accept_sec_context(&minor, &again, parties.server, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                           nullptr, nullptr, &out, nullptr, nullptr, nullptr);
  EXPECT_TRUE(GSS_ERROR(major));
  EXPECT_EQ(CVS_MINOR_REPLAYED_TOKEN, minor);
  EXPECT_EQ(GSS_C_NO_CONTEXT, again);
  EXPECT_EQ(0u, out.length);
}

// Refusals during establishment: each side's certificate is checked.
struct RefusalCase {
  // title labels failures; the foreign flags go to WriteProfile's last argument for the rows
  // titled as another authority; minor is the expected refusal code.
  const char* title;
  const char* clientName;
  const char* serverName;
  const char* target;
  bool foreignClient;
  bool foreignServer;
  OM_uint32 minor;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

// Each row builds its own credentials, leaving the shared pair untouched. It then checks that the
// refusal's minor code has display text, so callers can report it.
TEST_P(RefusalTest, IsRefusedWithAReportableStatus) {
  const RefusalCase& row = GetParam();
  TestPki& pki = TestPki::Instance();
  gss_cred_id_t client = pki.Acquire(
      pki.WriteProfile(row.clientName, CertificateAuthority::Role::kUser, kPassword, row.foreignClient),
      kPassword, GSS_C_INITIATE);
  gss_cred_id_t server = pki.Acquire(
      pki.WriteProfile(row.serverName, CertificateAuthority::Role::kServer, kPassword, row.foreignServer),
      kPassword, GSS_C_ACCEPT);
  ContextPair pair;
  OM_uint32 minor = 0;
  OM_uint32 major = EstablishPair(client, server, row.target, pair, minor);
  EXPECT_TRUE(GSS_ERROR(major)) << row.title;
  EXPECT_EQ(row.minor, minor) << row.title;
  gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
  OM_uint32 context = 0;
  OM_uint32 ignored = 0;
  EXPECT_EQ(0u, gss_display_status(&ignored, minor, GSS_C_MECH_CODE, GSS_C_NO_OID, &context, &text));
  EXPECT_GT(text.length, 0u);
  gss_release_buffer(&ignored, &text);
  // These credentials belong to this row and are released here, unlike the shared pair.
  gss_release_cred(&ignored, &client);
  gss_release_cred(&ignored, &server);
}

// Three rows: a server whose name differs from the target, a server from a different authority,
// and a user from a different authority.
INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest,
                         testing::Values(RefusalCase{"server is not the target", kUserName,
                                                     "cn=Server Two,o=Example", kServerName, false, false,
                                                     CVS_MINOR_TARGET_MISMATCH},
                                         RefusalCase{"server from another authority", kUserName, kServerName,
                                                     kServerName, false, true, CVS_MINOR_PEER_NOT_TRUSTED},
                                         RefusalCase{"user from another authority", kUserName, kServerName,
                                                     kServerName, true, false, CVS_MINOR_PEER_NOT_TRUSTED}));

TEST(ContextTest, ServerProfileCannotActAsAUser) {
  TestPki& pki = TestPki::Instance();
  // A server's certificate presented by the initiator is not a client's.
  gss_cred_id_t impostor = pki.Acquire(
      pki.WriteProfile(kUserName, CertificateAuthority::Role::kServer, kPassword), kPassword, GSS_C_BOTH);
  ContextPair pair;
  OM_uint32 minor = 0;
  // GSS_C_BOTH allows initiating, so the refusal must come from the certificate's role rather than
  // the usage.
  EXPECT_TRUE(GSS_ERROR(EstablishPair(impostor, GetParties().server, kServerName, pair, minor)));
  // A server-role certificate on the initiator is refused as not trusted, the same code as a
  // foreign authority.
  EXPECT_EQ(CVS_MINOR_PEER_NOT_TRUSTED, minor);
  gss_release_cred(&minor, &impostor);
}

TEST(ContextTest, ContextsWorkFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One counter per thread, indexed by t, so no two threads write the same element.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread has its own pair but shares the process-wide credentials.
    threads.emplace_back([t, &failures] {
      ContextPair pair;
      OM_uint32 minor = 0;
      if (EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor) != 0) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < 50; ++i) {
        std::string text = "thread " + std::to_string(t) + " message " + std::to_string(i);
        Unwrapped got = Unwrap(pair.server, Wrap(pair.client, text));
        if (got.major != 0 || got.text != text) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(0, count);
}

TEST(ContextTest, OneContextSharedByThreads) {
  ContextPair pair;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor));
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  std::vector<int> passed(4, 0);
  for (int t = 0; t < 4; ++t) {
    // All four threads wrap on pair.client and unwrap on pair.server at once, so tokens can reach
    // the server out of order.
    threads.emplace_back([t, &pair, &failures, &passed] {
      for (int i = 0; i < 50; ++i) {
        std::string text = "shared " + std::to_string(t) + "/" + std::to_string(i);
        Unwrapped got = Unwrap(pair.server, Wrap(pair.client, text));
        // A thread held up long enough may find its token behind the replay
        // window: that refusal is right. Anything else is not.
        if (got.major == 0 && got.text == text) {
          ++passed[t];
        } else if (got.minor != CVS_MINOR_OLD_TOKEN) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(0, failures[t]);
    // Each thread must have got at least one message through.
    EXPECT_GT(passed[t], 0);
  }
}

TEST(ContextTest, UnestablishedAndUnknownContextsAreRefused) {
  OM_uint32 minor = 0;
  // Five bytes that form no token.
  gss_buffer_desc in{5, const_cast<char*>("hello")};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  // A handle value no call here returned.
  EXPECT_EQ(GSS_S_NO_CONTEXT,
            gss_wrap(&minor, reinterpret_cast<gss_ctx_id_t>(0x12345), 1, 0, &in, nullptr, &out));
  gss_ctx_id_t none = reinterpret_cast<gss_ctx_id_t>(0x777);
  EXPECT_EQ(GSS_S_NO_CONTEXT, gss_delete_sec_context(&minor, &none, GSS_C_NO_BUFFER));
  int type = 0;
  gss_ctx_id_t owner = GSS_C_NO_CONTEXT;
  // Too short to parse as a token.
  EXPECT_EQ(GSS_S_DEFECTIVE_TOKEN, spkm_parse_token(&minor, &in, &type, &owner));
  gss_ctx_id_t accepted = GSS_C_NO_CONTEXT;
  EXPECT_EQ(GSS_S_DEFECTIVE_TOKEN,
            gss_accept_sec_context(&minor, &accepted, GetParties().server, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                   nullptr, nullptr, &out, nullptr, nullptr, nullptr));
  // A failed first accept leaves the context handle unset.
  EXPECT_EQ(GSS_C_NO_CONTEXT, accepted);
  // 70 KiB of zeros with the first three bytes set as a token header, the second being the INIT
  // type, so the refusal comes from size. The test relies on the library's size limit being below
  // this length.
  std::vector<uint8_t> huge(70 * 1024, 0);
  huge[0] = 1;
  huge[1] = CVS_TOKEN_INIT;
  huge[2] = 1;
  gss_buffer_desc oversized{huge.size(), huge.data()};
  EXPECT_EQ(GSS_S_DEFECTIVE_TOKEN,
            gss_accept_sec_context(&minor, &accepted, GetParties().server, &oversized, GSS_C_NO_CHANNEL_BINDINGS,
                                   nullptr, nullptr, &out, nullptr, nullptr, nullptr));
  EXPECT_EQ(CVS_MINOR_TOO_LARGE, minor);
}

TEST(ContextTest, PeerCertificatesAreExportedOnceEstablished) {
  ContextPair pair;
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, EstablishPair(GetParties().client, GetParties().server, kServerName, pair, minor));
  struct Side {
    gss_ctx_id_t context;
    const char* peer;
  } sides[] = {{pair.server, kUserName}, {pair.client, kServerName}};
  // Each side exports its peer's certificate: the server gets the user's, the client gets the
  // server's.
  for (const Side& side : sides) {
    gss_buffer_desc der = GSS_C_EMPTY_BUFFER;
    ASSERT_EQ(0u, cvs_export_peer_certificate(&minor, side.context, &der));
    std::vector<uint8_t> bytes = TakeBuffer(der);
    const uint8_t* cursor = bytes.data();
    // A null result means the export was not a single DER certificate.
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size()));
    ASSERT_NE(nullptr, certificate);
    char name[256] = {};
    // X509_NAME_oneline uses a different layout from the LDAP form, so only the common name is
    // compared.
    X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
    X509_free(certificate);
    // Both names hold their common name.
    std::string expected(side.peer + 3, std::strchr(side.peer, ',') - side.peer - 3);
    // expected skips "cn=" and stops at the first comma; for example "cn=Alice Smith,o=Example"
    // gives "Alice Smith".
    EXPECT_NE(std::string::npos, std::string(name).find(expected)) << name;
  }
  gss_buffer_desc der = GSS_C_EMPTY_BUFFER;
  EXPECT_EQ(GSS_S_NO_CONTEXT, cvs_export_peer_certificate(&minor, reinterpret_cast<gss_ctx_id_t>(0x777), &der));
  // On refusal no buffer is handed out.
  EXPECT_EQ(nullptr, der.value);
  // A null output pointer is refused with the inaccessible-write status.
  EXPECT_EQ(GSS_S_CALL_INACCESSIBLE_WRITE, cvs_export_peer_certificate(&minor, pair.server, nullptr));
}

}  // namespace
