/*
 * Runs the proxy from a terminal. ParseOptions turns argv into Options, letting the enrollment
 * reader consume its words first. Run picks the configuration folder, installs the stop-signal
 * handlers and, when asked, creates a browser supervisor. RunEngine then builds the engine with
 * console callbacks and loops: it polls the engine's sockets, ticks the supervisor, starts the
 * browser when due and runs typed commands. The loop ends on a quit, a stop signal, a close
 * request or an engine failure. The engine's callbacks reach the console through file-level
 * functions, which share g_supervisor and g_stopRequested with the loop.
 */
#include "app/ConsoleFrontEnd.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "app/ConsoleBrowserHost.h"
#include "app/ConsoleCommands.h"
#include "browser/CrashRecovery.h"
#include "common/MessageIds.h"
#include "credentials/SignOnManager.h"
#include "engine/ProfileLong.h"
#include "platform/Files.h"
#include "platform/ResourceStrings.h"
#include "platform/WindowsFolder.h"
#include "secure/ProxyInfo.h"
#include "secure/SecurityContextTable.h"

using browser::BrowserSupervisor;
using browser::RecoverBrowserSettingsAtStart;
using common::kMsgBrowserStillRunning;
using common::kMsgWrongPassword;
using credentials::SignOnManager;
using engine::EngineCallbacks;
using engine::GetProfileStringLong;
using engine::kMessageError;
using engine::kMessageWarning;
using engine::Velgrade;
using platform::_access;
using platform::GetProgramFolder;
using platform::GetWindowsDirectory;
using platform::kAccessRead;
using platform::LoadResourceText;
using secure::ProxyInfo;
using secure::SecurityContextTable;

