// The six toolkit functions the program exports to the libraries it loads.
// They are exported under their C++ (mangled) names by the linker's dynamic
// list SK_Exports.list; everything else in the program stays hidden. This
// table keeps them in the program even where the program itself never calls
// them, since the linker would otherwise leave them out of the executable.

#include "credentials/sk/SK_Algorithms.h"
#include "credentials/sk/SK_Key.h"
#include "credentials/sk/SK_User.h"

namespace {

struct ExportedFunctions {
  SKHASHERTYPE (*str2HashType)(const GString&);
  GString (*hashType2Str)(SKHASHERTYPE);
  GString (SK_Key::*getAlgorithmName)() const;
  SK_Status (SK_User::*generateRandom)(BinData&, unsigned long);
  SK_Status (SK_User::*getAlgorithmList)(GString*, SKKEYTYPE*, unsigned long*, SKHASHERTYPE*, unsigned long&,
                                         SKALGCLASS);
  SK_Status (*decodeAlgorithmName)(GString&, unsigned long*, SKKEYTYPE*, unsigned long*, unsigned long*,
                                   SKHASHERTYPE*);
};

[[gnu::used]] const ExportedFunctions kExportedFunctions = {
    &SK_Str2HashType,         &SK_HashType2Str,           &SK_Key::GetAlgorithmName,
    &SK_User::GenerateRandom, &SK_User::GetAlgorithmList, &SK_DecodeAlgorithmName,
};

}  // namespace
