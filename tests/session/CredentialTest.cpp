// Profiles opened as credentials, and the library's profile, token and
// status calls.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "session/ApiSupport.h"
#include "session/Credential.h"
#include "session/CvsApi.h"
#include "session/ProfileStore.h"
#include "tests/session/TestPki.h"

using session::CertificateAuthority;

namespace {

// A DN with an ou component; kServerName only serves as the peer in the expiry test.
constexpr char kUserName[] = "cn=Bob Jones,ou=Sales,o=Example";
constexpr char kServerName[] = "cn=Server One,o=Example";
constexpr char kPassword[] = "s3cret pass";

// credential stays GSS_C_NO_CREDENTIAL unless the acquire issues one.
struct Acquired {
  OM_uint32 major = 0;
  OM_uint32 minor = 0;
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
};

// The profile is named by its file path, imported as GSS_SPKM_NT_USER_NAME. A null password sends
// GSS_C_NO_BUFFER, while "" sends a zero-length buffer, so the two are distinct inputs. The
// imported name is released whatever the outcome.
Acquired AcquireWith(const std::string& path, const char* password, int usage = GSS_C_INITIATE) {
  Acquired result;
  OM_uint32 minor = 0;
  gss_buffer_desc pathBuffer{path.size(), const_cast<char*>(path.data())};
  gss_name_t name = GSS_C_NO_NAME;
  EXPECT_EQ(0u, gss_import_name(&minor, &pathBuffer, GSS_SPKM_NT_USER_NAME, &name));
  gss_buffer_desc secret{password == nullptr ? 0 : std::strlen(password), const_cast<char*>(password)};
  result.major = cvs_acquire_cred(&result.minor, name, 0, GSS_C_NO_OID_SET, usage, &result.credential,
                                  password == nullptr ? GSS_C_NO_BUFFER : &secret);
  gss_release_name(&minor, &name);
  return result;
}

// Copies a library buffer into a string and then releases it.
std::string Text(gss_buffer_desc& buffer) {
  std::string text(static_cast<char*>(buffer.value), buffer.length);
  OM_uint32 minor = 0;
  gss_release_buffer(&minor, &buffer);
  return text;
}

// A credential for a profile whose certificate is outside its validity,
// made past cvs_acquire_cred (which refuses such a profile) to play a peer.
gss_cred_id_t ExpiredCredential(const char* name, CertificateAuthority::Role role, int usage) {
  // The certificate was valid from ten days ago until one day ago.
  time_t now = time(nullptr);
  std::string path = TestPki::Instance().WriteProfile(name, role, kPassword, now - 10 * 86400, now - 86400);
  session::Profile profile;
  EXPECT_EQ(session::ProfileStore::Result::kDone, session::ProfileStore::Load(path.c_str(), profile));
  session::EvpPkeyPtr key;
  EXPECT_EQ(session::UnlockResult::kOpened, profile.Unlock(kPassword, std::strlen(kPassword), key));
  auto credential =
      session::Credential::Create(key.get(), profile.GetCertificate(), profile.GetAuthority(), usage, path);
  EXPECT_TRUE(credential);
  // The credential is added straight into the library's table, and the value Add returns is used
  // as the handle. gss_release_cred can therefore release it like any acquired credential.
  return reinterpret_cast<gss_cred_id_t>(session::ApiSupport::Credentials().Add(credential));
}

TEST(CredentialTest, OpensAProfileAndReportsItsNameAndLifetime) {
  std::string path = TestPki::Instance().WriteProfile(kUserName, CertificateAuthority::Role::kUser, kPassword);
  Acquired got = AcquireWith(path, kPassword);
  ASSERT_EQ(0u, got.major) << got.minor;
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 lifetime = 0;
  ASSERT_EQ(0u, gss_inquire_cred(&minor, got.credential, &name, &lifetime, nullptr, nullptr));
  gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
  ASSERT_EQ(0u, gss_display_name(&minor, name, &shown, nullptr));
  EXPECT_EQ(kUserName, Text(shown));
  gss_release_name(&minor, &name);
  // Assumes WriteProfile's default validity ends about a year ahead; the lower bound allows for
  // less than a day elapsed since writing.
  EXPECT_GT(lifetime, 364u * 86400);
  EXPECT_LE(lifetime, 365u * 86400);

  gss_buffer_desc profileName = GSS_C_EMPTY_BUFFER;
  ASSERT_EQ(0u, cvs_query_profile_name(&minor, got.credential, &profileName));
  EXPECT_EQ(path, Text(profileName));
  int changed = -1;
  ASSERT_EQ(0u, cvs_profile_changed(&minor, got.credential, &changed));
  // A freshly opened profile is reported unchanged.
  EXPECT_EQ(0, changed);
  EXPECT_EQ(0u, gss_release_cred(&minor, &got.credential));
  // Release also clears the caller's handle.
  EXPECT_EQ(GSS_C_NO_CREDENTIAL, got.credential);
}

// Each row damages a freshly written profile, or passes a bad password to it.
struct OpenFailure {
  const char* title;
  const char* password;  // null: no password buffer
  const char* contents;  // null: the good profile; "": a missing file
  OM_uint32 major;
  OM_uint32 minor;
};

class OpenFailureTest : public testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFailureTest, IsReported) {
  const OpenFailure& row = GetParam();
  std::string path = TestPki::Instance().WriteProfile(kUserName, CertificateAuthority::Role::kUser, kPassword);
  if (row.contents != nullptr) {
    // "" leaves the file missing; any other text replaces it with a file that is not a profile.
    std::remove(path.c_str());
    // The temporary stream closes at the end of the statement, before the acquire reads the file.
    if (*row.contents != 0) std::ofstream(path) << row.contents;
  }
  Acquired got = AcquireWith(path, row.password);
  EXPECT_EQ(row.major, got.major) << row.title;
  EXPECT_EQ(row.minor, got.minor) << row.title;
  EXPECT_EQ(GSS_C_NO_CREDENTIAL, got.credential) << row.title;
}

