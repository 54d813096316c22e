#pragma once

#include <initializer_list>
#include <map>
#include <ostream>
#include <string>

// The enrollment commands of velgrade-admin:
//
//   register-enrollment --ca D --ref N --name DN (--secrets-file F | --secrets-stdin)
//   register-card --ca D --card NUMBER [--field2 X] [--field3 Y] --ref N --name DN
//                 (--secrets-file F | --secrets-stdin)
//   serve-enrollment --ca D --listen 127.0.0.1:PORT
//
// The secrets never come from the command line, where any local user could
// read them: the file or standard input holds the line "auth=CODE" (the
// authorization code) and, for a card holder, "temp-password=P".
//
// A card holder's entry holds the reference number and authorization code
// encrypted under the key derived from card text and temporary password;
// the pending enrollment of the reference number is registered beside it.
// Each returns the exit status of AdminCommand::Run.
class EnrollmentAdmin {
 public:
  using Options = std::map<std::string, std::string>;

  static int RegisterEnrollment(const Options& options, std::ostream& out, std::ostream& err);
  static int RegisterCard(const Options& options, std::ostream& out, std::ostream& err);
  static int Serve(const Options& options, std::ostream& out, std::ostream& err);

 private:
  static bool ParseReference(const std::string& text, int32_t& reference);
  static int AddEnrollment(const Options& options, int32_t reference, const std::string& code, std::ostream& err);
  static int AddCardHolder(const Options& options, int32_t reference, const Options& secrets, std::ostream& out,
                           std::ostream& err);
  // Reads the lines "name=value" of --secrets-file or --secrets-stdin into
  // secrets; false (after a message) when the source cannot be read or a
  // wanted name is missing or empty.
  static bool ReadSecrets(const Options& options, std::initializer_list<const char*> wanted, Options& secrets,
                          std::ostream& err);
  // Overwrites every value, then empties the map.
  static void WipeSecrets(Options& secrets);
};
