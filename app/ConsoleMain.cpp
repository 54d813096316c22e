#include <cstring>
#include <malloc.h>

#include "app/CommandLine.h"
#include "app/ConsoleFrontEnd.h"
#include "app/DesktopFrontEnd.h"
#include "platform/ProgramInfo.h"

using app::CommandLine;
using app::ConsoleFrontEnd;
using app::DesktopFrontEnd;
using platform::ProgramInfo;

namespace app {

namespace {

// Protected answers pass through the proxy whole, several buffers of their
// size at a time. Kept in the heap instead of being mapped and unmapped for
// every answer, their pages are not faulted in and cleared again each time.
constexpr int kLargeBufferReuse = 64 * 1024 * 1024;

void KeepLargeBuffersInHeap() {
  mallopt(M_MMAP_THRESHOLD, kLargeBufferReuse);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargeBufferReuse);
}

enum class FrontEnd { kChoose, kConsole, kDesktop };

// Takes --console and --gui out of the arguments; the last one given wins.
FrontEnd TakeFrontEndChoice(int& argc, char** argv) {
  FrontEnd choice = FrontEnd::kChoose;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console") == 0) {
      choice = FrontEnd::kConsole;
    } else if (std::strcmp(argv[i], "--gui") == 0) {
      choice = FrontEnd::kDesktop;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argv[kept] = nullptr;
  argc = kept;
  return choice;
}

}  // namespace

}  // namespace app

int main(int argc, char** argv) {
  app::KeepLargeBuffersInHeap();
  app::FrontEnd frontEnd = app::TakeFrontEndChoice(argc, argv);
  const GString commandLine = CommandLine::Join(argc, argv);
  DesktopFrontEnd::TakeDesktopSwitches(argc, argv);
  ConsoleFrontEnd::Options options;
  GString error;
  if (!ConsoleFrontEnd::ParseOptions(argc, argv, options, error)) {
    return ProgramInfo::Refuse("velgrade", error.Text(), ConsoleFrontEnd::Usage());
  }
  if (options.help) return ProgramInfo::PrintHelp(ConsoleFrontEnd::Usage());
  if (options.version) return ProgramInfo::PrintVersion("velgrade");
  if (frontEnd == app::FrontEnd::kChoose) {
    frontEnd = DesktopFrontEnd::CanOpenDisplay() ? app::FrontEnd::kDesktop : app::FrontEnd::kConsole;
  }
  if (frontEnd == app::FrontEnd::kDesktop) return DesktopFrontEnd::Run(argc, argv, options, commandLine);
  return ConsoleFrontEnd::Run(options);
}
