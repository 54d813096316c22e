/*
 * Reads and writes fields of a saved-settings record one byte at a time, so integers are
 * little-endian on any host and a written text slot always ends in NUL.
 */
#include "browser/RecordFields.h"

#include <cstring>

namespace browser {

uint32_t GetRecordInt(const BinData& record, size_t offset) {
  const uint8_t* p = record.GetData() + offset;
  // The bytes 0x10 0x27 0x00 0x00 give 0x2710, which is 10000.
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void SetRecordInt(BinData& record, size_t offset, uint32_t value) {
  uint8_t* p = record.GetData() + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

GString GetRecordText(const BinData& record, size_t offset, size_t size) {
  const char* slot = reinterpret_cast<const char*>(record.GetData() + offset);
  const void* nul = std::memchr(slot, 0, size);
  // A slot with no NUL is taken whole, so a text that fills its slot still reads back.
  size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - slot) : size;
  return GString(slot, length);
}

void SetRecordText(BinData& record, size_t offset, size_t size, const char* text, size_t length) {
  uint8_t* slot = record.GetData() + offset;
  std::memset(slot, 0, size);
  // Keeping one byte back leaves a NUL at the slot's end: a slot of 8 holds at most 7 characters.
  if (length > size - 1) length = size - 1;
  if (length != 0) std::memcpy(slot, text, length);
}

}  // namespace browser
