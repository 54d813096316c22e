/*
 * Keeps pending enrollments and card holders in one tab-separated text file in the authority
 * folder. Each public method takes the folder's FileLock, reads the whole file, and finds a record
 * by kind and key. A method that changes a record rewrites the whole file atomically while still
 * holding the lock, so read-modify-write steps from different threads and processes do not
 * interleave. Each line has five fields: kind ("enrollment" or "card"), key, two values and a used
 * flag. Enrollment values are stored as Base64, card values as given. Buffers holding file text
 * are wiped after use.
 */
#include "server/EnrollmentStore.h"

#include <openssl/crypto.h>

#include <sstream>
#include <vector>

#include "common/Base64.h"
#include "common/BinData.h"
#include "platform/Files.h"
#include "server/FileLock.h"

using common::Base64Decode;
using common::Base64Encode;
using platform::_access;
using platform::AtomicWriteOptions;
using platform::kAccessExists;
using platform::ReadWholeFile;
using platform::WriteFileAtomically;

namespace {

// The read limit passed to ReadWholeFile is 16 << 20 = 16,777,216 bytes (16 MiB).
constexpr size_t kMaxStoreSize = size_t{16} << 20;

// Callers index fields[0] to fields[4] without checking; ReadEntries guarantees five fields by
// refusing any line that has a different count.
struct Entry {
  std::vector<std::string> fields;  // kind, key, two values, used flag
};

// Splits at every tab and keeps empty fields: "a\t\tb" gives "a", "", "b". A line with no tab
// gives one field.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool ReadEntries(const std::string& path, std::vector<Entry>& entries) {
  entries.clear();
  // A missing file counts as an empty store, so the first Add call creates it.
  if (_access(path.c_str(), kAccessExists) != 0) return true;
  BinData text;
  if (!ReadWholeFile(path.c_str(), text, kMaxStoreSize)) return false;
  std::istringstream lines(std::string(reinterpret_cast<const char*>(text.GetData()), text.GetLength()));
  text.Wipe();
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    Entry entry{SplitTabs(line)};
    // One malformed line fails the whole read. Callers then return kFailed and never rewrite the
    // file without that line.
    if (entry.fields.size() != 5) return false;
    entries.push_back(std::move(entry));
  }
  return true;
}

bool WriteEntries(const std::string& path, const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& entry : entries) {
    // Fields are joined with tabs, one entry per line. IsField and Base64 keep tabs and line ends
    // out of the values, so each line splits back into five fields.
    for (size_t i = 0; i < entry.fields.size(); ++i) text += (i == 0 ? "" : "\t") + entry.fields[i];
    text += "\n";
  }
  AtomicWriteOptions options;
  options.newFileMode = 0600;
  bool written = WriteFileAtomically(path.c_str(), text.data(), text.size(), options);
  // The text holds secrets, so it is wiped whether or not the write succeeded.
  OPENSSL_cleanse(text.data(), text.size());
  return written;
}

// Returns the first match. The Add methods refuse a second entry with the same kind and key.
Entry* Find(std::vector<Entry>& entries, const char* kind, const std::string& key) {
  for (Entry& entry : entries)
    if (entry.fields[0] == kind && entry.fields[1] == key) return &entry;
  return nullptr;
}

std::string ToBase64(const std::string& bytes) {
  GString text = Base64Encode(bytes.data(), bytes.size());
  return std::string(text.Text(), text.Size());
}

// False when the stored text is not valid Base64; the caller then returns kFailed.
bool FromBase64(const std::string& text, std::string& bytes) {
  BinData decoded;
  if (!Base64Decode(text.data(), text.size(), decoded)) return false;
  bytes.assign(reinterpret_cast<const char*>(decoded.GetData()), decoded.GetLength());
  decoded.Wipe();
  return true;
}

// A field must be nonempty and free of tab, CR and LF; any of these would split or break the line
// when read back.
bool IsField(const std::string& value) {
  return !value.empty() && value.find_first_of("\t\r\n") == std::string::npos;
}

}  // namespace

