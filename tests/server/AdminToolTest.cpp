// velgrade-admin run as a program, as an administrator would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/AuthorityFolder.h"
#include "server/CertificateRegister.h"
#include "session/CvsApi.h"
#include "session/ProfileStore.h"
#include "tests/session/TestPki.h"
#include "tests/support/TempFolder.h"

// Runs the admin tool as a separate process, the way an administrator would, and checks its exit
// status, its messages and the files it leaves. Admin builds each run: it writes stdin text to a
// file, sends stdout and stderr to files, starts the built binary in the fixture's temporary
// folder, waits for it and gathers everything into an Outcome. SetUp writes a password file first,
// and most tests call CreateAuthority so that later commands can name the "ca" folder with --ca.
// The cases use 0 for success, 1 for a refused request and 2 for a usage error.
extern char** environ;

namespace {

// status stays -1 when the spawn fails; Admin sets it to 128 when the child ends other than by
// exit, which keeps it apart from the tool's own codes 0 to 2.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened yields an empty string, because nothing is streamed into the
// buffer.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AdminToolTest : public testing::Test {
 protected:
  // The password file holds "First secret" and a newline; a later test unlocks the server profile
  // with "First secret" alone, so the newline is not part of the password.
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    folder_ = temp_.Path();
    std::ofstream(Path("password")) << "First secret\n";
  }

  // Relative names given to the tool resolve to the same files, because the child runs in this
  // folder.
  std::string Path(const char* name) const { return temp_.File(name); }

  // Runs the tool with arguments, stdin from stdinText, in the test folder.
  Outcome Admin(std::vector<std::string> arguments, const std::string& stdinText = "") {
    // The tool must already be built under the build directory the macro names, or the spawn
    // fails.
    std::string program = std::string(VELGRADE_BUILD_DIR) + "/server/velgrade-admin";
    // The stdin file is rewritten on every call, even with empty text, so one run's input never
    // reaches the next run.
    std::ofstream(Path("stdin")) << stdinText;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child before exec, so the test process's own descriptors stay
    // untouched.
    posix_spawn_file_actions_addopen(&actions, 0, Path("stdin").c_str(), O_RDONLY, 0);
    // O_TRUNC makes each run's output replace the last one; mode 0600 applies only when the file
    // is first created.
    posix_spawn_file_actions_addopen(&actions, 1, Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, Path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Relative paths such as "ca" and "alice.epf" now resolve inside the temporary folder, while
    // the test process keeps its own working directory.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    // argv points into program and into the by-value arguments vector, so both must live until
    // posix_spawn returns; the vector ends with a null pointer, as exec requires.
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    Outcome outcome;
    // posix_spawn returns an error number directly instead of setting errno.
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(0, spawned) << program;
    // After a failed spawn the Outcome keeps status -1 and empty output, so any later status check
    // fails visibly.
    if (spawned != 0) return outcome;
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    // The files are read only after waitpid, so they hold the child's complete output.
    outcome.out = ReadAll(Path("stdout"));
    outcome.err = ReadAll(Path("stderr"));
    return outcome;
  }

  void CreateAuthority() {
    Outcome made = Admin({"create-ca", "--dir", "ca", "--name", "o=Example"});
    ASSERT_EQ(0, made.status) << made.err;
  }

  TempFolder temp_;
  std::string folder_;
};