namespace app {

namespace {

// The signal that asked the program to stop, 0 for none.
volatile sig_atomic_t g_stopRequested = 0;

// The longest a pass waits when nothing happens; a socket that becomes ready
// ends the wait at once, so this adds no latency. While commands are read,
// a typed line waits at most the shorter time.
constexpr int kIdleWaitMs = 1000;
constexpr int kCommandWaitMs = 50;
// The supervision's tick, as the desktop's timer.
constexpr int kBrowserTickMs = 50;
// Size of the buffer for the configured first URL, terminating zero included.
constexpr DWORD kInitialUrlSize = 1024;

// The supervisor whose form confirmation the engine's callback asks; null
// while none runs. The callbacks' context is the input they read from.
BrowserSupervisor* g_supervisor = nullptr;

// The handler only stores the signal number; the loop acts on it at the start of each pass.
void OnStopSignal(int signal) { g_stopRequested = signal; }

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal ends the wait in select at once.
  action.sa_flags = 0;
  // sigaction fails only for a bad signal number or action.
  (void)sigaction(SIGINT, &action, nullptr);
  (void)sigaction(SIGTERM, &action, nullptr);
}

// The engine's message callback ignores its context and prints the text as one labelled line on
// standard error.
void PrintMessage(const char* text, void*, int kind) {
  GString line = ConsoleFrontEnd::FormatMessageLine(text, kind);
  std::fputs(line.Text(), stderr);
}

// Installed only in debug mode. Log lines are written as given, with no label and no added
// newline.
void PrintLogLine(const char* line, void*) { std::fputs(line, stderr); }

// Removes the line end; the characters cut off are overwritten first, as the
// line may be a password.
void StripLineEnd(GString& text) {
  // Steps back over all trailing CRs and LFs, so "pw\r\n" keeps "pw".
  int end = text.GetLength();
  while (end > 0 && (text.GetAt(end - 1) == '\n' || text.GetAt(end - 1) == '\r')) --end;
  GString kept = text.Left(end);
  // The full text is overwritten before the shorter copy replaces it, and the copy is overwritten
  // after it has been assigned.
  text.Wipe();
  text = kept;
  kept.Wipe();
}

// A null context means standard input.
FILE* InputOf(void* context) { return context != nullptr ? static_cast<FILE*>(context) : stdin; }

bool PromptLogin(GString& profile, GString& password, void* context) {
  FILE* input = InputOf(context);
  // Without a terminal, no prompts are written; the profile and the password are simply the next
  // two lines.
  if (!isatty(fileno(input))) return ConsoleFrontEnd::ReadLoginLines(input, profile, password);
  std::fputs("Profile: ", stderr);
  if (!ConsoleFrontEnd::ReadLine(input, profile)) return false;
  std::fputs("Password: ", stderr);
  return ConsoleFrontEnd::ReadSecretLine(input, password);
}

bool ChoosePassword(const char* prompt, GString& password, void* context) {
  FILE* input = InputOf(context);
  std::fprintf(stderr, "%s: ", prompt != nullptr ? prompt : "Password");
  if (!isatty(fileno(input))) return ConsoleFrontEnd::ReadLine(input, password);
  return ConsoleFrontEnd::ReadSecretLine(input, password);
}

// True when a line (or the end of input) is waiting on input. A terminal is
// read only while the program runs in its foreground: reading it from the
// background would stop the program.
bool IsInputWaiting(FILE* input) {
  int fd = fileno(input);
  if (isatty(fd) && tcgetpgrp(fd) != getpgrp()) return false;
  pollfd watched{fd, POLLIN, 0};
  // A zero timeout never blocks. A hang-up also makes poll return a positive count, so the end of
  // input is reported as waiting.
  return ::poll(&watched, 1, 0) > 0;
}

void ShowServerError(const GString& text, void*) {
  std::fprintf(stderr, "velgrade: error from secure server:\n%s\n", text.Text());
}

bool ConfirmSubmission(void* context, int signedForm) {
  // While a supervisor runs, it decides on the form; otherwise the console's signing answer
  // decides, reading from the callback's context.
  if (g_supervisor != nullptr) return g_supervisor->ConfirmFormSubmission(signedForm);
  return ConsoleSigning::Confirm(context, signedForm);
}

// The page the browser opens first: the start-up value, else
// "initialBrowserURL" of section "Velgrade".
GString InitialUrl(const ConsoleFrontEnd::Options& options, const Velgrade& engine) {
  // The start-up value wins over the configuration file. A missing key gives the empty default.
  if (!options.enrollment.initialBrowserUrl.IsEmpty()) return options.enrollment.initialBrowserUrl;
  char url[kInitialUrlSize] = {};
  GetProfileStringLong("Velgrade", "initialBrowserURL", "", url, sizeof url, engine.GetConfigFile().Text());
  return url;
}

// Whether the supervision should start the browser now: in single-login
// mode, once logged in, and after an enrollment. Starting does nothing once
// it was attempted.
bool IsTimeToStartBrowser(Velgrade& engine) {
  // TakeSuccess runs before the other checks on every call, so the one-time enrollment flag is
  // consumed even when the engine already has a credential.
  bool enrolled = ConsoleEnrollment::TakeSuccess();
  return engine.IsSingleLogin() || engine.HasCredential() || enrolled;
}

// A request to end the program while the browser we started runs is refused.
bool RefuseEndWhileBrowserRuns(const BrowserSupervisor* supervisor) {
  // With no supervisor, or no running browser, the end goes ahead.
  if (supervisor == nullptr || !supervisor->IsBrowserRunning()) return false;
  PrintMessage(Velgrade::LoadMessage(kMsgBrowserStillRunning).Text(), nullptr, kMessageError);
  return true;
}

GString WithSlash(const GString& folder) {
  // "/etc/x" becomes "/etc/x/", and an empty folder becomes "/".
  if (!folder.IsEmpty() && folder.GetAt(folder.GetLength() - 1) == '/') return folder;
  return folder + "/";
}

}  // namespace

bool ConsoleFrontEnd::ParseOptions(int argc, char** argv, Options& options, GString& error) {
  // One flag per argument plus one, all false. ReadValues marks the words it consumed, and the
  // loop below skips them.
  std::unique_ptr<bool[]> taken(new bool[static_cast<size_t>(argc) + 1]());
  ConsoleEnrollment::ReadValues(argc, argv, options.enrollment, taken.get());
  for (int i = 1; i < argc; ++i) {
    if (taken[static_cast<size_t>(i)]) continue;
    const char* option = argv[i];
    if (std::strcmp(option, "-d") == 0 || std::strcmp(option, "--debug") == 0) {
      options.debug = true;
    } else if (std::strcmp(option, "-h") == 0 || std::strcmp(option, "--help") == 0) {
      options.help = true;
    } else if (std::strcmp(option, "--version") == 0) {
      options.version = true;
    } else if (std::strcmp(option, "-l") == 0 || std::strcmp(option, "--login") == 0) {
      options.login = true;
    } else if (std::strcmp(option, "--start-browser") == 0) {
      options.startBrowser = true;
    } else if (std::strcmp(option, "-nospawn") == 0) {
      options.browser.noSpawn = 1;
    } else if (std::strncmp(option, "-browser=", 9) == 0) {
      // Skips the 9 characters of "-browser=". A value that cannot be parsed sets browserGiven to
      // 0 instead of failing the parse.
      options.browser.browserGiven = ParseBrowserOption(option + 9, options.browser.browser) ? 1 : 0;
    } else if (std::strcmp(option, "--commands") == 0) {
      options.commands = true;
    } else if (std::strncmp(option, "--confirm-signing=", 18) == 0) {
      // Skips the 18 characters of "--confirm-signing=". An unknown answer stops the parse with an
      // error.
      if (!ConsoleSigning::ParseAnswer(option + 18, options.confirmSigning)) {
        error = GString("option --confirm-signing needs yes, no or ask");
        return false;
      }
    } else if (std::strcmp(option, "--chain-proxy-url") == 0) {
      if (i + 1 >= argc) {
        error = GString("option ") + option + " needs a URL";
        return false;
      }
      // The next word is taken as the URL and consumed, so it is not parsed as an option.
      options.chainProxyUrl = argv[++i];
    } else if (std::strcmp(option, "-c") == 0 || std::strcmp(option, "--config-dir") == 0) {
      // An empty folder word is refused too. The folder is stored with a trailing slash.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        error = GString("option ") + option + " needs a folder";
        return false;
      }
      options.configFolder = WithSlash(argv[++i]);
    } else {
      error = GString("unknown option ") + option;
      return false;
    }
  }
  return true;
}

