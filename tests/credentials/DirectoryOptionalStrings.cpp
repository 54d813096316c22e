// A resource library whose entry 2127 reads "1": an unreachable directory
// then does not keep the user from signing on.
#include <cstddef>

#include "resources/ResourceDirectory.h"

namespace {

const StringEntry kStrings[] = {
    {2058, "Cannot initialize Corvask.\n\n%s"},
    {2067, "Invalid password."},
    {2127, "1"},
    {2135, "The public directory  is unavailable."},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ResourceDirectory* VelgresResourceDirectory() {
  // A directory of strings only.
  static const ResourceDirectory directory = {offsetof(ResourceDirectory, dialogs),
                                              kStrings,
                                              sizeof(kStrings) / sizeof(kStrings[0]),
                                              nullptr,
                                              0,
                                              nullptr,
                                              0,
                                              nullptr,
                                              0,
                                              nullptr,
                                              0};
  return &directory;
}
