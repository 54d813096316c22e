/*
 * Parses a copy of nsreg.dat held in memory. Walk starts at the root node whose offset sits in
 * header bytes 12..15, finds "Users" among the root's children, and for each profile key scans its
 * value entries for "ProfileLocation". Every node and string read goes through ReadNode and
 * ReadString, which check bounds, and each node read spends one unit of the shared budget_.
 */
#include "browser/NsregReader.h"

#include <cstring>

#include "browser/NetscapeProfiles.h"
#include "common/BinData.h"
#include "platform/Files.h"
#include "platform/WindowsFolder.h"

using platform::GetWindowsDirectory;
using platform::ReadWholeFile;

namespace browser {

namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kNodeSize = 32;
// Netscape's registry stays far below this; a larger file is not read.
constexpr size_t kFileLimit = 64 * 1024 * 1024;

// Little-endian regardless of host byte order; callers have checked that the four bytes lie inside
// the file.
uint32_t Read32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The budget caps node reads at length/32 + 1, so a looping chain fails once it is spent; a
// 100-byte file allows 4 reads.
NsregReader::NsregReader(const uint8_t* bytes, size_t length)
    : bytes_(bytes), length_(length), budget_(length / kNodeSize + 1) {}

bool NsregReader::ReadNode(uint32_t offset, Node& node) {
  if (budget_ == 0) return false;
  --budget_;
  // Written with a subtraction so offset + kNodeSize cannot overflow.
  if (offset > length_ || length_ - offset < kNodeSize) return false;
  const uint8_t* p = bytes_ + offset;
  // A node begins with its own offset; a link to anything else fails here.
  if (Read32(p) != offset) return false;
  node.nameOffset = Read32(p + 4);
  node.nameLength = Read16(p + 8);
  node.type = Read16(p + 10);
  node.next = Read32(p + 12);
  node.child = Read32(p + 16);
  node.data = Read32(p + 20);
  node.dataLength = Read32(p + 24);
  return true;
}

bool NsregReader::ReadString(uint32_t offset, uint32_t length, GString& text) const {
  if (offset > length_ || length_ - offset < length) return false;
  const char* start = reinterpret_cast<const char*>(bytes_ + offset);
  const void* nul = std::memchr(start, 0, length);
  // Text stops at the first NUL within length or uses all length bytes; e.g. length 8 over
  // "Users\0xx" gives "Users".
  size_t used = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - start) : length;
  text = GString(start, used);
  return true;
}

// A zero offset ends the chain with false, as does a damaged node, so callers cannot tell an
// absent name from a damaged file.
bool NsregReader::FindInChain(uint32_t first, const char* name, Node& found) {
  uint32_t offset = first;
  while (offset != 0) {
    GString nodeName;
    if (!ReadNode(offset, found) || !ReadString(found.nameOffset, found.nameLength, nodeName)) return false;
    if (nodeName == name) return true;
    offset = found.next;
  }
  return false;
}

bool NsregReader::Walk(std::vector<GString>& names, std::vector<GString>& locations) {
  if (length_ < kHeaderSize) return false;
  Node root{};
  if (!ReadNode(Read32(bytes_ + 12), root)) return false;
  Node users{};
  if (!FindInChain(root.child, "Users", users)) return false;
  uint32_t offset = users.child;
  while (offset != 0) {
    Node profile{};
    GString name;
    if (!ReadNode(offset, profile) || !ReadString(profile.nameOffset, profile.nameLength, name)) return false;
    Node location{};
    uint32_t entry = profile.data;
    bool haveLocation = false;
    // location keeps the matching entry because the loop stops right after reading it.
    while (entry != 0 && !haveLocation) {
      GString entryName;
      if (!ReadNode(entry, location) || !ReadString(location.nameOffset, location.nameLength, entryName)) {
        return false;
      }
      haveLocation = entryName == "ProfileLocation";
      entry = location.next;
    }
    // A profile without "ProfileLocation" is skipped rather than treated as an error, so names and
    // locations stay paired.
    if (haveLocation) {
      GString folder;
      if (!ReadString(location.data, location.dataLength, folder)) return false;
      names.push_back(UrlDecode(name));
      locations.push_back(folder);
    }
    offset = profile.next;
  }
  return true;
}

bool NsregReader::ReadProfiles(const uint8_t* bytes, size_t length, std::vector<GString>& names,
                               std::vector<GString>& locations) {
  if (bytes == nullptr) return false;
  NsregReader reader(bytes, length);
  return reader.Walk(names, locations);
}

bool ReadNsregProfiles(std::vector<GString>& names, std::vector<GString>& locations) {
  GString path = GetWindowsDirectory() + "/nsreg.dat";
  BinData file;
  // file holds the bytes only within this call, which meets ReadProfiles' rule that they outlive
  // it.
  if (!ReadWholeFile(path.Text(), file, kFileLimit)) return false;
  return NsregReader::ReadProfiles(file.GetData(), file.GetLength(), names, locations);
}

}  // namespace browser
