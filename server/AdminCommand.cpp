/*
 * Implements the velgrade-admin command line. Run handles help and version, splits the remaining
 * words into options and positional arguments, and dispatches on the first word to the authority,
 * issue, revoke, show and enrollment commands. Each command checks its own option set, then works
 * through the authority folder, profile store, certificate authority and certificate register,
 * writing results to out and errors to err. Run and the commands defined here return 0 on success,
 * 1 for a failure while working and 2 for misuse of the command line.
 */
#include "server/AdminCommand.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <openssl/pem.h>

#include <set>

#include "platform/VersionInfo.h"
#include "server/AuthorityFolder.h"
#include "server/CertificateRegister.h"
#include "server/EnrollmentAdmin.h"
#include "server/PasswordInput.h"
#include "session/CertificateAuthority.h"
#include "session/DistinguishedName.h"
#include "session/ProfileStore.h"
#include "validation/PasswordRule.h"

using platform::GetOwnVersionBlock;

namespace {

// Upper bound for --days, a hundred years of 365 days; ParseDays rejects anything larger.
constexpr long kMaxDays = 36500;
// Lifetimes in days used when --days is absent: 3650 for an authority, 365 for a profile.
constexpr long kDefaultAuthorityDays = 3650;
constexpr long kDefaultProfileDays = 365;
// Certificates start a little in the past so that a peer whose clock is
// slightly behind accepts them at once.
constexpr time_t kBackdate = 300;

// Options without a value; ParseOptions records each with an empty string.
const std::set<std::string> kFlags = {"--force", "--server", "--password-stdin", "--secrets-stdin"};
// Options that take the next word as their value, whatever it looks like, even a word starting
// with --.
const std::set<std::string> kValued = {
    "--dir",  "--name",   "--days",   "--ca",     "--password-file", "--out",     "--ref",
    "--card", "--field2", "--field3", "--listen", "--secrets-file",  "--profile", "--certificate"};

// Prefixes the message and returns exit code 1, so a command can end with return Fail(...).
int Fail(std::ostream& err, const std::string& message) {
  err << "velgrade-admin: " << message << "\n";
  return 1;
}

// Converts through struct tm; a time that cannot be converted prints as (unreadable) instead of
// failing the command.
std::string FormatTime(const ASN1_TIME* time) {
  struct tm parts {};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return "(unreadable)";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

bool Has(const std::map<std::string, std::string>& options, const char* name) { return options.count(name) != 0; }

// A certificate from a PEM or DER file; null when there is none.
session::X509Ptr ReadCertificate(const std::string& path) {
  session::BioPtr file(BIO_new_file(path.c_str(), "r"));
  if (!file) return nullptr;
  session::X509Ptr certificate(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
  // PEM is tried first; on failure the file is rewound and read as DER, but if the rewind fails
  // the null PEM result is returned.
  if (certificate || BIO_reset(file.get()) != 0) return certificate;
  return session::X509Ptr(d2i_X509_bio(file.get(), nullptr));
}

// The certificate of a profile file; null with error when it cannot be read.
session::X509Ptr ProfileCertificate(const std::string& path, std::string& error) {
  session::Profile profile;
  if (session::ProfileStore::Load(path.c_str(), profile) != session::ProfileStore::Result::kDone) {
    error = "cannot read the profile " + path;
    return nullptr;
  }
  // X509_up_ref gives the returned pointer its own reference, independent of the local profile
  // destroyed on return.
  X509_up_ref(profile.GetCertificate());
  return session::X509Ptr(profile.GetCertificate());
}

}  // namespace

int AdminCommand::Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // With no arguments, usage goes to err with status 2; an explicit help request prints it to out
  // with status 0.
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "help") {
    PrintUsage(arguments.empty() ? err : out);
    return arguments.empty() ? 2 : 0;
  }
  if (arguments[0] == "--version") {
    out << "velgrade-admin " << GetOwnVersionBlock().productVersionText.Text() << "\n";
    return 0;
  }
  Options options;
  std::vector<std::string> positional;
  std::string error;
  std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (!ParseOptions(rest, options, positional, error)) {
    err << "velgrade-admin: " << error << "\n";
    PrintUsage(err);
    return 2;
  }
  const std::string& command = arguments[0];
  // Every command except show must have no positional words, and show must have no options;
  // anything else falls through to the usage error.
  if (command == "create-ca" && positional.empty()) return CreateAuthority(options, out, err);
  if (command == "issue" && positional.empty()) return Issue(options, out, err);
  if (command == "register-enrollment" && positional.empty())
    return EnrollmentAdmin::RegisterEnrollment(options, out, err);
  if (command == "register-card" && positional.empty()) return EnrollmentAdmin::RegisterCard(options, out, err);
  if (command == "serve-enrollment" && positional.empty()) return EnrollmentAdmin::Serve(options, out, err);
  if (command == "revoke" && positional.empty()) return Revoke(options, out, err);
  if (command == "show" && options.empty()) return Show(positional, out, err);
  err << "velgrade-admin: unknown command or stray arguments: " << command << "\n";
  PrintUsage(err);
  return 2;
}