TEST_F(AdminToolTest, CreatesAnAuthorityOnceUnlessForced) {
  CreateAuthority();
  // Masking with 0777 drops the file-type bits, leaving only the permission bits that must be
  // owner read/write.
  struct stat info {};
  ASSERT_EQ(0, stat(Path("ca/ca-key.pem").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  std::string key = ReadAll(Path("ca/ca-key.pem"));
  Outcome again = Admin({"create-ca", "--dir", "ca", "--name", "o=Example"});
  EXPECT_EQ(1, again.status);
  EXPECT_NE(std::string::npos, again.err.find("--force"));
  // Equal contents show that the refused run did not rewrite the key.
  EXPECT_EQ(key, ReadAll(Path("ca/ca-key.pem")));
  EXPECT_EQ(0, Admin({"create-ca", "--dir", "ca", "--name", "o=Example", "--force"}).status);
  // A forced run makes a new key instead of keeping the old one.
  EXPECT_NE(key, ReadAll(Path("ca/ca-key.pem")));
}

TEST_F(AdminToolTest, IssuesProfilesThatEstablishAContext) {
  CreateAuthority();
  // The server profile takes its password from a file and a 30-day validity; the user profile
  // reads its password from stdin.
  Outcome server = Admin({"issue", "--ca", "ca", "--name", "cn=Server One,o=Example", "--password-file",
                          "password", "--out", "server.epf", "--server", "--days", "30"});
  ASSERT_EQ(0, server.status) << server.err;
  Outcome user = Admin(
      {"issue", "--ca", "ca", "--name", "cn=Alice Smith,o=Example", "--password-stdin", "--out", "alice.epf"},
      "User secret\n");
  ASSERT_EQ(0, user.status) << user.err;
  // The password text must not appear anywhere in the profile file's bytes.
  EXPECT_EQ(std::string::npos, ReadAll(Path("alice.epf")).find("User secret"));

  Outcome shown = Admin({"show", "alice.epf"});
  ASSERT_EQ(0, shown.status) << shown.err;
  EXPECT_NE(std::string::npos, shown.out.find("Name: cn=Alice Smith,o=Example\n"));
  EXPECT_NE(std::string::npos, shown.out.find("Kind: user\n"));
  EXPECT_NE(std::string::npos, shown.out.find("Valid until: "));
  // show prints the name, the kind and the expiry, but never the private key.
  EXPECT_EQ(std::string::npos, shown.out.find("PrivateKey"));
  EXPECT_NE(std::string::npos, Admin({"show", "server.epf"}).out.find("Kind: server\n"));

  TestPki& pki = TestPki::Instance();
  gss_cred_id_t client = pki.Acquire(Path("alice.epf"), "User secret", GSS_C_INITIATE);
  gss_cred_id_t acceptor = pki.Acquire(Path("server.epf"), "First secret", GSS_C_ACCEPT);
  ContextPair pair;
  OM_uint32 minor = 0;
  // A zero result means that a client credential from the user profile, targeting the server's
  // name, and an acceptor credential from the server profile completed a context; minor is printed
  // on failure.
  EXPECT_EQ(0u, EstablishPair(client, acceptor, "cn=Server One,o=Example", pair, minor)) << minor;
  gss_release_cred(&minor, &client);
  gss_release_cred(&minor, &acceptor);
}

// A person's profile takes only a password the password dialogs would take,
// with their message; a server proxy's is not held to it.
TEST_F(AdminToolTest, UserPasswordsFollowThePasswordRule) {
  CreateAuthority();
  // Each input isolates one rule: "short" has five letters, "all lower case" is long but has no
  // capital, "aaaaaaaB" has a capital but seven a's, and "Xalice smithX" holds the common name in
  // lower case, so the name check must not depend on letter case.
  const std::pair<const char*, const char*> refused[] = {
      {"short\n", "Password too short.\n\nPasswords must:\n"},
      {"all lower case\n", "The new password must contain an upper case character."},
      {"aaaaaaaB\n", "The new password contains too many instances of one character."},
      {"Xalice smithX\n", "The new password cannot contain a substring of the user name."},
  };
  for (const auto& [password, message] : refused) {
    Outcome outcome = Admin(
        {"issue", "--ca", "ca", "--name", "cn=Alice Smith,o=Example", "--password-stdin", "--out", "alice.epf"},
        password);
    EXPECT_EQ(1, outcome.status) << password;
    EXPECT_NE(std::string::npos, outcome.err.find(message)) << outcome.err;
    // Checked after every refusal, so a refused issue never leaves a profile behind.
    EXPECT_FALSE(std::filesystem::exists(Path("alice.epf")));
  }
  // The same too-short password is accepted with --server, because a server proxy's profile is not
  // held to the rule.
  EXPECT_EQ(0, Admin({"issue", "--ca", "ca", "--name", "cn=Server One,o=Example", "--password-stdin", "--out",
                      "server.epf", "--server"},
                     "short\n")
                   .status);
}

// Authorization codes and temporary passwords come from a file or standard
// input, never from the command line.
TEST_F(AdminToolTest, RegistrationSecretsNeverComeFromTheCommandLine) {
  CreateAuthority();
  // One file gives both secrets as key=value lines; the last case row reads it through
  // --secrets-file.
  std::ofstream(Path("secrets")) << "auth=CODE-0001\ntemp-password=87654321\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    const char* shown;
  };
  // The first two rows try to pass a secret as an option and are rejected as unknown options; the
  // next three omit the secrets source or one needed key; the last two succeed, one of them with a
  // CRLF line ending on stdin.
  const std::vector<Case> cases = {
      {{"register-enrollment", "--ca", "ca", "--ref", "10000001", "--auth", "CODE", "--name", "cn=A,o=Example"},
       "",
       2,
       "unknown option: --auth"},
      {{"register-card", "--ca", "ca", "--card", "4000123412341234", "--temp-password", "87654321", "--ref",
        "10000002", "--name", "cn=A,o=Example", "--secrets-stdin"},
       "auth=X\n",
       2,
       "unknown option: --temp-password"},
      {{"register-enrollment", "--ca", "ca", "--ref", "10000001", "--name", "cn=A,o=Example"},
       "",
       2,
       "--secrets-stdin"},
      {{"register-enrollment", "--ca", "ca", "--ref", "10000001", "--name", "cn=A,o=Example", "--secrets-stdin"},
       "temp-password=1\n",
       1,
       "no auth="},
      {{"register-card", "--ca", "ca", "--card", "4000123412341234", "--ref", "10000002", "--name",
        "cn=A,o=Example", "--secrets-stdin"},
       "auth=CODE-0002\n",
       1,
       "no temp-password="},
      {{"register-enrollment", "--ca", "ca", "--ref", "10000001", "--name", "cn=A,o=Example", "--secrets-stdin"},
       "auth=CODE-0001\r\n",
       0,
       "Registered enrollment 10000001"},
      {{"register-card", "--ca", "ca", "--card", "4000123412341234", "--ref", "10000002", "--name",
        "cn=B,o=Example", "--secrets-file", "secrets"},
       "",
       0,
       "for enrollment 10000002"},
  };
  // The rows share one authority folder and run in order, so the store read afterwards holds only
  // what the two successful rows wrote.
  for (const Case& row : cases) {
    Outcome outcome = Admin(row.arguments, row.input);
    EXPECT_EQ(row.status, outcome.status) << row.arguments[0] << ": " << outcome.err;
    // Output and errors are searched together, because success messages go to stdout and refusals
    // go to stderr.
    EXPECT_NE(std::string::npos, (outcome.err + outcome.out).find(row.shown)) << outcome.err << outcome.out;
  }
  std::string store = ReadAll(Path("ca/enrollments.txt"));
  // "CODE-000" matches both CODE-0001 and CODE-0002, so neither code may appear in the store in
  // plain form.
  EXPECT_EQ(std::string::npos, store.find("CODE-000"));
  EXPECT_EQ(std::string::npos, store.find("87654321"));
}

TEST_F(AdminToolTest, RefusesBadRequestsClearly) {
  CreateAuthority();
  // A file holding only a newline gives an empty password, which issue refuses.
  std::ofstream(Path("empty-password")) << "\n";
  // taken.epf is not a profile: issue must refuse to overwrite it without --force, and show must
  // report that it is not a profile.
  std::ofstream(Path("taken.epf")) << "keep me";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  // Rows with two password sources, or none, are usage errors (2); a password passed with
  // --password is an unknown option; a bad --days value or a bad name is a refused request (1).
  const std::vector<Case> cases = {
      {{}, 2, "usage"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"create-ca", "--dir", "x"}, 2, "needs --dir and --name"},
      {{"create-ca", "--dir", "x", "--name", "nonsense"}, 1, "not a distinguished name"},
      {{"create-ca", "--dir", "x", "--name", "o=X", "--days", "0"}, 1, "--days"},
      {{"issue", "--ca", "ca", "--name", "cn=A,o=Example", "--out", "a.epf"}, 2, "--password-file"},
      {{"issue", "--ca", "ca", "--name", "cn=A,o=Example", "--out", "a.epf", "--password-file", "password",
        "--password-stdin"},
       2,
       "--password-file"},
      {{"issue", "--ca", "ca", "--name", "cn=A,o=Example", "--out", "a.epf", "--password-file", "nofile"},
       1,
       "cannot read the password file"},
      {{"issue", "--ca", "ca", "--name", "cn=A,o=Example", "--out", "a.epf", "--password-file", "empty-password"},
       1,
       "empty"},
      {{"issue", "--ca", "noca", "--name", "cn=A,o=Example", "--out", "a.epf", "--password-file", "password"},
       1,
       "no authority"},
      {{"issue", "--ca", "ca", "--name", "cn=A,,o=Example", "--out", "a.epf", "--password-file", "password"},
       1,
       "not a distinguished name"},
      {{"issue", "--ca", "ca", "--name", "cn=A,o=Example", "--out", "taken.epf", "--password-file", "password"},
       1,
       "--force"},
      {{"issue", "--ca", "ca", "--name", "cn=A,o=Example", "--out", "a.epf", "--password-file", "password",
        "--days", "ten"},
       1,
       "--days"},
      {{"issue", "--ca", "ca", "--name", "cn=A,o=Example", "--out", "a.epf", "--password", "secret"},
       2,
       "unknown option"},
      {{"show"}, 2, "exactly one"},
      {{"show", "missing.epf"}, 1, "cannot read"},
      {{"show", "taken.epf"}, 1, "not a profile"},
  };
  for (const Case& row : cases) {
    Outcome outcome = Admin(row.arguments);
    // An empty argument list is printed as "(none)", because arguments[0] would be out of range.
    std::string command = row.arguments.empty() ? "(none)" : row.arguments[0];
    EXPECT_EQ(row.status, outcome.status) << command << ": " << outcome.err;
    EXPECT_NE(std::string::npos, outcome.err.find(row.message)) << command << ": " << outcome.err;
  }
  // No refused row may have touched the existing file or created a.epf.
  EXPECT_EQ("keep me", ReadAll(Path("taken.epf")));
  EXPECT_FALSE(std::filesystem::exists(Path("a.epf")));
}

