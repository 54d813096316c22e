/*
 * Finds and sets the current Netscape profile in two layouts. The old one lists profiles as
 * registry subkeys under HKEY_LOCAL_MACHINE; the new one reads them from nsreg.dat and keeps only
 * the choice under HKEY_CURRENT_USER. Both hold that choice in a "CurrentUser" string value.
 */
#include "browser/NetscapeProfiles.h"

#include "browser/NsregReader.h"
#include "browser/RegistryValues.h"
#include "platform/Registry.h"

using platform::ERROR_MORE_DATA;
using platform::ERROR_NO_MORE_ITEMS;
using platform::ERROR_SUCCESS;
using platform::HKEY;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;
using platform::KEY_ALL_ACCESS;
using platform::KEY_READ;
using platform::KEY_WRITE;
using platform::RegEnumKeyExA;
using platform::RegistryKey;

namespace browser {

namespace {

constexpr const char* kUsersKey = "Software\\Netscape\\Netscape Navigator\\Users";
constexpr const char* kBiffKey = "Software\\Netscape\\Netscape Navigator\\biff";
constexpr DWORD kSubkeyNameSize = 256;
constexpr size_t kCurrentUserSize = 256;

// Gives -1 for a NUL too, which keeps UrlDecode from reading past a "%" at the end of the text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Opens the key with full access, else for reading; writable tells which.
bool OpenProfileKey(HKEY hive, const char* path, RegistryKey& key, bool& writable) {
  // Full access is tried first so a chosen default can be written back; a read-only open still
  // lets the profiles be listed.
  writable = key.Open(hive, path, KEY_ALL_ACCESS) == ERROR_SUCCESS;
  return writable || key.Open(hive, path, KEY_READ) == ERROR_SUCCESS;
}

// A name too long for the buffer returns ERROR_MORE_DATA and is skipped while enumeration goes on.
// Any other error stops it, keeping the names gathered so far.
void EnumerateSubkeys(HKEY key, std::vector<GString>& names) {
  for (DWORD index = 0;; ++index) {
    char name[kSubkeyNameSize];
    DWORD size = sizeof name;
    LONG status = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_SUCCESS) names.push_back(GString(name, size));
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
  }
}

bool Contains(const std::vector<GString>& names, const GString& name) {
  for (const GString& entry : names) {
    if (entry == name) return true;
  }
  return false;
}

}  // namespace

// Example: "Jo+Smith%2Cx%zz" becomes "Jo Smith,x%zz". A valid escape consumes three characters,
// through p += 2 plus the loop's ++p. A null text gives an empty string.
GString UrlDecode(const char* text) {
  GString out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '+') {
      out.Append(' ');
    } else if (*p == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
      out.Append(static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2])));
      p += 2;
    } else {
      out.Append(*p);
    }
  }
  return out;
}

bool ReadNetscapeProfiles(std::vector<GString>& names, GString& current, int newLayout) {
  RegistryKey key;
  bool writable = false;
  if (newLayout == 0) {
    if (!OpenProfileKey(HKEY_LOCAL_MACHINE, kUsersKey, key, writable)) return false;
    EnumerateSubkeys(key.Get(), names);
  } else {
    std::vector<GString> locations;
    // The nsreg result and locations are not used. A failed read leaves names empty or partly
    // filled, and that list is handled below like any other.
    ReadNsregProfiles(names, locations);
    if (!OpenProfileKey(HKEY_CURRENT_USER, kBiffKey, key, writable)) return false;
  }

  char buffer[kCurrentUserSize];
  GString name;
  if (ReadRegistryString(key.Get(), "CurrentUser", buffer, sizeof buffer, nullptr)) {
    name = buffer;
  } else if (newLayout == 0 && !names.empty()) {
    name = names.back();
    if (writable) WriteRegistryString(key.Get(), "CurrentUser", name);
  }

  if (Contains(names, name)) {
    current = name;
    return true;
  }
  // Also reached when "CurrentUser" was read but names is empty, as when nsreg.dat gave nothing.
  if (names.empty()) return false;
  current = names.front();
  if (writable && names.size() == 1) WriteRegistryString(key.Get(), "CurrentUser", current);
  return true;
}

bool SelectNetscapeProfile(const char* name, int newLayout) {
  constexpr int kNameLimit = 255;
  RegistryKey key;
  LONG opened = newLayout == 0 ? key.Open(HKEY_LOCAL_MACHINE, kUsersKey, KEY_WRITE)
                               : key.Open(HKEY_CURRENT_USER, kBiffKey, KEY_WRITE);
  if (opened != ERROR_SUCCESS || name == nullptr) return false;
  GString kept(name);
  // A 300-character name keeps its first 255; a null name fails only after the key has been
  // opened.
  if (kept.GetLength() > kNameLimit) kept = kept.Left(kNameLimit);
  return WriteRegistryString(key.Get(), "CurrentUser", kept.Text());
}

}  // namespace browser
