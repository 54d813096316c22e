/*
 * Prints the shared --version, --help and refusal texts; each call returns the exit code the
 * program should end with.
 */
#include "platform/ProgramInfo.h"

#include <cstdio>

#include "platform/VersionInfo.h"

namespace platform {

int ProgramInfo::PrintVersion(const char* program) {
  // The version text comes from the program's own version block.
  std::printf("%s %s\n", program, GetOwnVersionBlock().productVersionText.Text());
  return kAnswered;
}

int ProgramInfo::PrintHelp(const char* usage) {
  std::fputs(usage, stdout);
  return kAnswered;
}

int ProgramInfo::Refuse(const char* program, const char* problem, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s", program, problem, usage);
  return kRefused;
}

}  // namespace platform
