// A line of the pinned-sites file on arbitrary bytes: it must stay inside the
// buffer, and whatever it accepts must be a site that can be written back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "secure/PinnedSites.h"

using secure::PinnedSites;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> copy(data, data + size);
  PinnedSites::Site site;
  if (!PinnedSites::ParseLine(copy.data(), copy.size(), site)) return 0;
  if (site.port < 1 || site.port > 65535 || site.expiry <= 0) std::abort();
  for (const GString* field : {&site.host, &site.secureUrl, &site.serverDn}) {
    if (field->IsEmpty() || std::strlen(field->Text()) != field->Size()) std::abort();
    if (std::strchr(field->Text(), '\t') != nullptr || std::strchr(field->Text(), '\n') != nullptr) std::abort();
  }
  return 0;
}