bool ConsoleFrontEnd::SupervisesBrowser(const Options& options) {
  // Supervision runs for --start-browser or -nospawn; -browser= alone does not start it.
  return options.startBrowser || options.browser.noSpawn != 0;
}

bool ConsoleFrontEnd::ParseBrowserOption(const char* value, GString& browser) {
  browser.Empty();
  GString text(value);
  GString path;
  char open = text.IsEmpty() ? '\0' : text.GetAt(0);
  if (open == '"' || open == '<') {
    // The closing mark is searched from index 1, and anything after it is ignored: "\"/opt/b x\""
    // and "</opt/b x>" both give /opt/b x. A missing closing mark fails.
    int close = text.Find(open == '"' ? '"' : '>', 1);
    if (close < 0) return false;
    path = text.Mid(1, close - 1);
  } else {
    path = text;
  }
  // "" and "\"\"" both give an empty path, hence false. Otherwise the result is always wrapped in
  // double quotes.
  if (path.IsEmpty()) return false;
  browser = GString("\"") + path + "\"";
  return true;
}

GString ConsoleFrontEnd::ChooseConfigFolder(const Options& options) {
  // Order: the folder given by option, then the program's folder when it holds a readable
  // corvask.ini, then the folder from GetWindowsDirectory.
  if (!options.configFolder.IsEmpty()) return WithSlash(options.configFolder);
  GString programFolder = WithSlash(GetProgramFolder());
  if (_access((programFolder + "corvask.ini").Text(), kAccessRead) == 0) return programFolder;
  return WithSlash(GetWindowsDirectory());
}

GString ConsoleFrontEnd::FormatMessageLine(const char* text, int kind) {
  const char* label = kind == kMessageError ? "error" : kind == kMessageWarning ? "warning" : "information";
  GString line = GString("velgrade: ") + label + ": " + (text != nullptr ? text : "");
  // A line end is added only when the text does not already end with one.
  if (line.IsEmpty() || line.GetAt(line.GetLength() - 1) != '\n') line += '\n';
  return line;
}

bool ConsoleFrontEnd::ReadLoginLines(FILE* input, GString& profile, GString& password) {
  return ReadLine(input, profile) && ReadLine(input, password);
}

bool ConsoleFrontEnd::ReadLine(FILE* input, GString& line) {
  // Wipe before Empty, so a secret left from an earlier read is overwritten before the string is
  // reused.
  line.Wipe();
  line.Empty();
  char buffer[512];
  // A line longer than the 512-byte buffer arrives in pieces until one ends with a newline. Each
  // piece is zeroed after it has been appended.
  while (std::fgets(buffer, sizeof buffer, input) != nullptr) {
    line += buffer;
    std::memset(buffer, 0, sizeof buffer);
    if (line.GetLength() > 0 && line.GetAt(line.GetLength() - 1) == '\n') break;
  }
  std::memset(buffer, 0, sizeof buffer);
  // False only when nothing was read and the stream is at its end or in error. A last line without
  // a newline is still returned.
  if (line.IsEmpty() && (std::feof(input) || std::ferror(input))) return false;
  StripLineEnd(line);
  return true;
}

