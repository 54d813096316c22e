/*
 * Runs an enrollment from the console. ReadValues collects the reference number, authorization
 * code, operation and first URL from a parameter file or from argv switches, and marks the words
 * it consumed. Start then reads the profile path, the password and, in the financial edition, the
 * card data as lines from input. It checks them and hands them to the enrollment manager with
 * OnCompletion as the callback. OnCompletion reports the outcome on standard error, records the
 * new profile as the most recent one, and sets a flag that TakeSuccess returns once and then
 * clears.
 */
#include "app/ConsoleEnrollment.h"

#include <unistd.h>

#include <cstring>
#include <strings.h>
#include <vector>

#include "app/ConsoleFrontEnd.h"
#include "common/MessageIds.h"
#include "credentials/CardText.h"
#include "credentials/EnrollmentManager.h"
#include "credentials/SignOnManager.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "validation/PasswordRule.h"

using common::kMsgCannotDeleteFile;
using common::kMsgProfileAlreadyExists;
using common::kMsgProfileCreationInProgress;
using common::kMsgRegistrationCompleted;
using common::kMsgRegistrationFailed;
using credentials::CardText;
using credentials::EnrollmentManager;
using credentials::SignOnManager;
using engine::kMessageError;
using engine::kMessageInformation;
using engine::kMessageWarning;
using engine::Velgrade;
using platform::_access;
using platform::GetPrivateProfileStringA;
using platform::kAccessExists;
using platform::kAccessRead;
using platform::WritePrivateProfileStringA;

