/*
 * Carries out the enrollment subcommands. Each one checks its options, reads secrets from a file
 * or from standard input, and hands derived values to EnrollmentStore. A plain enrollment stores a
 * MAC key derived from the reference number and authorization code, together with the subject
 * name. A card holder's entry is stored first, then the same enrollment. Secret copies are wiped
 * once they have been used. Serve opens EnrollmentService on the authority folder and runs
 * EnrollmentListener until it returns.
 */
#include "server/EnrollmentAdmin.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/BinData.h"
#include "common/GString.h"
#include "credentials/CardText.h"
#include "credentials/CliDecryptor.h"
#include "server/EnrollmentListener.h"
#include "server/EnrollmentService.h"
#include "server/EnrollmentStore.h"
#include "server/PasswordInput.h"
#include "session/DistinguishedName.h"
#include "session/EnrollmentMessage.h"

using credentials::CardText;
using credentials::CliDecryptor;

namespace {

// This always returns 1, the status for a failed operation, so callers can return it directly.
int Fail(std::ostream& err, const std::string& message) {
  err << "velgrade-admin: " << message << "\n";
  return 1;
}

bool HasAll(const EnrollmentAdmin::Options& options, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (options.count(name) == 0 || options.at(name).empty()) return false;
  return true;
}

// Exactly one source of secrets.
bool HasSecretSource(const EnrollmentAdmin::Options& options) {
  // Giving both sources, or neither, fails this check and leads to a usage error.
  return (options.count("--secrets-file") != 0) != (options.count("--secrets-stdin") != 0);
}

std::string Value(const EnrollmentAdmin::Options& options, const char* name) {
  auto found = options.find(name);
  return found == options.end() ? std::string() : found->second;
}

BinData BytesOf(const std::string& text) { return BinData(text.data(), text.size()); }

std::string TextOf(const GString& text) { return std::string(text.Text(), text.Size()); }

}  // namespace

bool EnrollmentAdmin::ParseReference(const std::string& text, int32_t& reference) {
  // Allowing only digits rejects signs, spaces and hex. Up to 10 digits ("9999999999") are parsed
  // and then range-checked, while leading zeros are allowed ("007" gives 7).
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  // Both ERANGE and values above INT32_MAX are refused, so "2147483648" fails even where long is
  // 64 bits.
  if (errno != 0 || value > INT32_MAX) return false;
  reference = static_cast<int32_t>(value);
  return true;
}

int EnrollmentAdmin::AddEnrollment(const Options& options, int32_t reference, const std::string& code,
                                   std::ostream& err) {
  const std::string name = options.at("--name");
  // The name is checked before any key is derived or any store is opened.
  if (!session::DistinguishedName::Parse(name)) return Fail(err, "not a distinguished name: " + name);
  std::string macKey = session::EnrollmentMessage::DeriveMacKey(reference, code);
  EnrollmentStore::Result added = EnrollmentStore(options.at("--ca")).AddEnrollment(reference, macKey, name);
  // The derived key is wiped whatever the store returned.
  OPENSSL_cleanse(macKey.data(), macKey.size());
  // EnrollmentStore reports an existing reference number as kExists.
  if (added == EnrollmentStore::Result::kExists)
    return Fail(err, "reference number " + std::to_string(reference) + " is already registered");
  if (added != EnrollmentStore::Result::kDone) return Fail(err, "cannot write the enrollment store");
  return 0;
}

bool EnrollmentAdmin::ReadSecrets(const Options& options, std::initializer_list<const char*> wanted,
                                  Options& secrets, std::ostream& err) {
  std::string text;
  std::string error;
  bool read = options.count("--secrets-file") != 0
                  ? PasswordInput::AllFromFile(options.at("--secrets-file"), text, error)
                  : PasswordInput::AllFromStandardInput(text, error);
  if (!read) {
    Fail(err, error);
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A CRLF line ending loses its '\r', so "auth=AB12\r\n" gives auth = "AB12".
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    // The search may find an '=' on a later line, so it counts only if it comes before this line's
    // end. Lines with no '=' are ignored, and a repeated name keeps its last value.
    size_t equals = text.find('=', start);
    if (equals < stop) secrets[text.substr(start, equals - start)] = text.substr(equals + 1, stop - equals - 1);
    start = end + 1;
  }
  // The raw text is wiped once the values have been copied out.
  PasswordInput::Wipe(text);
  for (const char* name : wanted) {
    // An empty value fails the same way as a missing name, and every secret read so far is wiped
    // first.
    if (secrets.count(name) == 0 || secrets.at(name).empty()) {
      WipeSecrets(secrets);
      Fail(err, std::string("the secrets give no ") + name + "=");
      return false;
    }
  }
  return true;
}

