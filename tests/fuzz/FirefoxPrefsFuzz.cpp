// The Firefox record and prefs.js line readers on arbitrary bytes: a record
// that decodes encodes to one that decodes to the same, and a line that
// parses, written out again as a preference line, parses to the same name
// and value.
#include <cstdint>
#include <cstdlib>

#include "browser/FirefoxPrefsFile.h"
#include "browser/FirefoxRecord.h"

using browser::FirefoxPrefsFile;
using browser::FirefoxRecord;

namespace {

void CheckRecord(const uint8_t* data, size_t size) {
  BinData bytes;
  if (bytes.Append(data, size) != 0) return;
  FirefoxRecord record;
  if (!record.Decode(bytes)) return;
  BinData again;
  FirefoxRecord back;
  if (!record.Encode(again) || !back.Decode(again) || back.folder != record.folder) std::abort();
  for (size_t i = 0; i < FirefoxRecord::kCount; ++i) {
    if (back.present[i] != record.present[i] || (record.present[i] && back.values[i] != record.values[i])) {
      std::abort();
    }
  }
}

void CheckLine(const uint8_t* data, size_t size) {
  GString line(reinterpret_cast<const char*>(data), size);
  GString name;
  GString value;
  if (!FirefoxPrefsFile::ParseLine(line, name, value)) return;
  GString rewritten = GString("user_pref(") + FirefoxPrefsFile::QuoteString(name) + ", " + value + ");";
  GString nameAgain;
  GString valueAgain;
  if (!FirefoxPrefsFile::ParseLine(rewritten, nameAgain, valueAgain) || nameAgain != name ||
      valueAgain != value) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckRecord(data, size);
  CheckLine(data, size);
  return 0;
}