bool ConsoleFrontEnd::ReadSecretLine(FILE* input, GString& line) {
  int fd = fileno(input);
  termios saved{};
  // When input is not a terminal, tcgetattr fails; the line is then read as it is, and no settings
  // are restored.
  bool restore = tcgetattr(fd, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input that was typed but not yet read, before echo is turned off.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  bool ok = ReadLine(input, line);
  if (restore) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    // The Enter key was not echoed, so a newline is printed to keep the next output on its own
    // line.
    std::fputs("\n", stderr);
  }
  return ok;
}

GString ConsoleFrontEnd::LoadWithInserts(UINT id, const GString& first, const GString& second) {
  GString format;
  // When no resource text exists, the plain engine message is used, without inserts.
  if (!LoadResourceText(format, id)) return Velgrade::LoadMessage(id);
  GString out;
  for (int i = 0; i < static_cast<int>(format.Size()); ++i) {
    char c = format.GetAt(i);
    char next = i + 1 < static_cast<int>(format.Size()) ? format.GetAt(i + 1) : '\0';
    // Only %1 and %2 are replaced; any other '%', including a trailing one, is copied. For
    // example, "file %1 in %2" with "a" and "b" gives "file a in b", and "%3" stays as it is.
    if (c == '%' && (next == '1' || next == '2')) {
      out += next == '1' ? first : second;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

EngineCallbacks ConsoleFrontEnd::MakeCallbacks(bool debug) {
  EngineCallbacks callbacks;
  callbacks.message = PrintMessage;
  callbacks.log = debug ? PrintLogLine : nullptr;
  callbacks.loginPrompt = PromptLogin;
  callbacks.choosePassword = ChoosePassword;
  callbacks.serverError = ShowServerError;
  callbacks.confirmSubmit = ConfirmSubmission;
  return callbacks;
}

int ConsoleFrontEnd::Run(const Options& options) {
  bool debug = options.debug || std::getenv("VELGRADE_DEBUG") != nullptr;
  GString folder = ChooseConfigFolder(options);
  InstallStopHandlers();
  ConsoleSigning::SetAnswer(options.confirmSigning);
  // A terminal on standard input turns commands on even without --commands.
  bool commands = options.commands || isatty(fileno(stdin));
  // Unbuffered: a waiting line is seen by poll instead of being kept back in
  // the stream's buffer, and typed passwords leave no copy there.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  ConsoleBrowserHost browserHost;
  std::unique_ptr<BrowserSupervisor> supervisor;
  if (SupervisesBrowser(options)) {
    RecoverBrowserSettingsAtStart();
    // Browser settings are recovered before the supervisor is created. g_supervisor then lets
    // ConfirmSubmission reach the supervisor, and it is cleared after EndOfProgram.
    supervisor = std::make_unique<BrowserSupervisor>(browserHost, options.browser);
    g_supervisor = supervisor.get();
  }
  int status = RunEngine(options, folder, debug, commands, supervisor.get(), browserHost);
  // The engine is gone: now the settings go back and the backup file goes.
  if (supervisor != nullptr) supervisor->EndOfProgram();
  g_supervisor = nullptr;
  return status;
}

int ConsoleFrontEnd::RunEngine(const Options& options, const GString& folder, bool debug, bool commands,
                               BrowserSupervisor* supervisor, ConsoleBrowserHost& browserHost) {
  Velgrade engine(folder.Text(), MakeCallbacks(debug), nullptr);
  engine.SetTransactionFactory(ProxyInfo::GetFactory());
  SecurityContextTable::Install(engine);
  SignOnManager::Install(engine);
  // A failed start returns 1 before anything is printed, enrolled or signed on.
  if (!engine.Start()) return 1;
  if (!options.chainProxyUrl.IsEmpty()) engine.FetchChainProxyFrom(options.chainProxyUrl.Text());
  std::fprintf(stderr, "velgrade: listening on 127.0.0.1:%u (configuration %scorvask.ini, this machine %s)\n",
               engine.GetListenPort(), folder.Text(), engine.GetOwnAddress().Text());
  ConsoleCommands typed(engine, stdin, stdout);
  // The enrollment starts before the browser and before the --login sign-on. Its return value is
  // not checked; success reaches the loop through TakeSuccess.
  if (!options.enrollment.operation.IsEmpty()) ConsoleEnrollment::Start(engine, options.enrollment, stdin);
  if (supervisor != nullptr) {
    supervisor->SetInitialUrl(InitialUrl(options, engine));
    // With -nospawn, StartBrowser runs at once. With --start-browser alone, it runs in the loop
    // once IsTimeToStartBrowser agrees.
    if (options.browser.noSpawn != 0) supervisor->StartBrowser(engine);
  }
  if (options.login) typed.Execute("login");
  if (commands && isatty(fileno(stdin))) std::fputs("velgrade: type help for the commands.\n", stderr);
  // The wait per pass is 50 ms with a supervisor or with commands, and 1000 ms otherwise, so a
  // plain proxy wakes once a second when idle.
  int wait = supervisor != nullptr ? kBrowserTickMs : commands ? kCommandWaitMs : kIdleWaitMs;
  while (!browserHost.IsCloseRequested()) {
    if (g_stopRequested != 0) {
      // SIGTERM always ends the loop. SIGINT is refused while the started browser runs, and the
      // flag is then cleared so that the next Ctrl-C asks again.
      if (g_stopRequested == SIGTERM || !RefuseEndWhileBrowserRuns(supervisor)) break;
      g_stopRequested = 0;
    }
    if (supervisor != nullptr) {
      supervisor->WatchBrowser();
      // WatchBrowser may itself ask for the close, so the flag is checked again before polling.
      if (browserHost.IsCloseRequested()) break;
    }
    int stop = 0;
    if (!engine.PollFor(wait, &stop)) {
      // A failed poll ends the program with status 1. When PollFor also set stop, the
      // wrong-password message is printed first.
      if (stop) PrintMessage(Velgrade::LoadMessage(kMsgWrongPassword).Text(), nullptr, kMessageError);
      return 1;
    }
    if (supervisor != nullptr && IsTimeToStartBrowser(engine)) supervisor->StartBrowser(engine);
    // Input is read only while commands are on and something is waiting, so the loop does not wait
    // for the terminal between passes.
    if (!commands || !IsInputWaiting(stdin)) continue;
    GString line;
    if (!ReadLine(stdin, line)) {
      // The end of input ends the commands, not the proxy.
      commands = false;
    } else if (typed.Execute(line.Text()) == ConsoleCommands::Outcome::kQuit &&
               !RefuseEndWhileBrowserRuns(supervisor)) {
      break;
    }
  }
  // A close request, a stop signal or a quit all return 0.
  return 0;
}

const char* ConsoleFrontEnd::Usage() {
  return "usage: velgrade [-c|--config-dir FOLDER] [-l|--login] [--commands] [--chain-proxy-url URL]\n"
         "                [--confirm-signing=yes|no|ask] [--start-browser] [-nospawn]\n"
         "                [-browser=PATH] [-d|--debug] [--console|--gui] [--help] [--version]\n"
         "Runs the Velgrade proxy on 127.0.0.1 at the port of corvask.ini (default 8080).\n"
         "  -c, --config-dir FOLDER  read corvask.ini from FOLDER\n"
         "  -l, --login              sign on at start (profile and password are asked for;\n"
         "                           without a terminal they are the next two input lines)\n"
         "  --commands               read commands from standard input even when it is not\n"
         "                           a terminal (on a terminal they are always read):\n"
         "                           login, logout, passwd, whoami, status, help, quit\n"
         "  --chain-proxy-url URL    take the upstream proxy from the marker in the page at\n"
         "                           URL (needs FetchChainProxy=1 in corvask.ini)\n"
         "  --confirm-signing=ANSWER submit signed forms (yes), refuse them (no) or ask\n"
         "                           each time (ask, the default; without a terminal the\n"
         "                           answer is the next input line)\n"
         "  --start-browser          after the log-in point the browser at velgrade, start\n"
         "                           it on -initialbrowserurl=URL (or initialBrowserURL of\n"
         "                           corvask.ini) and end when it ends, putting its\n"
         "                           settings back; quit and Ctrl-C wait for the browser\n"
         "  -nospawn                 point the browser at velgrade at start-up without\n"
         "                           starting it; its settings go back when velgrade ends\n"
         "  -browser=PATH            the browser to use (PATH may be in double quotes or\n"
         "                           in angle brackets; default: the registered one, else\n"
         "                           the desktop's default browser, else an installed\n"
         "                           Firefox or Chromium-family browser)\n"
         "  -d, --debug              write the engine's log lines to standard error\n"
         "                           (also when VELGRADE_DEBUG is set)\n"
         "  --help                   show this text\n"
         "  --version                show the program's version\n"
         "  --console, --gui         run in the terminal, or with the main window (without\n"
         "                           either: the window when a display can be opened)\n"
         "  -operation=create|recover -referencenumber=N -authorizationcode=CODE\n"
         "                           enroll at start (or name a parameter file with section\n"
         "                           [Velgrade] as the first word); the profile path and\n"
         "                           password (financial edition: then card number,\n"
         "                           temporary password, customer fields 2 and 3) are read\n"
         "                           as lines from standard input\n";
}

}  // namespace app
