/*
 * Drives the console's command interpreter and the built program through scripted input, and
 * checks what they print. ConsoleCommandsTest gives one engine a temporary input file that both
 * the command loop and the engine's own prompts read from, so a script can mix commands with the
 * profile and password lines those commands ask for. Output goes to a second temporary file, which
 * is read back whole. ConsoleProgramTest instead runs the velgrade executable with a script on
 * standard input and reads its output and error files from the test folder. Each fixture issues a
 * profile for kAlice under "First secret" and writes an ini with a free port.
 */
#include "app/ConsoleCommands.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/ConsoleFrontEnd.h"
#include "credentials/SignOnManager.h"
#include "tests/credentials/SignOnSupport.h"

using app::ConsoleCommands;
using app::ConsoleFrontEnd;
using credentials::SignOnManager;
using engine::Velgrade;

namespace {

constexpr char kAlice[] = "cn=Alice Smith,o=Example";

// What a stream holds from its start.
std::string Contents(std::FILE* stream) {
  // The flush comes before the rewind so that text still buffered by the writer is in the file
  // when it is read from the start.
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[256];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  return text;
}

// An engine with the console's callbacks whose typed lines come from a script.
class ConsoleCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The profile's password is the one the scripts type, and the port found free keeps separate
    // runs from colliding.
    profile_ = world_.IssueProfile("alice.epf", kAlice, "First secret");
    world_.folder.Write("corvask.ini", enginetest::IniWithPort(enginetest::FreePort()));
    input_ = std::tmpfile();
    output_ = std::tmpfile();
    ASSERT_NE(nullptr, input_);
    ASSERT_NE(nullptr, output_);
    // The engine is handed input_ itself, so its prompts take the next script lines in the same
    // order the command loop does; MakeCallbacks(false) gives no log callback.
    engine_ =
        std::make_unique<Velgrade>(world_.folder.Path().c_str(), ConsoleFrontEnd::MakeCallbacks(false), input_);
    SignOnManager::Install(*engine_);
  }
  void TearDown() override {
    // The engine goes first because it was handed input_; closing the streams before it would
    // leave it holding a closed file.
    engine_.reset();
    std::fclose(input_);
    std::fclose(output_);
  }

  // Runs each line of script as a command; lines a command reads itself
  // (profile, passwords) are taken from the same script.
  void Type(const std::string& script) {
    // The script is written and then rewound so both readers start at its first line; a command
    // whose outcome is kQuit stops the loop even with lines left.
    std::fputs(script.c_str(), input_);
    std::rewind(input_);
    ConsoleCommands commands(*engine_, input_, output_);
    GString line;
    while (ConsoleFrontEnd::ReadLine(input_, line)) {
      if (commands.Execute(line.Text()) == ConsoleCommands::Outcome::kQuit) break;
    }
  }

  signontest::World world_;
  std::string profile_;
  std::FILE* input_ = nullptr;
  std::FILE* output_ = nullptr;
  std::unique_ptr<Velgrade> engine_;
};

TEST_F(ConsoleCommandsTest, LogInShowLogOut) {
  // The whoami before login gives the first reply, the second login is refused while signed on,
  // and the whoami after logout shows the signed-off state.
  Type("whoami\nlogin\n" + profile_ + "\nFirst secret\nstatus\nlogin\nlogout\nwhoami\n");
  std::string shown = Contents(output_);
  std::string signedOn = std::string("Signed on as <") + kAlice + ">\nCredentials valid until ";
  // Finding it at position zero proves that nothing comes before the not-signed-on reply and that
  // the sign-on lines follow it directly.
  EXPECT_EQ(0u, shown.find("Not signed on.\n" + signedOn)) << shown;
  EXPECT_NE(std::string::npos, shown.find("Already signed on; log out first to change the profile.\n"));
  EXPECT_NE(std::string::npos, shown.find("Signed off.\nNot signed on.\n")) << shown;
  EXPECT_FALSE(engine_->HasCredential());
}

TEST_F(ConsoleCommandsTest, ChangePassword) {
  // Each refused change shows what the password dialogs show.
  const std::pair<const char*, const char*> refused[] = {
      {"short\nSecond-Pass9\nSecond-Pass9\n",
       "Please enter at least 8 characters in the Current Password field.\n"},
      {"First secret\nabc\nabc\n", "Password too short.\n\nPasswords must:\n\n- be at least 8 characters\n"},
      {"First secret\nsecondpass\nsecondpass\n", "The new password must contain an upper case character.\n\n"},
      {"First secret\naaaaaBBB9\naaaaaBBB9\n",
       "The new password contains too many instances of one character.\n\n"},
      {"First secret\nFirst Secret\nFirst Secret\n",
       "The new password cannot be the same as the old password.\n\n"},
      {"First secret\nSecond-Pass9\nother\n",
       "The passwords you typed did not match. Type the same password in both fields.\n"},
  };
  // The first passwd runs before login, while no one is signed on; after login each refused case
  // is a passwd line followed by current, new and confirmation lines, and the last change
  // succeeds.
  std::string script = "passwd\nlogin\n" + profile_ + "\nFirst secret\n";
  for (const auto& [lines, message] : refused) script += std::string("passwd\n") + lines;
  Type(script + "passwd\nFirst secret\nSecond-Pass9\nSecond-Pass9\nlogout\nlogin\n" + profile_ +
       "\nSecond-Pass9\n");
  std::string shown = Contents(output_);
  // Each message is looked for anywhere because prompt text sits between them; "First Secret"
  // differs from the old password only in the case of one letter and is still refused as the same
  // password.
  for (const auto& [lines, message] : refused) EXPECT_NE(std::string::npos, shown.find(message)) << message;
  EXPECT_NE(std::string::npos, shown.find("Your Velgrade password has been changed.\n")) << shown;
  // The final login typed Second-Pass9, so holding a credential shows that the new password was
  // stored.
  EXPECT_TRUE(engine_->HasCredential());
}

