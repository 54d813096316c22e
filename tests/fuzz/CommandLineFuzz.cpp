// The desktop command line on arbitrary text: every value found stays within
// its limit, a browser path comes back in double quotes, and a value never
// holds white space.
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "app/CommandLine.h"

using app::CommandLine;

namespace {

void CheckValue(const GString& value, int limit) {
  if (value.GetLength() > limit) std::abort();
  for (int i = 0; i < value.GetLength(); ++i)
    if (std::isspace(static_cast<unsigned char>(value.GetAt(i))) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CommandLine line{GString(reinterpret_cast<const char*>(data), size)};
  line.AsksForVersion();
  line.AsksForNoSpawn();
  GString browser;
  if (line.GetBrowser(browser)) {
    if (browser.GetLength() < 2 || browser.GetLength() > CommandLine::kValueLimit + 2) std::abort();
    if (browser.GetAt(0) != '"' || browser.GetAt(browser.GetLength() - 1) != '"') std::abort();
  } else if (!browser.IsEmpty()) {
    std::abort();
  }
  line.GetFirstWord();
  CommandLine::StartRequest request;
  if (!line.ReadStartRequest(request)) {
    CheckValue(request.referenceNumber, CommandLine::kValueLimit);
    CheckValue(request.authorizationCode, CommandLine::kValueLimit);
    CheckValue(request.operation, CommandLine::kOperationLimit);
    CheckValue(request.initialBrowserUrl, CommandLine::kValueLimit);
  }
  return 0;
}