EnrollmentStore::Result EnrollmentStore::AddEnrollment(int32_t reference, const std::string& macKey,
                                                       const std::string& name) {
  FileLock lock(folder_ + "/" + kLockFile);
  std::vector<Entry> entries;
  std::string path = folder_ + "/" + kStoreFile;
  // The MAC key and name may hold any bytes because they are stored as Base64, but neither may be
  // empty.
  if (!lock.IsHeld() || !ReadEntries(path, entries) || macKey.empty() || name.empty()) return Result::kFailed;
  // The key is the decimal text of the reference, e.g. 4711 as "4711", the same form
  // FindEnrollment and UseEnrollment search for.
  std::string key = std::to_string(reference);
  if (Find(entries, "enrollment", key) != nullptr) return Result::kExists;
  entries.push_back(Entry{{"enrollment", key, ToBase64(macKey), ToBase64(name), "0"}});
  return WriteEntries(path, entries) ? Result::kDone : Result::kFailed;
}

EnrollmentStore::Result EnrollmentStore::AddCardHolder(const std::string& identifier,
                                                       const std::string& encryptedReference,
                                                       const std::string& encryptedCode) {
  FileLock lock(folder_ + "/" + kLockFile);
  std::vector<Entry> entries;
  std::string path = folder_ + "/" + kStoreFile;
  if (!lock.IsHeld() || !ReadEntries(path, entries) || !IsField(identifier) || !IsField(encryptedReference) ||
      !IsField(encryptedCode))
    return Result::kFailed;
  // Card values are stored as given, not encoded, so all three must pass IsField above.
  if (Find(entries, "card", identifier) != nullptr) return Result::kExists;
  entries.push_back(Entry{{"card", identifier, encryptedReference, encryptedCode, "0"}});
  return WriteEntries(path, entries) ? Result::kDone : Result::kFailed;
}

EnrollmentStore::Result EnrollmentStore::FindEnrollment(int32_t reference, std::string& macKey,
                                                        std::string& name) {
  FileLock lock(folder_ + "/" + kLockFile);
  std::vector<Entry> entries;
  if (!lock.IsHeld() || !ReadEntries(folder_ + "/" + kStoreFile, entries)) return Result::kFailed;
  Entry* entry = Find(entries, "enrollment", std::to_string(reference));
  if (entry == nullptr) return Result::kUnknown;
  // Any flag other than "0" counts as used, and no values are returned then.
  if (entry->fields[4] != "0") return Result::kUsed;
  return FromBase64(entry->fields[2], macKey) && FromBase64(entry->fields[3], name) ? Result::kDone
                                                                                    : Result::kFailed;
}

EnrollmentStore::Result EnrollmentStore::UseEnrollment(int32_t reference) {
  FileLock lock(folder_ + "/" + kLockFile);
  std::vector<Entry> entries;
  std::string path = folder_ + "/" + kStoreFile;
  if (!lock.IsHeld() || !ReadEntries(path, entries)) return Result::kFailed;
  Entry* entry = Find(entries, "enrollment", std::to_string(reference));
  if (entry == nullptr) return Result::kUnknown;
  if (entry->fields[4] != "0") return Result::kUsed;
  // The flag is set in memory and the whole file is rewritten. If the write fails, the flag stays
  // "0" on disk and the result is kFailed.
  entry->fields[4] = "1";
  return WriteEntries(path, entries) ? Result::kDone : Result::kFailed;
}

EnrollmentStore::Result EnrollmentStore::UseCardHolder(const std::string& identifier,
                                                       std::string& encryptedReference,
                                                       std::string& encryptedCode) {
  FileLock lock(folder_ + "/" + kLockFile);
  std::vector<Entry> entries;
  std::string path = folder_ + "/" + kStoreFile;
  if (!lock.IsHeld() || !ReadEntries(path, entries)) return Result::kFailed;
  Entry* entry = Find(entries, "card", identifier);
  if (entry == nullptr) return Result::kUnknown;
  if (entry->fields[4] != "0") return Result::kUsed;
  entry->fields[4] = "1";
  // The values are handed out only after the used flag is on disk, so a failed write returns
  // nothing and leaves the holder unregistered.
  if (!WriteEntries(path, entries)) return Result::kFailed;
  encryptedReference = entry->fields[2];
  encryptedCode = entry->fields[3];
  return Result::kDone;
}