TEST_F(AdminToolTest, ReplacesAProfileOnlyWhenForced) {
  CreateAuthority();
  std::ofstream(Path("taken.epf")) << "old";
  // With --force, issue replaces the non-profile file, and show can then read the result as a
  // profile.
  Outcome forced = Admin({"issue", "--ca", "ca", "--name", "cn=A,o=Example", "--out", "taken.epf",
                          "--password-file", "password", "--force"});
  EXPECT_EQ(0, forced.status) << forced.err;
  EXPECT_EQ(0, Admin({"show", "taken.epf"}).status);
}

}  // namespace

TEST_F(AdminToolTest, RevokesByProfileCertificateOrNameIntoASignedList) {
  CreateAuthority();
  // ASSERT inside this lambda returns only from the lambda; the test body goes on.
  auto issue = [&](const char* name, const char* out) {
    Outcome made = Admin({"issue", "--ca", "ca", "--name", name, "--password-file", "password", "--out", out});
    ASSERT_EQ(0, made.status) << made.err;
  };
  issue("cn=Alice Smith,o=Example", "alice1.epf");
  // Two profiles for the same name give two certificates, which the revoke-by-name step must catch
  // together.
  issue("cn=Alice Smith,o=Example", "alice2.epf");
  issue("cn=Bob Jones,o=Example", "bob.epf");
  // Reads the serial of a profile's certificate in the form CertificateRegister uses, so it can be
  // compared with the revoked set.
  auto serialOf = [&](const char* profile) {
    session::Profile loaded;
    EXPECT_EQ(session::ProfileStore::Result::kDone, session::ProfileStore::Load(Path(profile).c_str(), loaded));
    return CertificateRegister::SerialOf(loaded.GetCertificate());
  };
  // Loads the authority certificate so that ReadRevoked can check the list against it, and returns
  // the serials currently listed as revoked.
  auto revoked = [&] {
    session::EvpPkeyPtr key;
    session::X509Ptr authority;
    std::string error;
    std::set<std::string> serials;
    bool missing = true;
    EXPECT_TRUE(AuthorityFolder::Load(Path("ca"), key, authority, error)) << error;
    EXPECT_TRUE(CertificateRegister::ReadRevoked(Path("ca/crl.pem"), authority.get(), serials, missing, error))
        << error;
    return serials;
  };

  Outcome byProfile = Admin({"revoke", "--ca", "ca", "--profile", "bob.epf"});
  ASSERT_EQ(0, byProfile.status) << byProfile.err;
  EXPECT_NE(std::string::npos, byProfile.out.find("Revoked 1 certificate(s) of cn=Bob Jones,o=Example"))
      << byProfile.out;
  // Revoking by profile lists exactly Bob's one serial.
  EXPECT_EQ(std::set<std::string>{serialOf("bob.epf")}, revoked());
  Outcome byName = Admin({"revoke", "--ca", "ca", "--name", "cn=Alice Smith,o=Example"});
  ASSERT_EQ(0, byName.status) << byName.err;
  // Revoking by name adds both of Alice's certificates to Bob's, which is already listed, giving
  // three serials.
  EXPECT_EQ((std::set<std::string>{serialOf("bob.epf"), serialOf("alice1.epf"), serialOf("alice2.epf")}),
            revoked());
  // The list is a CRL the openssl command reads too.
  EXPECT_EQ(0, std::system(("openssl crl -in '" + Path("ca/crl.pem") + "' -noout -CAfile '" + Path("ca/ca.pem") +
                            "' 2>/dev/null")
                               .c_str()));

  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  // Giving no selector, or two of them, is a usage error; a name with no issued certificate and an
  // unreadable certificate file are refusals.
  const Case cases[] = {
      {{"revoke", "--ca", "ca"}, 2, "revoke needs --ca and one of"},
      {{"revoke", "--ca", "ca", "--profile", "bob.epf", "--name", "cn=X"}, 2, "revoke needs --ca and one of"},
      {{"revoke", "--ca", "ca", "--name", "cn=Nobody,o=Example"}, 1, "has issued no certificate for"},
      {{"revoke", "--ca", "ca", "--certificate", "missing.pem"}, 1, "cannot read the certificate"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Admin(c.arguments);
    EXPECT_EQ(c.status, outcome.status) << c.message;
    EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << outcome.err;
  }
  Outcome again = Admin({"revoke", "--ca", "ca", "--profile", "bob.epf"});
  // Revoking a certificate that is already listed counts nothing new.
  EXPECT_NE(std::string::npos, again.out.find("Revoked 0 certificate(s)")) << again.out;
}