// Any word not starting with -- is positional. Each option may appear once: --days 30 --days 40
// fails on the second, and a valued option as the last word fails for lack of a value.
bool AdminCommand::ParseOptions(const std::vector<std::string>& arguments, Options& options,
                                std::vector<std::string>& positional, std::string& error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.compare(0, 2, "--") != 0) {
      positional.push_back(argument);
      continue;
    }
    if (options.count(argument) != 0) {
      error = "option given twice: " + argument;
      return false;
    }
    if (kFlags.count(argument) != 0) {
      options[argument] = "";
    } else if (kValued.count(argument) != 0) {
      if (i + 1 >= arguments.size()) {
        error = "option needs a value: " + argument;
        return false;
      }
      options[argument] = arguments[++i];
    } else {
      error = "unknown option: " + argument;
      return false;
    }
  }
  return true;
}

// The end pointer and errno reject empty text, trailing characters and overflow. For example, "30"
// gives 30, "30x" stops at x and fails, and "0" and "36501" fail the range. Leading spaces and a
// plus sign pass, since strtol accepts them.
bool AdminCommand::ParseDays(const Options& options, long fallback, long& days, std::string& error) {
  auto found = options.find("--days");
  if (found == options.end()) {
    days = fallback;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  days = std::strtol(found->second.c_str(), &end, 10);
  if (found->second.empty() || *end != 0 || errno != 0 || days < 1 || days > kMaxDays) {
    error = "--days must be a whole number from 1 to " + std::to_string(kMaxDays) + ": " + found->second;
    return false;
  }
  return true;
}

int AdminCommand::CreateAuthority(const Options& options, std::ostream& out, std::ostream& err) {
  if (!Has(options, "--dir") || !Has(options, "--name")) {
    err << "velgrade-admin: create-ca needs --dir and --name\n";
    return 2;
  }
  // Options that belong to issue are refused here rather than silently ignored.
  for (const char* unwanted : {"--ca", "--out", "--server", "--password-file", "--password-stdin"}) {
    if (Has(options, unwanted)) {
      err << "velgrade-admin: create-ca does not take " << unwanted << "\n";
      return 2;
    }
  }
  std::string error;
  long days = 0;
  if (!ParseDays(options, kDefaultAuthorityDays, days, error)) return Fail(err, error);
  session::X509NamePtr name = session::DistinguishedName::Parse(options.at("--name"));
  if (!name) return Fail(err, "not a distinguished name: " + options.at("--name"));
  if (!AuthorityFolder::Create(options.at("--dir"), name.get(), days, Has(options, "--force"), error))
    return Fail(err, error);
  out << "Created the authority " << session::DistinguishedName::Format(name.get()) << " in "
      << options.at("--dir") << ", valid for " << days << " days.\n";
  return 0;
}

int AdminCommand::Issue(const Options& options, std::ostream& out, std::ostream& err) {
  // The equality is true when neither or both password sources are given, so exactly one is
  // required.
  if (!Has(options, "--ca") || !Has(options, "--name") || !Has(options, "--out") ||
      Has(options, "--password-file") == Has(options, "--password-stdin")) {
    err << "velgrade-admin: issue needs --ca, --name, --out and one of --password-file or --password-stdin\n";
    return 2;
  }
  if (Has(options, "--dir")) {
    err << "velgrade-admin: issue does not take --dir (the authority is --ca)\n";
    return 2;
  }
  std::string error;
  long days = 0;
  if (!ParseDays(options, kDefaultProfileDays, days, error)) return Fail(err, error);
  session::X509NamePtr subject = session::DistinguishedName::Parse(options.at("--name"));
  if (!subject) return Fail(err, "not a distinguished name: " + options.at("--name"));
  const std::string& outPath = options.at("--out");
  bool replace = Has(options, "--force");
  // Checked before the authority is loaded, the password read or a key generated; Save still
  // receives replace, and its failure message mentions an existing file when replace is off.
  struct stat existing {};
  if (!replace && ::stat(outPath.c_str(), &existing) == 0)
    return Fail(err, outPath + " exists (use --force to replace it)");
  session::EvpPkeyPtr authorityKey;
  session::X509Ptr authority;
  if (!AuthorityFolder::Load(options.at("--ca"), authorityKey, authority, error)) return Fail(err, error);

  std::string password;
  bool read = Has(options, "--password-file")
                  ? PasswordInput::FromFile(options.at("--password-file"), password, error)
                  : PasswordInput::FromStandardInput(password, error);
  if (!read) return Fail(err, error);
  // A person's password follows the rule of the password dialogs; a server
  // proxy's comes from its password file.
  GString refusal;
  // --server skips the rule check; a refused password is wiped before returning.
  if (!Has(options, "--server") &&
      !PasswordRule::Check(options.at("--name").c_str(), password.c_str(), nullptr, refusal)) {
    PasswordInput::Wipe(password);
    return Fail(err, refusal.Text());
  }

  // Validity runs from kBackdate seconds before now to days times 86400 seconds after it: --days
  // 365 gives now-300 to now+31536000.
  time_t now = time(nullptr);
  session::EvpPkeyPtr key = session::CertificateAuthority::GenerateKey();
  auto role = Has(options, "--server") ? session::CertificateAuthority::Role::kServer
                                       : session::CertificateAuthority::Role::kUser;
  // Each step runs only if the previous one produced something, so a single failure message covers
  // key, certificate and profile.
  session::X509Ptr certificate =
      key ? session::CertificateAuthority::Issue(authorityKey.get(), authority.get(), subject.get(), key.get(),
                                                 role, now - kBackdate, now + days * 86400)
          : nullptr;
  session::Profile profile;
  bool made =
      certificate && session::Profile::Create(key.get(), certificate.get(), authority.get(), password.data(),
                                              password.size(), session::KdfCost::Default(), profile);
  // The password is wiped whether or not the profile was made, before any later return.
  PasswordInput::Wipe(password);
  if (!made) return Fail(err, "cannot make the key, certificate or profile");
  if (session::ProfileStore::Save(outPath.c_str(), profile, replace) != session::ProfileStore::Result::kDone)
    return Fail(err, "cannot write " + outPath + (replace ? "" : " (it may exist: use --force to replace it)"));
  // Recorded only after the profile is saved; a failure here only warns, and the profile can still
  // be revoked by --profile.
  if (!CertificateRegister(options.at("--ca")).Record(certificate.get()))
    err << "velgrade-admin: warning: cannot note the certificate in the authority's register; revoke it by profile\n";
  out << "Issued a " << (role == session::CertificateAuthority::Role::kServer ? "server" : "user")
      << " profile for " << session::DistinguishedName::Format(subject.get()) << " in " << outPath
      << ", valid until " << FormatTime(X509_get0_notAfter(certificate.get())) << ".\n";
  return 0;
}

int AdminCommand::Revoke(const Options& options, std::ostream& out, std::ostream& err) {
  // Each Has adds 0 or 1, so ways counts the identity options given; options.size() of 2 then
  // allows nothing besides --ca and that one option.
  int ways = Has(options, "--profile") + Has(options, "--certificate") + Has(options, "--name");
  if (!Has(options, "--ca") || ways != 1 || options.size() != 2) {
    err << "velgrade-admin: revoke needs --ca and one of --profile, --certificate or --name\n";
    return 2;
  }
  std::string error;
  session::EvpPkeyPtr authorityKey;
  session::X509Ptr authority;
  if (!AuthorityFolder::Load(options.at("--ca"), authorityKey, authority, error)) return Fail(err, error);
  CertificateRegister record(options.at("--ca"));
  std::vector<std::string> serials;
  std::string whose;
  // By name, every serial the register lists for the formatted name is revoked; otherwise the
  // single certificate must be issued by this authority and its serial is taken.
  if (Has(options, "--name")) {
    session::X509NamePtr subject = session::DistinguishedName::Parse(options.at("--name"));
    if (!subject) return Fail(err, "not a distinguished name: " + options.at("--name"));
    whose = session::DistinguishedName::Format(subject.get());
    if (!record.SerialsOf(whose, serials)) return Fail(err, "cannot read the authority's register");
    if (serials.empty()) return Fail(err, "the authority has issued no certificate for " + whose);
  } else {
    session::X509Ptr certificate = Has(options, "--profile") ? ProfileCertificate(options.at("--profile"), error)
                                                             : ReadCertificate(options.at("--certificate"));
    // Only ProfileCertificate sets error, so an empty error means the --certificate file could not
    // be read.
    if (!certificate)
      return Fail(err, error.empty() ? "cannot read the certificate " + options.at("--certificate") : error);
    if (X509_check_issued(authority.get(), certificate.get()) != X509_V_OK)
      return Fail(err, "the certificate was not issued by the authority in " + options.at("--ca"));
    whose = session::DistinguishedName::Format(X509_get_subject_name(certificate.get()));
    serials.push_back(CertificateRegister::SerialOf(certificate.get()));
  }
  size_t added = 0;
  // added counts serials newly revoked: 3 serials with 1 added prints 1 revoked and 2 already
  // revoked.
  if (!record.Revoke(authorityKey.get(), authority.get(), serials, added, error)) return Fail(err, error);
  out << "Revoked " << added << " certificate(s) of " << whose << " (" << serials.size() - added
      << " already revoked); the revocation list is " << record.RevocationPath() << ".\n";
  return 0;
}

int AdminCommand::Show(const std::vector<std::string>& positional, std::ostream& out, std::ostream& err) {
  if (positional.size() != 1) {
    err << "velgrade-admin: show needs exactly one profile file\n";
    return 2;
  }
  const std::string& path = positional[0];
  session::Profile profile;
  // kUnreadable gets its own message; every other result besides kDone is reported as not a
  // profile or damaged.
  switch (session::ProfileStore::Load(path.c_str(), profile)) {
    case session::ProfileStore::Result::kDone:
      break;
    case session::ProfileStore::Result::kUnreadable:
      return Fail(err, "cannot read " + path);
    default:
      return Fail(err, path + " is not a profile or is damaged");
  }
  // A raw pointer with no reference taken, valid only while profile lives.
  X509* certificate = profile.GetCertificate();
  out << "Name: " << session::DistinguishedName::Format(X509_get_subject_name(certificate)) << "\n"
      << "Kind: " << (profile.IsServer() ? "server" : "user") << "\n"
      << "Issuer: " << session::DistinguishedName::Format(X509_get_issuer_name(certificate)) << "\n"
      << "Valid from: " << FormatTime(X509_get0_notBefore(certificate)) << "\n"
      << "Valid until: " << FormatTime(X509_get0_notAfter(certificate)) << "\n"
      << "EncryptWith: " << profile.GetEncryptWith() << "\n";
  return 0;
}

// Lists every subcommand Run dispatches and their options; the option names must match kFlags and
// kValued for ParseOptions to accept them.
void AdminCommand::PrintUsage(std::ostream& stream) {
  stream << "usage:\n"
            "  velgrade-admin create-ca --dir D --name \"o=Example\" [--days N] [--force]\n"
            "  velgrade-admin issue --ca D --name \"cn=Alice Smith,o=Example\"\n"
            "      (--password-file F | --password-stdin) --out alice.epf [--days N] [--server] [--force]\n"
            "  velgrade-admin show alice.epf\n"
            "  velgrade-admin revoke --ca D (--profile alice.epf | --certificate alice.pem | --name DN)\n"
            "  velgrade-admin register-enrollment --ca D --ref N --name DN (--secrets-file F | --secrets-stdin)\n"
            "  velgrade-admin register-card --ca D --card NUMBER [--field2 X] [--field3 Y] --ref N --name DN\n"
            "      (--secrets-file F | --secrets-stdin)\n"
            "      the secrets are the lines auth=CODE and (register-card) temp-password=P\n"
            "  velgrade-admin serve-enrollment --ca D --listen 127.0.0.1:PORT\n"
            "  velgrade-admin --help | --version\n";
}
