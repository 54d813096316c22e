/*
 * Carries out the commands typed at the console against the engine. Execute turns the typed line
 * into a lower-case word and dispatches it to log-in, log-out, password change, status or help,
 * then flushes output. Sign-on state is asked of the engine on each command rather than kept here.
 * Secrets are read from the same input as the commands, without echo on a terminal.
 */
#include "app/ConsoleCommands.h"

#include <cstring>
#include <unistd.h>

#include "app/ConsoleFrontEnd.h"
#include "common/MessageIds.h"
#include "credentials/SignOnManager.h"
#include "validation/PasswordRule.h"

using common::kMsgCurrentPasswordTooShort;
using common::kMsgLogInToChangePassword;
using common::kMsgPasswordChanged;
using common::kMsgPasswordsDoNotMatch;
using common::kMsgSingleLoginLogOut;
using credentials::SignOnManager;
using engine::Velgrade;

namespace app {

namespace {

// The dialogs ask for at least this many characters of the current password.
constexpr int kLeastPasswordLength = 8;

// The typed word without blanks around it, in lower case.
GString CommandWord(const char* line) {
  // A null line is treated like an empty one, so Execute returns kGoOn for it.
  GString word(line != nullptr ? line : "");
  word.Trim();
  word.MakeLower();
  return word;
}

}  // namespace

ConsoleCommands::ConsoleCommands(Velgrade& engine, FILE* input, FILE* output)
    : engine_(engine), input_(input), output_(output) {}

ConsoleCommands::Outcome ConsoleCommands::Execute(const char* line) {
  GString word = CommandWord(line);
  // Blank lines and the quit words return before the flush at the end, so they write nothing;
  // ending the program is left to the caller.
  if (word.IsEmpty()) return Outcome::kGoOn;
  if (word == "quit" || word == "exit") return Outcome::kQuit;
  if (word == "login") {
    LogIn();
  } else if (word == "logout") {
    LogOut();
  } else if (word == "passwd" || word == "password") {
    ChangePassword();
  } else if (word == "whoami" || word == "status") {
    ShowStatus();
  } else if (word == "help" || word == "?") {
    std::fputs(Help(), output_);
  } else {
    Print(GString("Unknown command ") + word + " (type help for the commands).");
  }
  std::fflush(output_);
  return Outcome::kGoOn;
}

const char* ConsoleCommands::Help() {
  return "Commands:\n"
         "  login           sign on with a profile and its password\n"
         "  logout          sign off\n"
         "  passwd          change the password of the signed-on profile\n"
         "  whoami, status  show who is signed on and until when\n"
         "  help            this list\n"
         "  quit, exit      end velgrade\n";
}

void ConsoleCommands::LogIn() {
  // An existing credential refuses a second sign-on instead of replacing it. A failed or cancelled
  // EnsureSignedOn only prints a line.
  if (engine_.HasCredential()) {
    Print("Already signed on; log out first to change the profile.");
    return;
  }
  if (engine_.EnsureSignedOn()) {
    ShowStatus();
  } else {
    Print("Not signed on.");
  }
}

void ConsoleCommands::LogOut() {
  if (!engine_.HasCredential()) {
    Print("Not signed on.");
    return;
  }
  // In single-login mode, signing off is refused with the engine's message, and the credential
  // stays.
  if (engine_.IsSingleLogin()) {
    engine_.ShowMessage(kMsgSingleLoginLogOut);
    return;
  }
  engine_.SignOff(0, nullptr);
  Print("Signed off.");
}

void ConsoleCommands::ChangePassword() {
  if (!engine_.HasCredential()) {
    engine_.ShowMessage(kMsgLogInToChangePassword);
    return;
  }
  GString oldPassword;
  GString newPassword;
  GString repeated;
  // The && chain stops at the first failed read, so closed input skips the remaining prompts. All
  // three strings are still wiped at the end.
  bool entered = ReadSecret("Old password", oldPassword) && ReadSecret("New password", newPassword) &&
                 ReadSecret("New password again", repeated);
  GString shortName;
  SignOnManager::GetSignOnInfo(engine_, shortName, 0);
  GString refusal;
  if (!entered) {
    Print("Password not changed.");
  } else if (oldPassword.GetLength() < kLeastPasswordLength) {
    GString least;
    // The minimum is inserted as text for %1 of the message, for example "8".
    least.Format("%d", kLeastPasswordLength);
    Print(ConsoleFrontEnd::LoadWithInserts(kMsgCurrentPasswordTooShort, least, GString()));
  } else if (!PasswordRule::Check(shortName.Text(), newPassword.Text(), oldPassword.Text(), refusal)) {
    Print(refusal);
  } else if (newPassword != repeated) {
    Print(Velgrade::LoadMessage(kMsgPasswordsDoNotMatch));
  } else if (SignOnManager::ChangePassword(engine_, oldPassword.Text(), newPassword.Text())) {
    Print(Velgrade::LoadMessage(kMsgPasswordChanged));
  }
  oldPassword.Wipe();
  newPassword.Wipe();
  repeated.Wipe();
}

void ConsoleCommands::ShowStatus() {
  GString text;
  if (!SignOnManager::GetSignOnInfo(engine_, text, 1)) {
    Print("Not signed on.");
    return;
  }
  Print(text);
}

bool ConsoleCommands::ReadSecret(const char* prompt, GString& secret) {
  std::fprintf(stderr, "%s: ", prompt);
  // The prompt always goes to standard error. Only a terminal is read without echo; other input is
  // read as a plain line.
  if (isatty(fileno(input_))) return ConsoleFrontEnd::ReadSecretLine(input_, secret);
  return ConsoleFrontEnd::ReadLine(input_, secret);
}

// Writes text as lines of output, CR LF pairs becoming line feeds.
void ConsoleCommands::Print(const GString& text) {
  // Every CR is dropped, so "a\r\nb" prints as "a\nb". A newline is always added after the text.
  for (const char* c = text.Text(); *c != '\0'; ++c) {
    if (*c != '\r') std::fputc(*c, output_);
  }
  std::fputc('\n', output_);
}

}  // namespace app