// The three password rows share minor 9, so a wrong, absent or empty password cannot be told apart
// by status.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    testing::Values(OpenFailure{"wrong password", "wrong", nullptr, 0x000D0000u, 9},
                    OpenFailure{"no password", nullptr, nullptr, 0x000D0000u, 9},
                    OpenFailure{"empty password", "", nullptr, 0x000D0000u, 9},
                    OpenFailure{"missing file", kPassword, "", 0x000D0000u, CVS_MINOR_PROFILE_UNREADABLE},
                    OpenFailure{"not a profile", kPassword, "[options]\nEncryptWith=CAST128\n", 0x000D0000u,
                                CVS_MINOR_PROFILE_DAMAGED}));

TEST(CredentialTest, AnEmptyProfileNameOpensNothing) {
  Acquired got = AcquireWith("", kPassword);
  // An empty path is refused as no credential rather than as an unreadable profile.
  EXPECT_EQ(GSS_S_NO_CRED, got.major);
  EXPECT_EQ(GSS_C_NO_CREDENTIAL, got.credential);
}

TEST(CredentialTest, AnExpiredProfileIsRefused) {
  time_t now = time(nullptr);
  // Validity ended a minute before the call.
  std::string path = TestPki::Instance().WriteProfile(kUserName, CertificateAuthority::Role::kUser, kPassword,
                                                      now - 10 * 86400, now - 60);
  Acquired got = AcquireWith(path, kPassword);
  EXPECT_EQ(GSS_S_CREDENTIALS_EXPIRED, got.major);
  EXPECT_EQ(CVS_MINOR_CREDENTIAL_EXPIRED, got.minor);
}