void EnrollmentAdmin::WipeSecrets(Options& secrets) {
  for (auto& [name, value] : secrets) PasswordInput::Wipe(value);
  secrets.clear();
}

int EnrollmentAdmin::RegisterEnrollment(const Options& options, std::ostream& out, std::ostream& err) {
  if (!HasAll(options, {"--ca", "--ref", "--name"}) || !HasSecretSource(options)) {
    err << "velgrade-admin: register-enrollment needs --ca, --ref, --name and one of --secrets-file or "
           "--secrets-stdin\n";
    // Exit status 2 marks a command line that is wrong, unlike the status 1 that Fail returns.
    return 2;
  }
  int32_t reference = 0;
  if (!ParseReference(options.at("--ref"), reference))
    return Fail(err, "not a reference number: " + options.at("--ref"));
  Options secrets;
  if (!ReadSecrets(options, {"auth"}, secrets, err)) return 1;
  int status = AddEnrollment(options, reference, secrets.at("auth"), err);
  // The secrets are wiped whether or not the registration succeeded.
  WipeSecrets(secrets);
  if (status == 0) out << "Registered enrollment " << reference << "\n";
  return status;
}

int EnrollmentAdmin::RegisterCard(const Options& options, std::ostream& out, std::ostream& err) {
  if (!HasAll(options, {"--ca", "--card", "--ref", "--name"}) || !HasSecretSource(options)) {
    err << "velgrade-admin: register-card needs --ca, --card, --ref, --name and one of --secrets-file or "
           "--secrets-stdin\n";
    return 2;
  }
  int32_t reference = 0;
  if (!ParseReference(options.at("--ref"), reference))
    return Fail(err, "not a reference number: " + options.at("--ref"));
  Options secrets;
  if (!ReadSecrets(options, {"auth", "temp-password"}, secrets, err)) return 1;
  int status = AddCardHolder(options, reference, secrets, out, err);
  WipeSecrets(secrets);
  return status;
}

int EnrollmentAdmin::AddCardHolder(const Options& options, int32_t reference, const Options& secrets,
                                   std::ostream& out, std::ostream& err) {
  // Fields that were not given are passed as empty strings.
  GString card = CardText::Compose(options.at("--card").c_str(), Value(options, "--field2").c_str(),
                                   Value(options, "--field3").c_str());
  // Passing the raw text to the decryptor makes a copy, so the card's clear text can be wiped
  // straight away.
  CliDecryptor keys(BytesOf(secrets.at("temp-password")), BinData(card.Text(), card.Size()));
  card.Wipe();
  if (keys.Prepare() != 0) return Fail(err, "cannot derive the card holder's key");
  BinData identifier;
  // The registration identifier derived from the card text and temporary password is the card
  // holder entry's key in the store.
  keys.GetRegistrationIdentifier(identifier);
  GString encryptedReference, encryptedCode;
  // The reference is encrypted as typed on the command line, so "007" stays "007" and is not
  // rewritten as 7.
  if (keys.Encrypt(BytesOf(options.at("--ref")), encryptedReference) != kSkOk ||
      keys.Encrypt(BytesOf(secrets.at("auth")), encryptedCode) != kSkOk)
    return Fail(err, "cannot encrypt the card holder's values");
  std::string identifierText(reinterpret_cast<const char*>(identifier.GetData()), identifier.GetLength());
  EnrollmentStore::Result added =
      EnrollmentStore(options.at("--ca"))
          .AddCardHolder(identifierText, TextOf(encryptedReference), TextOf(encryptedCode));
  if (added == EnrollmentStore::Result::kExists) return Fail(err, "this card holder is already registered");
  if (added != EnrollmentStore::Result::kDone) return Fail(err, "cannot write the enrollment store");
  // This runs only after the card holder's entry was stored. It registers the pending enrollment
  // under the same reference number and code.
  int status = AddEnrollment(options, reference, secrets.at("auth"), err);
  if (status == 0) out << "Registered card holder " << identifierText << " for enrollment " << reference << "\n";
  return status;
}

int EnrollmentAdmin::Serve(const Options& options, std::ostream& out, std::ostream& err) {
  if (!HasAll(options, {"--ca", "--listen"})) {
    err << "velgrade-admin: serve-enrollment needs --ca and --listen\n";
    return 2;
  }
  EnrollmentService service;
  std::string error;
  if (!service.Open(options.at("--ca"), error)) return Fail(err, error);
  EnrollmentListener listener(service);
  if (!listener.Listen(options.at("--listen"), out, error)) return Fail(err, error);
  // Serve returns only when the listener stops, and that ending counts as success.
  listener.Serve(err);
  return 0;
}
