// velgrade-server: the server proxy in front of a protected web site.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include "platform/ProgramInfo.h"
#include "server/proxy/ServerConfig.h"
#include "server/proxy/ServerProxy.h"

using platform::ProgramInfo;

namespace {

constexpr const char* kUsage =
    "usage: velgrade-server --config FILE [--check]\n"
    "       velgrade-server --help | --version\n"
    "  --config FILE  the server's settings (see velgrade-server.ini)\n"
    "  --check        validate the settings, sign on and resolve the origin, then exit\n";

int Usage(const std::string& problem) { return ProgramInfo::Refuse("velgrade-server", problem.c_str(), kUsage); }

// Raises the descriptor limit to its hard limit, so that the server can
// hold as many connections as the system lets it, and says what it has.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  bool raised = setrlimit(RLIMIT_NOFILE, &limit) == 0;
  if (!raised) getrlimit(RLIMIT_NOFILE, &limit);
  std::fprintf(stderr, "velgrade-server: descriptor limit %llu (was %llu)%s\n",
               static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(before),
               raised ? "" : ", could not be raised");
}

// SIGHUP: the settings file and the revocation list read again; a file
// that cannot be used leaves every setting as it was.
void Reload(const std::string& configPath, vserver::ServerProxy& server) {
  vserver::ServerConfig fresh;
  std::string error;
  if (!vserver::ServerConfig::Load(configPath, fresh, error)) {
    std::fprintf(stderr, "velgrade-server: settings not reloaded: %s\n", error.c_str());
    server.ReloadRevocations();
    return;
  }
  server.Reload(std::move(fresh));
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath;
  bool checkOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return ProgramInfo::PrintHelp(kUsage);
    if (std::strcmp(argv[i], "--version") == 0) return ProgramInfo::PrintVersion("velgrade-server");
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      configPath = argv[++i];
    } else if (std::strcmp(argv[i], "--check") == 0) {
      checkOnly = true;
    } else {
      return Usage(std::string("unknown option or missing value: ") + argv[i]);
    }
  }
  if (configPath.empty()) return Usage("--config FILE is needed");

  vserver::ServerConfig config;
  std::string error;
  if (!vserver::ServerConfig::Load(configPath, config, error)) {
    std::fprintf(stderr, "velgrade-server: %s\n", error.c_str());
    return 1;
  }
  // Answers of many megabytes are read, wrapped and freed all the time: keep
  // them on the heap instead of mapping and clearing fresh pages for each.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // A few arenas shared by the workers stay warm; one per thread would each
  // fault in fresh pages for their first large answers.
  mallopt(M_ARENA_MAX, 4);
  // Termination requests are taken by this thread alone; every thread the
  // server starts inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Neither fails for a valid signal set and signal number.
  (void)pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  (void)std::signal(SIGPIPE, SIG_IGN);

  if (!checkOnly) RaiseDescriptorLimit();
  vserver::ServerProxy server(config);
  bool ready = checkOnly ? server.Prepare(error) : server.Start(error);
  if (!ready) {
    std::fprintf(stderr, "velgrade-server: %s\n", error.c_str());
    return 1;
  }
  if (checkOnly) {
    std::printf("velgrade-server: settings in %s are usable\n", configPath.c_str());
    return 0;
  }
  int received = SIGHUP;
  while (received == SIGHUP) {
    if (sigwait(&signals, &received) != 0) received = SIGTERM;
    if (received == SIGHUP) Reload(configPath, server);
  }
  std::fprintf(stderr, "velgrade-server: stopping on signal %d\n", received);
  server.Stop();
  return 0;
}