TEST_F(ConsoleCommandsTest, HelpUnknownAndQuit) {
  // The blank line prints nothing, "  Bogus  " is reported trimmed and lower-cased, and QUIT ends
  // the loop whatever its case, so the whoami after it never runs and the output is just the help
  // text and one unknown-command line.
  Type("help\n\n  Bogus  \nQUIT\nwhoami\n");
  std::string shown = Contents(output_);
  EXPECT_EQ(std::string(ConsoleCommands::Help()) + "Unknown command bogus (type help for the commands).\n",
            shown);
}

// The program itself, fed a script on standard input.
class ConsoleProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    profile_ = world_.IssueProfile("alice.epf", kAlice, "First secret");
    world_.folder.Write("corvask.ini", enginetest::IniWithPort(enginetest::FreePort()));
  }
  // Runs velgrade with the options and script; returns its exit status.
  int Run(const std::string& options, const std::string& script) {
    world_.folder.Write("script", script);
    std::string folder = world_.folder.Path();
    // Paths are single-quoted for the shell, and the folder path ends in a separator so file names
    // are appended directly; timeout ends a hung program after 60 seconds.
    std::string command = "timeout 60 '" + std::string(VELGRADE_BUILD_DIR) + "/app/velgrade' --console -c '" +
                          folder + "' " + options + " <'" + folder + "script' >'" + folder + "out' 2>'" + folder +
                          "err'";
    int status = std::system(command.c_str());
    // A program ended by a signal gives -1, which matches no status a test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  signontest::World world_;
  std::string profile_;
};

TEST_F(ConsoleProgramTest, CommandsFromAScript) {
  // With --commands the lines after the log-in are run as commands, and quit ends the program with
  // status 0.
  EXPECT_EQ(0, Run("--commands", "login\n" + profile_ + "\nFirst secret\nwhoami\nlogout\nquit\n"));
  std::string out = world_.folder.Read("out");
  EXPECT_NE(std::string::npos, out.find(std::string("Signed on as <") + kAlice + ">")) << out;
  EXPECT_NE(std::string::npos, out.find("Signed off.\n")) << out;
}

TEST_F(ConsoleProgramTest, ThreeWrongPasswordsEndTheProgram) {
  std::string wrong = profile_ + "\nwrong\n";
  // Each attempt takes one profile line and one password line; after the third wrong password the
  // program ends with status 1 and reports on standard error.
  EXPECT_EQ(1, Run("--login", wrong + wrong + wrong));
  std::string err = world_.folder.Read("err");
  EXPECT_NE(std::string::npos, err.find("Invalid password.")) << err;
  EXPECT_NE(std::string::npos, err.find("You have entered your password incorrectly.")) << err;
}

TEST_F(ConsoleProgramTest, LoginLinesWithoutCommands) {
  // Without --commands, input that is not a terminal is read only for the
  // log-in; the proxy then runs until it is stopped.
  world_.folder.Write("script", profile_ + "\nFirst secret\n");
  std::string folder = world_.folder.Path();
  std::string program = std::string(VELGRADE_BUILD_DIR) + "/app/velgrade";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // In the child, the standard streams are pointed at the folder's files before exec, so the
  // program reads the script as input that is not a terminal.
  if (child == 0) {
    std::freopen((folder + "script").c_str(), "r", stdin);
    std::freopen((folder + "out").c_str(), "w", stdout);
    std::freopen((folder + "err").c_str(), "w", stderr);
    execl(program.c_str(), program.c_str(), "--console", "-c", folder.c_str(), "--login",
          static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit ends the child without running the parent's test
    // framework teardown.
    _exit(127);
  }
  std::string out;
  // Polls the output file every 50 ms, up to 600 times (30 seconds), until the sign-on line
  // appears.
  for (int i = 0; i < 600 && out.find("Credentials valid until") == std::string::npos; ++i) {
    usleep(50 * 1000);
    out = world_.folder.Read("out");
  }
  // SIGINT is how the running proxy is stopped, and the checks then expect a normal exit with
  // status 0.
  kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, out.find(std::string("Signed on as <") + kAlice + ">")) << out;
}

}  // namespace
