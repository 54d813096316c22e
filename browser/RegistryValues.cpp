/*
 * Wraps the registry query and set calls for string, 4-byte and binary values. A failed read puts
 * the caller's default in the output, and every call reports success as a bool.
 */
#include "browser/RegistryValues.h"

#include <cstring>

using platform::ERROR_SUCCESS;
using platform::HKEY;
using platform::REG_BINARY;
using platform::REG_DWORD;
using platform::REG_NONE;
using platform::REG_SZ;
using platform::RegQueryValueExA;
using platform::RegSetValueExA;

namespace browser {

bool ReadRegistryString(HKEY key, const char* valueName, char* buffer, size_t size, const char* defaultValue) {
  if (buffer == nullptr || size == 0) return false;
  DWORD type = REG_NONE;
  // The query gets the buffer size and replaces it with the number of bytes it stored, which the
  // size check below relies on.
  DWORD length = static_cast<DWORD>(size);
  if (key != nullptr &&
      RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length) ==
          ERROR_SUCCESS &&
      type == REG_SZ && length <= size) {
    // The stored string's last byte is its terminator, so writing NUL there ends the text inside
    // the buffer, and a zero length gives an empty string.
    buffer[length == 0 ? 0 : length - 1] = '\0';
    return true;
  }
  const char* fallback = defaultValue != nullptr ? defaultValue : "";
  // strncpy stops at size - 1 and pads with zeros, so with size 4 and the default "hello" the
  // buffer gets "hel".
  std::strncpy(buffer, fallback, size - 1);
  buffer[size - 1] = '\0';
  return false;
}

bool ReadRegistryDword(HKEY key, const char* valueName, uint32_t& value, uint32_t defaultValue) {
  // The array starts zeroed, so a binary value shorter than 4 bytes leaves the high bytes zero: 01
  // 02 reads as 0x0201, which is 513.
  uint8_t bytes[4] = {};
  DWORD type = REG_NONE;
  DWORD length = sizeof bytes;
  if (key != nullptr && RegQueryValueExA(key, valueName, nullptr, &type, bytes, &length) == ERROR_SUCCESS &&
      (type == REG_DWORD || type == REG_BINARY) && length >= 1 && length <= sizeof bytes) {
    value = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
    return true;
  }
  value = defaultValue;
  return false;
}

bool WriteRegistryString(HKEY key, const char* valueName, const char* text) {
  const char* value = text != nullptr ? text : "";
  return RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
}

bool WriteRegistryDword(HKEY key, const char* valueName, uint32_t value) {
  // The low byte is laid out first, whatever the host's byte order, matching how ReadRegistryDword
  // rebuilds the value.
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return RegSetValueExA(key, valueName, 0, REG_DWORD, bytes, sizeof bytes) == ERROR_SUCCESS;
}

bool WriteRegistryBinary(HKEY key, const char* valueName, const void* bytes, size_t length) {
  return RegSetValueExA(key, valueName, 0, REG_BINARY, static_cast<const BYTE*>(bytes),
                        static_cast<DWORD>(length)) == ERROR_SUCCESS;
}

}  // namespace browser
