/*
 * Exports the one accessor that gives readers the library's resource directory, built from the
 * generated tables and the string table.
 */
#include "resources/ResourceDirectory.h"

#include "resources/ResourceTables.h"
#include "resources/StringTable.h"

// The library's one exported entry for its resources.
extern "C" __attribute__((visibility("default"))) const ResourceDirectory* VelgresResourceDirectory() {
  // A function-local static, so one directory lives for the whole program and the returned pointer
  // stays valid. size comes first, so that readers can tell which members this build has.
  static const ResourceDirectory directory = {
      sizeof(ResourceDirectory),
      kStringTable,
      static_cast<uint32_t>(kStringTableSize),
      kDialogTable,
      static_cast<uint32_t>(kDialogTableSize),
      kMenuTable,
      static_cast<uint32_t>(kMenuTableSize),
      kImageTable,
      static_cast<uint32_t>(kImageTableSize),
      kHelpTable,
      static_cast<uint32_t>(kHelpTableSize),
  };
  return &directory;
}
