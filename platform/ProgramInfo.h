#pragma once

namespace platform {

// The answers every program of this tree gives to --version and --help, and
// to an option it does not know, so that they look and behave alike.
class ProgramInfo {
 public:
  // The exit codes: a question answered, and a command line refused.
  static constexpr int kAnswered = 0;
  static constexpr int kRefused = 2;

  // Writes "<program> <product version>" and a line end to standard output.
  static int PrintVersion(const char* program);

  // Writes usage (which ends in a line end) to standard output.
  static int PrintHelp(const char* usage);

  // Writes "<program>: <problem>", a line end and usage to standard error.
  static int Refuse(const char* program, const char* problem, const char* usage);
};

}  // namespace platform