TEST(CredentialTest, ExpiredPeersAreRefusedBothWays) {
  TestPki& pki = TestPki::Instance();
  gss_cred_id_t client = pki.Acquire(pki.WriteProfile(kUserName, CertificateAuthority::Role::kUser, kPassword),
                                     kPassword, GSS_C_INITIATE);
  gss_cred_id_t server = pki.Acquire(
      pki.WriteProfile(kServerName, CertificateAuthority::Role::kServer, kPassword), kPassword, GSS_C_ACCEPT);
  // Built through ExpiredCredential because cvs_acquire_cred refuses these profiles outright.
  gss_cred_id_t oldClient = ExpiredCredential(kUserName, CertificateAuthority::Role::kUser, GSS_C_INITIATE);
  gss_cred_id_t oldServer = ExpiredCredential(kServerName, CertificateAuthority::Role::kServer, GSS_C_ACCEPT);
  OM_uint32 minor = 0;
  {
    ContextPair pair;
    EXPECT_TRUE(GSS_ERROR(EstablishPair(oldClient, server, kServerName, pair, minor)));
    // Each direction gives the same minor code, whichever side's certificate has expired.
    EXPECT_EQ(CVS_MINOR_PEER_EXPIRED, minor);
  }
  {
    ContextPair pair;
    EXPECT_TRUE(GSS_ERROR(EstablishPair(client, oldServer, kServerName, pair, minor)));
    EXPECT_EQ(CVS_MINOR_PEER_EXPIRED, minor);
  }
  // Releases the two acquired and the two directly registered credentials the same way.
  for (gss_cred_id_t* handle : {&client, &server, &oldClient, &oldServer}) gss_release_cred(&minor, handle);
}

TEST(CredentialTest, UnreachableDirectoryGivesMinor41AndStillACredential) {
  // A port that was free a moment ago: nothing listens there.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 lets the system pick a free port; getsockname reads it back and close frees
  // it. Nothing listens there unless another process takes the port in between.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length));
  close(probe);
  TestPki& pki = TestPki::Instance();
  std::string ini = pki.GetFolder() + "/corvask-unreachable.ini";
  // The INI names that port as the directory server.
  std::ofstream(ini) << "[Corvask Settings]\nDirectoryServer=127.0.0.1:" << ntohs(address.sin_port) << "\n";
  std::string path = pki.WriteProfile(kUserName, CertificateAuthority::Role::kUser, kPassword);
  OM_uint32 minor = 0;
  ASSERT_EQ(0u, cvs_set_inifile(&minor, ini.c_str()));
  Acquired got = AcquireWith(path, kPassword);
  // The acquire reports a failure status with minor 41 yet still issues a credential, which the
  // caller must release.
  EXPECT_EQ(0x000D0000u, got.major);
  EXPECT_EQ(41u, got.minor);
  EXPECT_NE(GSS_C_NO_CREDENTIAL, got.credential);
  gss_release_cred(&minor, &got.credential);

  std::string quiet = pki.GetFolder() + "/corvask-quiet.ini";
  // An INI without the directory setting lets the same profile open with no error.
  std::ofstream(quiet) << "[Velgrade]\nport=8080\n";
  ASSERT_EQ(0u, cvs_set_inifile(&minor, quiet.c_str()));
  got = AcquireWith(path, kPassword);
  EXPECT_EQ(0u, got.major);
  gss_release_cred(&minor, &got.credential);
  // An empty INI path is refused.
  EXPECT_NE(0u, cvs_set_inifile(&minor, ""));
}

TEST(CredentialTest, ChangesThePasswordThroughTheCredential) {
  std::string path = TestPki::Instance().WriteProfile(kUserName, CertificateAuthority::Role::kUser, kPassword);
  Acquired got = AcquireWith(path, kPassword);
  ASSERT_EQ(0u, got.major);
  OM_uint32 minor = 0;
  gss_buffer_desc wrong{5, const_cast<char*>("wrong")};
  gss_buffer_desc old{std::strlen(kPassword), const_cast<char*>(kPassword)};
  gss_buffer_desc fresh{9, const_cast<char*>("new words")};
  gss_buffer_desc empty = GSS_C_EMPTY_BUFFER;
  // A wrong old password gives minor 9, as a wrong password at open does.
  EXPECT_EQ(0x000D0000u, cvs_change_password(&minor, got.credential, &wrong, &fresh));
  EXPECT_EQ(9u, minor);
  // An empty new password is refused with minor 40.
  EXPECT_EQ(0x000D0000u, cvs_change_password(&minor, got.credential, &old, &empty));
  EXPECT_EQ(40u, minor);
  int changed = -1;
  cvs_profile_changed(&minor, got.credential, &changed);
  // Neither refusal counts as a change.
  EXPECT_EQ(0, changed);
  ASSERT_EQ(0u, cvs_change_password(&minor, got.credential, &old, &fresh)) << minor;
  cvs_profile_changed(&minor, got.credential, &changed);
  // After a successful change, the profile reports changed.
  EXPECT_EQ(1, changed);
  gss_release_cred(&minor, &got.credential);
  // The new password was stored in the file: the old one now fails to open it, and the new one
  // succeeds.
  EXPECT_EQ(9u, AcquireWith(path, kPassword).minor);
  Acquired reopened = AcquireWith(path, "new words");
  EXPECT_EQ(0u, reopened.major);
  gss_release_cred(&minor, &reopened.credential);
}