namespace app {

namespace {

// Set by a successful completion, taken by the console's loop.
bool g_enrollmentSucceeded = false;

// Section of the parameter file that holds the start values.
constexpr char kSection[] = "Velgrade";
// Section of the engine's configuration file where the recently used profiles are kept.
constexpr char kCorvaskSection[] = "Corvask Settings";
// Buffer sizes for GetPrivateProfileStringA, counting the terminating zero, so values hold at most
// 1023 and 29 characters.
constexpr DWORD kValueSize = 1024;
constexpr DWORD kOperationSize = 30;

// One recognised switch: its prefix, the Values member it fills (a pointer to member), and the
// longest value kept.
struct Switch {
  const char* prefix;
  GString ConsoleEnrollment::Values::*field;
  size_t limit;
};

// Each limit is its buffer size minus one, so a switch value is cut as a file value would be; a
// 40-character -operation= value keeps its first 29 characters.
const Switch kSwitches[] = {
    {"-referencenumber=", &ConsoleEnrollment::Values::referenceNumber, kValueSize - 1},
    {"-authorizationcode=", &ConsoleEnrollment::Values::authorizationCode, kValueSize - 1},
    {"-operation=", &ConsoleEnrollment::Values::operation, kOperationSize - 1},
    {"-initialbrowserurl=", &ConsoleEnrollment::Values::initialBrowserUrl, kValueSize - 1},
};

GString ReadKey(const char* file, const char* key, DWORD size) {
  // The buffer always has kValueSize bytes; size only limits the copy. A missing key yields the
  // empty default.
  char value[kValueSize] = {0};
  GetPrivateProfileStringA(kSection, key, "", value, size, file);
  return GString(value);
}

bool ReadAnswer(FILE* input, const char* prompt, bool secret, GString& line) {
  // The prompt is shown only on a terminal, so piped answers produce no prompts.
  if (isatty(fileno(input))) std::fprintf(stderr, "%s: ", prompt);
  return secret ? ConsoleFrontEnd::ReadSecretLine(input, line) : ConsoleFrontEnd::ReadLine(input, line);
}

void PrintLine(const char* text, int kind) {
  std::fputs(ConsoleFrontEnd::FormatMessageLine(text, kind).Text(), stderr);
}

GString FolderOf(const GString& path) {
  // Without a '/', the folder is "."; otherwise it is everything before the last slash, so
  // "/etc/x/a.ini" gives "/etc/x".
  int slash = path.ReverseFind('/');
  return slash < 0 ? GString(".") : path.Left(slash);
}

// The profile and its companion files go before a profile is created over
// them, as the user agreed. False (after message 116) when one stays.
bool DeleteProfileFiles(const GString& path) {
  static const char* const kCompanions[] = {"crl", "cch", "erl", "pab", "rch"};
  std::vector<GString> files{path};
  int dot = path.ReverseFind('.');
  // The companion names replace the profile's extension: "/p/user.epf" gives the stem "/p/user."
  // and then "/p/user.crl" and so on. A dot only in a folder name does not count, so "/p.d/user"
  // gives "/p.d/user.".
  GString stem = dot > path.ReverseFind('/') ? path.Left(dot + 1) : path + ".";
  for (const char* extension : kCompanions) files.push_back(stem + extension);
  for (const GString& file : files) {
    // Missing files are skipped. The first file that cannot be removed ends the loop, and files
    // removed before it stay removed.
    if (_access(file.Text(), kAccessExists) != 0) continue;
    if (::unlink(file.Text()) != 0) {
      PrintLine(ConsoleFrontEnd::LoadWithInserts(kMsgCannotDeleteFile, file, GString()).Text(), kMessageError);
      return false;
    }
  }
  return true;
}

// Message 115 and the answer read from input; true when the old profile
// may go (and has gone).
bool ConfirmOverwrite(Velgrade& engine, const GString& path, FILE* input) {
  GString question = ConsoleFrontEnd::LoadWithInserts(
      kMsgProfileAlreadyExists, SignOnManager::MakeShortName(path), FolderOf(engine.GetConfigFile()));
  PrintLine((question + " (yes/no)").Text(), kMessageWarning);
  GString answer;
  if (!ConsoleFrontEnd::ReadLine(input, answer)) return false;
  answer.Trim();
  // Only "yes" or "y" agree, in any letter case and with surrounding blanks trimmed. Any other
  // answer, or the end of input, keeps the profile and makes Start return false.
  if (strcasecmp(answer.Text(), "yes") != 0 && strcasecmp(answer.Text(), "y") != 0) return false;
  return DeleteProfileFiles(path);
}

}  // namespace

void ConsoleEnrollment::ReadValues(int argc, char** argv, Values& values, bool* used) {
  // A first word that does not start with '-' and names a readable file becomes the parameter
  // file, and its keys fill every field. Switches after it are only marked as consumed, not
  // applied, so the general option parser does not reject them.
  if (argc > 1 && argv[1][0] != '-' && _access(argv[1], kAccessRead) == 0) {
    used[1] = true;
    values.referenceNumber = ReadKey(argv[1], "referencenumber", kValueSize);
    values.authorizationCode = ReadKey(argv[1], "authorizationcode", kValueSize);
    values.operation = ReadKey(argv[1], "operation", kOperationSize);
    values.initialBrowserUrl = ReadKey(argv[1], "initialbrowserurl", kValueSize);
    for (int i = 2; i < argc; ++i)
      for (const Switch& option : kSwitches)
        if (std::strncmp(argv[i], option.prefix, std::strlen(option.prefix)) == 0) used[i] = true;
    return;
  }
  for (int i = 1; i < argc; ++i) {
    for (const Switch& option : kSwitches) {
      size_t length = std::strlen(option.prefix);
      // Each word is tested against every prefix. A repeated switch overwrites the earlier value,
      // so the last one wins.
      if (std::strncmp(argv[i], option.prefix, length) != 0) continue;
      GString value(argv[i] + length);
      if (value.Size() > option.limit) value = value.Left(static_cast<int>(option.limit));
      values.*option.field = value;
      used[i] = true;
    }
  }
}

bool ConsoleEnrollment::Start(Velgrade& engine, const Values& values, FILE* input) {
  // Only "recover", in any letter case, gives 0. Any other text, "create" included, gives 1 and
  // creates a profile.
  int newProfile = strcasecmp(values.operation.Text(), "recover") == 0 ? 0 : 1;
  GString path, password;
  if (!ReadAnswer(input, "Profile", false, path) || !ReadAnswer(input, "Password", true, password) ||
      path.IsEmpty()) {
    password.Wipe();
    PrintLine("Enrollment needs a profile path and a password.", kMessageError);
    return false;
  }
  GString refusal;
  // The password rule is checked against the profile path, with no old password.
  if (!PasswordRule::Check(path.Text(), password.Text(), nullptr, refusal)) {
    password.Wipe();
    PrintLine(refusal.Text(), kMessageError);
    return false;
  }
  // Only a create over an existing file asks. A recover never deletes anything.
  if (newProfile == 1 && _access(path.Text(), kAccessExists) == 0 && !ConfirmOverwrite(engine, path, input)) {
    password.Wipe();
    return false;
  }
  bool started = false;
  if (engine.IsFinancialEdition()) {
    GString card, temporary, field2, field3;
    // When the card number or the temporary password cannot be read, nothing more is asked and
    // started stays false, without a message. The two customer fields are read, but a failed read
    // is ignored, so they may be empty.
    if (ReadAnswer(input, "Card number", false, card) &&
        ReadAnswer(input, "Temporary password", true, temporary)) {
      ReadAnswer(input, "Customer field 2", false, field2);
      ReadAnswer(input, "Customer field 3", false, field3);
      GString text = CardText::Compose(card, field2, field3);
      started = EnrollmentManager::SendRegistration(engine, temporary.Text(), text.Text(), password.Text(),
                                                    path.Text(), newProfile, OnCompletion, &engine);
      // The composed card text is wiped as soon as the registration has been handed over.
      text.Wipe();
      if (!started) PrintLine(Velgrade::LoadMessage(kMsgRegistrationFailed).Text(), kMessageError);
    }
    card.Wipe();
    temporary.Wipe();
  } else {
    started =
        EnrollmentManager::CreateUser(engine, values.referenceNumber.Text(), values.authorizationCode.Text(),
                                      password.Text(), path.Text(), newProfile, &engine, OnCompletion);
  }
  password.Wipe();
  // The in-progress line appears only after a successful start, and only for the financial edition
  // or when GetSepByProxy is set.
  if (started && (engine.GetSepByProxy() || engine.IsFinancialEdition()))
    PrintLine(Velgrade::LoadMessage(kMsgProfileCreationInProgress).Text(), kMessageInformation);
  return started;
}

bool ConsoleEnrollment::TakeSuccess() {
  // Reading clears the flag, so one successful enrollment makes TakeSuccess true exactly once.
  bool succeeded = g_enrollmentSucceeded;
  g_enrollmentSucceeded = false;
  return succeeded;
}

void ConsoleEnrollment::OnCompletion(int success, const char* text1, const char* text2, void* context) {
  // The context is the engine that Start passed; a null context skips remembering the profile.
  auto* engine = static_cast<Velgrade*>(context);
  if (success) {
    g_enrollmentSucceeded = true;
    PrintLine(Velgrade::LoadMessage(kMsgRegistrationCompleted).Text(), kMessageInformation);
    // On success, text1 is stored as the most recently used profile.
    if (engine != nullptr) RememberProfile(engine->GetConfigFile().Text(), text1);
    return;
  }
  // A failure prints both texts on separate lines, with null texts printed as empty.
  GString text = GString("Velgrade Registration Error: ") + (text1 != nullptr ? text1 : "") + "\n" +
                 (text2 != nullptr ? text2 : "");
  PrintLine(text.Text(), kMessageError);
}

void ConsoleEnrollment::RememberProfile(const char* file, const char* profile) {
  // Copies from the highest slot down, so no slot is overwritten before it is copied: 3 to 4, 2 to
  // 3, 1 to 2, then the unnumbered LastProfile to LastProfile1 (digit 0 adds no suffix). An empty
  // source is not copied, so the slot it would have filled keeps its old value.
  for (int digit = 3; digit >= 0; --digit) {
    GString from("LastProfile");
    if (digit != 0) from += static_cast<char>('0' + digit);
    GString to("LastProfile");
    to += static_cast<char>('1' + digit);
    char value[kValueSize] = {0};
    GetPrivateProfileStringA(kCorvaskSection, from.Text(), "", value, kValueSize, file);
    if (value[0] != 0) WritePrivateProfileStringA(kCorvaskSection, to.Text(), value, file);
  }
  WritePrivateProfileStringA(kCorvaskSection, "LastProfile", profile, file);
}

}  // namespace app