TEST(CredentialTest, ReportsNoHardwareToken) {
  OM_uint32 minor = 0;
  int removed = 0;
  // With no hardware token, removed is 1 even for no credential, no token profiles are counted,
  // and index 0 is refused.
  EXPECT_EQ(0u, cvs_token_removed(&minor, GSS_C_NO_CREDENTIAL, &removed));
  EXPECT_EQ(1, removed);
  int count = -1;
  EXPECT_EQ(0u, cvs_get_num_token_profiles(&minor, &count));
  EXPECT_EQ(0, count);
  gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
  EXPECT_TRUE(GSS_ERROR(cvs_get_token_profile_name(&minor, 0, &name)));
  EXPECT_EQ(CVS_MINOR_NO_TOKEN, minor);
}

TEST(CredentialTest, UnknownCredentialsAreRefused) {
  OM_uint32 minor = 0;
  // A handle value no call here returned.
  gss_cred_id_t bogus = reinterpret_cast<gss_cred_id_t>(0x4242);
  OM_uint32 lifetime = 0;
  EXPECT_EQ(GSS_S_NO_CRED, gss_inquire_cred(&minor, bogus, nullptr, &lifetime, nullptr, nullptr));
  EXPECT_EQ(GSS_S_NO_CRED, gss_release_cred(&minor, &bogus));
}

// Every status the library reports has a text, so callers can always show one.
TEST(StatusTextTest, EveryReportedStatusHasAText) {
  OM_uint32 minor = 0;
  // Codes 1 to 41, excluding those strictly between CVS_MINOR_NOT_CONFIGURED and
  // CVS_MINOR_PASSWORD_REFUSED. Each gives its text in one piece, so context comes back 0.
  for (OM_uint32 code = 1; code <= 41; ++code) {
    if (code > CVS_MINOR_NOT_CONFIGURED && code < CVS_MINOR_PASSWORD_REFUSED) continue;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    OM_uint32 context = 0;
    EXPECT_EQ(0u, gss_display_status(&minor, code, GSS_C_MECH_CODE, GSS_C_NO_OID, &context, &text)) << code;
    EXPECT_EQ(0u, context);
    EXPECT_FALSE(Text(text).empty());
  }
  gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
  OM_uint32 context = 0;
  // 30 falls in the skipped range and is refused as unknown.
  EXPECT_EQ(GSS_S_BAD_STATUS, gss_display_status(&minor, 30, GSS_C_MECH_CODE, GSS_C_NO_OID, &context, &text));

  // A major status with a routine error and a supplementary bit gives two pieces.
  std::vector<std::string> pieces;
  // Each call returns one piece and leaves context non-zero while more remain; the cap of 5 stops
  // a runaway loop. The routine error and the supplementary bit must give exactly two pieces.
  do {
    ASSERT_EQ(0u, gss_display_status(&minor, GSS_S_FAILURE | GSS_S_DUPLICATE_TOKEN, GSS_C_GSS_CODE, GSS_C_NO_OID,
                                     &context, &text));
    pieces.push_back(Text(text));
  } while (context != 0 && pieces.size() < 5);
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ("Unspecified GSS failure", pieces[0]);
  // This major value is refused as a GSS code.
  EXPECT_EQ(GSS_S_BAD_STATUS,
            gss_display_status(&minor, 0x00630000u, GSS_C_GSS_CODE, GSS_C_NO_OID, &context, &text));

  OM_uint32 internal = 0;
  // Internal error text is available and non-empty even when internal comes back 0.
  ASSERT_EQ(0u, cvs_display_internal_error(&minor, &internal, &text));
  EXPECT_FALSE(Text(text).empty());
  EXPECT_EQ(0u, internal);
}

}  // namespace
